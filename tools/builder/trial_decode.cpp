// The trial decode: zlib's raw inflate for method 8, a copy for method 0, and
// the traditional ZIP decryption in front of either when a password is given.
#include "trial_decode.h"

#include <zlib.h>

#include <cstring>

namespace {

// Traditional ZIP encryption: three keys driven by the plaintext, with the
// ZIP CRC-32 step (zlib's table).
struct Keys {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    const z_crc_t* table = get_crc_table();
    uint32_t CrcStep(uint32_t crc, uint8_t b) const { return uint32_t(table[(crc ^ b) & 0xFF]) ^ (crc >> 8); }
    void Update(uint8_t plain) {
        k0 = CrcStep(k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = CrcStep(k2, uint8_t(k1 >> 24));
    }
    uint8_t Decrypt(uint8_t cipher) {
        uint32_t t = (k2 | 2) & 0xFFFF; // unsigned 32-bit: the product of two 16-bit values overflows an int
        uint8_t plain = cipher ^ uint8_t((t * (t ^ 1)) >> 8);
        Update(plain);
        return plain;
    }
};

// Inflates `count` bytes; empty when they hold one complete raw Deflate stream
// that ends on the last byte and gives `usize` bytes of CRC `crc`.
std::string Inflate(const uint8_t* data, uint32_t count, uint32_t usize, uint32_t crc) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return "zlib could not start";
    static uint8_t out[1 << 16];
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = count;
    uint64_t produced = 0;
    uint32_t value = 0;
    int ret = Z_OK;
    std::string why;
    while (ret == Z_OK) {
        z.next_out = out;
        z.avail_out = sizeof out;
        ret = inflate(&z, Z_NO_FLUSH);
        size_t got = sizeof out - z.avail_out;
        produced += got;
        value = ZipCrc(out, got, value);
        if (produced > usize) {
            why = "its Deflate data gives more than its size of " + std::to_string(usize) + " bytes";
            break;
        }
        if (ret == Z_BUF_ERROR || (ret == Z_OK && z.avail_in == 0 && got == 0)) {
            why = "its Deflate data ends before the stream's final block";
            break;
        }
    }
    if (why.empty() && ret == Z_DATA_ERROR)
        why = std::string("its Deflate data is invalid (") + (z.msg ? z.msg : "data error") + ")";
    else if (why.empty() && ret != Z_STREAM_END)
        why = "zlib failed on its Deflate data (" + std::to_string(ret) + ")";
    else if (why.empty() && z.avail_in != 0)
        why = "its Deflate stream ends " + std::to_string(z.avail_in) + " bytes before its compressed size";
    else if (why.empty() && produced != usize)
        why = "its Deflate data gives " + std::to_string(produced) + " bytes, its size says " + std::to_string(usize);
    else if (why.empty() && value != crc)
        why = "CRC error: its data has CRC " + Hex(value) + ", its header says " + Hex(crc);
    inflateEnd(&z);
    return why;
}

} // namespace

std::string TrialDecode(const Bytes& in, const LocalEntry& e, const std::string* password, bool* skipped) {
    *skipped = false;
    const uint8_t* data = in.data() + e.dataPos;
    uint32_t count = e.csizeIs;
    Bytes plain;
    if (e.flags & ZipFlagEncrypted) {
        if (count < 12) return "it is encrypted but has no room for the 12-byte encryption header";
        if (e.method == 0 && count - 12 != e.usizeIs) return "its stored size and compressed size disagree";
        if (password == nullptr) {
            *skipped = true;
            return "";
        }
        Keys keys;
        for (unsigned char c : *password) keys.Update(c);
        plain.resize(count);
        for (uint32_t i = 0; i < count; i++) plain[i] = keys.Decrypt(data[i]);
        // The check byte the stub tests: the time's high byte when a data
        // descriptor follows (the CRC was not known yet), else the CRC's.
        uint8_t check = (e.flags & ZipFlagDescriptor) ? uint8_t(e.time >> 8) : uint8_t(e.crcIs >> 24);
        if (plain[11] != check) return "the password does not open it";
        data = plain.data() + 12;
        count -= 12;
    }
    if (count == 0) {
        // The stub decodes nothing at all, whatever the method: an empty file.
        if (e.usizeIs != 0) return "it has no data but a size of " + std::to_string(e.usizeIs) + " bytes";
        if (e.crcIs != 0) return "CRC error: it is empty but its header gives CRC " + Hex(e.crcIs);
        return "";
    }
    if (e.method == 0) {
        if (count != e.usizeIs) return "its stored size and compressed size disagree";
        uint32_t value = ZipCrc(data, count);
        if (value != e.crcIs) return "CRC error: its data has CRC " + Hex(value) + ", its header says " + Hex(e.crcIs);
        return "";
    }
    return Inflate(data, count, e.usizeIs, e.crcIs);
}
