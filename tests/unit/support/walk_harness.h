// One whole extraction run over arbitrary bytes, with every question
// answered, into a sandboxed scratch folder: shared by the fuzz target and
// by the unit test that replays the fuzzer's regression cases.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>

// The first three bytes choose the run: byte 0 its options (bit 0 spanned,
// bit 1 ".EXE" parts, bit 2 overwrite without asking, bit 3 a password,
// bit 4 answer No to the overwrite question, bit 5 answer Cancel, bit 6
// confirm an abort at the second cancel poll); bytes 1 and 2 (little-endian)
// how many of the remaining bytes the first disk holds when spanned. The
// rest is the archive. Returns ExtractAll's result. Any file or folder made
// outside the destination aborts the process.
int RunWalkOnce(const uint8_t* data, size_t size, const std::string& scratch);
