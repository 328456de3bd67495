// CRC-32 over a table of 256 entries built at start-up (the table is not
// stored in the image: building it costs a few microseconds and no bytes).
// CrcUpdate takes 8 bytes per step through seven more tables built from the
// first (slicing by 8), with the byte-wise results: the output side runs
// every decoded byte through it, and byte by byte it was the slowest part
// of an extraction after the decoder.
#include "engine/crc32.h"
#include "engine/engine_state.h"

uint32_t crcTable[256];
// crcSlices[k][n]: byte n followed by k + 1 zero bytes, through the CRC.
static uint32_t crcSlices[7][256];

void BuildCrcTable() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t entry = n;
        for (int step = 0; step < 8; step++)
            entry = (entry & 1) ? (entry >> 1) ^ 0xEDB88320u : entry >> 1;
        crcTable[n] = entry;
    }
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t entry = crcTable[n];
        for (int k = 0; k < 7; k++) {
            entry = (entry >> 8) ^ crcTable[entry & 0xFF];
            crcSlices[k][n] = entry;
        }
    }
}

void CrcUpdate(const uint8_t* bytes, uint32_t count) {
    uint32_t crc = extract.crcRegister;
    for (; count >= 8; count -= 8, bytes += 8) {
        uint32_t low =
            crc ^ (bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
        uint32_t high = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
        crc = crcSlices[6][low & 0xFF] ^ crcSlices[5][(low >> 8) & 0xFF] ^ crcSlices[4][(low >> 16) & 0xFF] ^
              crcSlices[3][low >> 24] ^ crcSlices[2][high & 0xFF] ^ crcSlices[1][(high >> 8) & 0xFF] ^
              crcSlices[0][(high >> 16) & 0xFF] ^ crcTable[high >> 24];
    }
    while (count--)
        crc = CrcStep(crc, *bytes++);
    extract.crcRegister = crc;
}
