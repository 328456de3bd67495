// The proposed destination folder and the folder-name test.
#pragma once

// Writes a proposed folder into destination (261 bytes) and returns 1, or
// returns 0 and leaves destination untouched.
int DefaultFolder(char* destination);
// 1 when a double-byte character of the name holds a "/" or "\" byte.
int FolderNameRefused(const char* name);
void TrimTrailingBackslash(char* text);
int EnsureWindowsTemp(char* folder);
