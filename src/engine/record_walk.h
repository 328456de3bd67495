// One extraction run: walks the archive's records front to back by their
// signatures and extracts every entry.
#pragma once
#include <stdint.h>
#include "engine/results.h"

// Fields of localHeader (the local header from its offset 4 on), by offset.
enum LocalHeaderField {
    LocalFlagBits = 2,     // u16: bit 0 encrypted, bit 3 data descriptor follows (windows.h owns "LocalFlags")
    LocalMethod = 4,       // u16: 0 stored, 8 deflated
    LocalTime = 6,         // u16: DOS time
    LocalDate = 8,         // u16: DOS date
    LocalCrc = 10,         // u32: CRC-32 of the uncompressed data
    LocalCompressed = 14,  // u32: compressed size, encryption header included
    LocalUncompressed = 18,// u32
    LocalNameLength = 22,  // u16
    LocalExtraLength = 24, // u16
};

// Little-endian fields of the records as read.
inline uint16_t ReadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t ReadLe32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The run's result: RunCompleted, RunCancelled or RunFailed.
int ExtractAll();

// The five signatures, formed at start-up so the image holds none of them.
extern uint8_t sigLocal[5], sigCentral[5], sigEnd[5], sigSpanMarker[5], sigSingleDisk[5];
void FormSignatures();
