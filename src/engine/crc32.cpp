// CRC-32 over a table of 256 entries built at start-up (the table is not
// stored in the image: building it costs a few microseconds and no bytes).
// CrcUpdate takes 16 bytes per step through fifteen more tables built from
// the first (slicing by 16), with the byte-wise results: the output side
// runs every decoded byte through it. Each step waits on the one before
// only through the CRC itself, so a wider step does twice the work in
// about the same time as one of 8 bytes.
#include "engine/crc32.h"
#include "engine/engine_state.h"

uint32_t crcTable[256];
enum : uint32_t { SliceBytes = 16 };
// crcSlices[k][n]: byte n followed by k + 1 zero bytes, through the CRC.
static uint32_t crcSlices[SliceBytes - 1][256];

// Four bytes of the data as a little-endian word.
static inline uint32_t Word(const uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// One word of a step through the tables: `first` is the slice of its first
// byte (one less than the bytes that follow that byte in the step); the
// step's very last byte is followed by none and takes crcTable.
static inline uint32_t WordThrough(uint32_t word, uint32_t first) {
    return crcSlices[first][word & 0xFF] ^ crcSlices[first - 1][(word >> 8) & 0xFF] ^
           crcSlices[first - 2][(word >> 16) & 0xFF] ^
           (first == 2 ? crcTable[word >> 24] : crcSlices[first - 3][word >> 24]);
}

void BuildCrcTable() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t entry = n;
        for (int step = 0; step < 8; step++)
            entry = (entry & 1) ? (entry >> 1) ^ 0xEDB88320u : entry >> 1;
        crcTable[n] = entry;
    }
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t entry = crcTable[n];
        for (uint32_t k = 0; k < SliceBytes - 1; k++) {
            entry = (entry >> 8) ^ crcTable[entry & 0xFF];
            crcSlices[k][n] = entry;
        }
    }
}

void CrcUpdate(const uint8_t* bytes, uint32_t count) {
    uint32_t crc = extract.crcRegister;
    for (; count >= SliceBytes; count -= SliceBytes, bytes += SliceBytes)
        crc = WordThrough(crc ^ Word(bytes), 14) ^ WordThrough(Word(bytes + 4), 10) ^
              WordThrough(Word(bytes + 8), 6) ^ WordThrough(Word(bytes + 12), 2);
    while (count--)
        crc = CrcStep(crc, *bytes++);
    extract.crcRegister = crc;
}
