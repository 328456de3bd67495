// Reading the embedded archive: records, names and skips through one
// look-ahead, the byte source of compressed data (from the archive or a
// memory block), and disk changes.
#pragma once
#include <stdint.h>
#include "engine/engine_state.h"

// Hands out the next part of the current entry's data; called by NextByte only.
int32_t RefillInput();
// Stores the next compressed byte, zero-extended, in *cell and returns 8;
// returns 0 at the end of the input and leaves *cell as it was. Inline: it
// is the byte source of everything but the decoder's code loop (which takes
// two bytes at a time while a block lasts), and its usual path is a
// decrement, a test and a load.
inline int NextByte(uint16_t* cell) {
    if (extract.inCount-- == 0 && RefillInput() == 0)
        return 0;
    *cell = *extract.inPtr++;
    return 8;
}
// Moves what the current input block still holds, at most `most` bytes, to
// `to` in one copy and takes it from the byte source; returns how many. The
// stored data's copies use it where a byte at a time would do the same.
inline uint32_t TakeInputRun(uint8_t* to, uint32_t most) {
    uint32_t run = static_cast<uint32_t>(extract.inCount);
    if (run > most)
        run = most;
    __builtin_memcpy(to, extract.inPtr, run);
    extract.inPtr += run;
    extract.inCount -= static_cast<int32_t>(run);
    return run;
}
// Reads exactly count bytes (at most 2048) of the current file into buffer;
// false when the file has fewer.
bool ReadArchive(void* buffer, uint32_t count);
// The next count bytes (at most 65,535) where they wait in the look-ahead,
// without taking them; null when the file has fewer.
const uint8_t* PeekArchive(uint32_t count);
// Passes over count bytes of the archive; on a spanned set across the ends
// of disks, as reads go on.
void SkipArchive(uint32_t count);
// Moves to offset from the start of the current file; false when it fails.
bool SeekArchive(uint32_t offset);
// Reads exactly count bytes of a name into buffer and terminates it.
void ReadName(uint32_t count, char* buffer);
// Read error `code` of the archive: slot 36 with ownPath and " <code>".
[[noreturn]] void ReadError(int code);
// Disk number from the "PKBACK# nnn" label of ownPath's drive; 0xFFFF if none.
uint16_t ReadDiskNumber();
// Returns once disk `disk`'s part is open in archiveFile, at its start (the
// look-ahead empty).
void SwitchDisk(uint16_t disk, int useExe);
// OK/Cancel box without icon; true for OK.
bool AskOkCancel(const char* text);
