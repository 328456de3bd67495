// Reading the embedded archive: direct reads of records, the byte source of
// compressed data (from the archive or a memory block), and disk changes.
#pragma once
#include <stdint.h>
#include "engine/engine_state.h"

// Fills inBuffer from the current entry's data; called by NextByte only.
int32_t RefillInput();
// Stores the next compressed byte, zero-extended, in *cell and returns 8;
// returns 0 at the end of the input and leaves *cell as it was. Inline: it
// runs once per compressed byte, and its usual path is a decrement, a test
// and a load.
inline int NextByte(uint16_t* cell) {
    if (extract.inCount-- == 0 && RefillInput() == 0)
        return 0;
    *cell = *extract.inPtr++;
    return 8;
}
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
