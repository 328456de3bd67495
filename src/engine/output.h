// The output side: paths under the destination folder, folders, the
// overwrite question, the output file, and the 2048-byte sink with CRC and
// progress accounting (or a memory destination in memory mode).
#pragma once
#include <stdint.h>

bool ComposeOutputPath();
bool CreateParentFolders();
bool DriveIsValid(const char* path);
bool ConfirmOverwrite();
void CreateOutputFile();
// Hands on the full output block; called whenever outCount reaches 2048.
void FlushOutput();
// Hands on the last partial block of an entry and writes what is pending.
void FlushLastBlock();
void CheckWrite(int32_t written, uint32_t count);
void StampFileTime();
// utf8: the path is UTF-8 (an entry's, with flag bit 11), not ANSI.
bool PathExists(const char* path, int* folderFlag, bool utf8 = false);
bool MakeFolder(const char* path, bool utf8 = false); // true on failure
void AppendBackslash(char* path);
const char* BaseName(const char* path);
char* BaseName(char* path);
// FatalError with message `slot` formatted with one path (or name) in the
// current entry's encoding, shown in ANSI; a path too long for the message
// buffer is cut.
[[noreturn]] void FatalWithPath(int slot, const char* path);
