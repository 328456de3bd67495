// CRC-32 over a table of 256 entries built at start-up (the table is not
// stored in the image: building it costs a few microseconds and no bytes).
#include "engine/crc32.h"
#include "engine/engine_state.h"

uint32_t crcTable[256];

void BuildCrcTable() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t entry = n;
        for (int step = 0; step < 8; step++)
            entry = (entry & 1) ? (entry >> 1) ^ 0xEDB88320u : entry >> 1;
        crcTable[n] = entry;
    }
}

void CrcUpdate(const uint8_t* bytes, uint32_t count) {
    uint32_t crc = extract.crcRegister;
    while (count--)
        crc = CrcStep(crc, *bytes++);
    extract.crcRegister = crc;
}
