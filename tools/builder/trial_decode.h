// Decodes every entry once on the build machine, the way the stub will on the
// user's, so that a stream the stub would fail on is refused here: the data
// must give exactly the entry's size and CRC and use exactly its compressed
// bytes.
#pragma once
#include "zip_reader.h"

#include <string>

// Empty when the entry decodes to its size and CRC; otherwise why not. An
// encrypted entry is decoded only with a password (nullptr: its layout alone
// is checked, and *skipped is set).
std::string TrialDecode(const Bytes& in, const LocalEntry& e, const std::string* password, bool* skipped);
