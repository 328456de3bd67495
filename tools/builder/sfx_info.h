// `lumbra-sfx info`: what a self-extractor's record and strings say, and
// whether each of the stub's start-up checks would pass on it. It reads any
// file without trusting a byte of it.
#pragma once
#include <string>

// Prints the report on stdout, with the archive's entries when `list` is
// set. Returns 0 when every check passes, 1 when one fails or the file holds
// no record (then with one line on stderr).
int PrintInfo(const std::string& path, bool list = false);
