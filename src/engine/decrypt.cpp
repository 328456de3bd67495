// Traditional ZIP decryption: three 32-bit keys set from the password and
// advanced by every plaintext byte, and the one-byte password check against
// an encrypted entry's 12-byte header. The data itself is decrypted block by
// block as the byte source refills.
#include "engine/decrypt.h"

#include "engine/archive_input.h"
#include "engine/crc32.h"
#include "engine/engine_state.h"
#include "engine/record_walk.h"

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

// Expects archiveFile at the entry's first data byte. On pass it stands at
// the first byte after the header, entryRemaining counts the data only and
// the keys are ready for it. Without a password nothing is read.
bool CheckPassword() {
    if (!extract.password)
        return false;
    uint8_t header[EncryptionHeaderSize];
    if (ReadFile(extract.archiveFile, header, EncryptionHeaderSize) != EncryptionHeaderSize)
        ReadError(14);
    extract.entryRemaining -= EncryptionHeaderSize;
    InitKeys(extract.password);
    DecryptBlock(header, EncryptionHeaderSize);
    // With a data descriptor the CRC may not be known when the header is
    // written, so the check byte is then the time's high byte.
    uint8_t check = extract.entryHasDescriptor ? extract.localHeader[LocalTime + 1]
                                               : extract.localHeader[LocalCrc + 3];
    return header[EncryptionHeaderSize - 1] == check;
}
