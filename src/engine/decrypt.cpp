// Traditional ZIP decryption: three 32-bit keys set from the password and
// advanced by every plaintext byte. The data is decrypted block by block as
// the byte source refills; the password check against an entry's 12-byte
// header reads the archive and so sits with the record walk, above both.
#include "engine/decrypt.h"

#include "engine/crc32.h"
#include "engine/engine_state.h"

void InitKeys(const char* password) {
    extract.key0 = 0x12345678;
    extract.key1 = 0x23456789;
    extract.key2 = 0x34567890;
    for (const char* p = password; *p; p++)
        UpdateKeys(static_cast<uint8_t>(*p));
}

void UpdateKeys(uint8_t plain) {
    extract.key0 = CrcStep(extract.key0, plain);
    extract.key1 = (extract.key1 + (extract.key0 & 0xFF)) * 134775813u + 1;
    extract.key2 = CrcStep(extract.key2, static_cast<uint8_t>(extract.key1 >> 24));
}

uint8_t DecryptByte() {
    uint32_t t = (extract.key2 | 2) & 0xFFFF;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

void DecryptBlock(uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        uint8_t plain = static_cast<uint8_t>(bytes[i] ^ DecryptByte());
        UpdateKeys(plain);
        bytes[i] = plain;
    }
}
