// Traditional ZIP decryption: the three keys, their update and the key
// stream. The password test is the record walk's (CheckPassword).
#pragma once
#include <stdint.h>

enum : uint32_t { EncryptionHeaderSize = 12 }; // in front of an encrypted entry's data

void InitKeys(const char* password);
void UpdateKeys(uint8_t plain);
uint8_t DecryptByte();
// Decrypts count bytes in place with the running keys.
void DecryptBlock(uint8_t* bytes, uint32_t count);
