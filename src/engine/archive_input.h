// Reading the embedded archive: direct reads of records, the byte source of
// compressed data (from the archive or a memory block), and disk changes.
#pragma once
#include <stdint.h>

// Stores the next compressed byte, zero-extended, in *cell and returns 8;
// returns 0 at the end of the input and leaves *cell as it was.
int NextByte(uint16_t* cell);
// Fills inBuffer from the current entry's data; called by NextByte only.
int32_t RefillInput();
// Reads exactly count bytes of a name into buffer and terminates it.
void ReadName(uint32_t count, char* buffer);
// Read error `code` of the archive: slot 36 with ownPath and " <code>".
[[noreturn]] void ReadError(int code);
// Disk number from the "PKBACK# nnn" label of ownPath's drive; 0xFFFF if none.
uint16_t ReadDiskNumber();
// Returns once disk `disk`'s part is open in archiveFile, at its start.
void SwitchDisk(uint16_t disk, int useExe);
// OK/Cancel box without icon; true for OK.
bool AskOkCancel(const char* text);
