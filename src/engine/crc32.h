// The ZIP CRC-32 (reflected, polynomial EDB88320), shared by the entry
// check, the cipher's key updates and the stub checksum.
#pragma once
#include <stdint.h>

extern uint32_t crcTable[256];

// Fills crcTable; start-up calls it once before anything else needs it.
void BuildCrcTable();
// Runs count bytes through crcRegister (the caller presets and complements).
void CrcUpdate(const uint8_t* bytes, uint32_t count);
// One CRC step of `crc` with one byte, as the cipher's key update needs it.
inline uint32_t CrcStep(uint32_t crc, uint8_t byte) {
    return crcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}
