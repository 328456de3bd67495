// Little-endian field access and the one guard for untrusted input: every
// byte the builder takes from an archive, a stub or a finished file is read
// through these after the guard has checked that it is there.
#pragma once
#include <cassert>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Why the builder will not go on. The text is the one line the user sees,
// without the program name; main() prints it and exits with 1.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The guard for input bytes and fields: refuses with `why` when `ok` fails.
// Our own invariants use assert() instead.
inline void Require(bool ok, const std::string& why) {
    if (!ok) throw Refusal(why);
}

// True when `count` bytes from `pos` lie inside `b`; never overflows.
inline bool Fits(const Bytes& b, uint64_t pos, uint64_t count) {
    return pos <= b.size() && count <= b.size() - pos;
}

// Readers: the caller has checked Fits() for the whole field.
inline uint16_t Get16(const Bytes& b, uint64_t pos) {
    assert(Fits(b, pos, 2));
    return uint16_t(b[pos] | b[pos + 1] << 8);
}
inline uint32_t Get32(const Bytes& b, uint64_t pos) {
    assert(Fits(b, pos, 4));
    return uint32_t(b[pos]) | uint32_t(b[pos + 1]) << 8 | uint32_t(b[pos + 2]) << 16 |
           uint32_t(b[pos + 3]) << 24;
}

// Writers over bytes that are already there.
inline void Put16(Bytes& b, uint64_t pos, uint16_t v) {
    assert(Fits(b, pos, 2));
    b[pos] = uint8_t(v);
    b[pos + 1] = uint8_t(v >> 8);
}
inline void Put32(Bytes& b, uint64_t pos, uint32_t v) {
    assert(Fits(b, pos, 4));
    for (int i = 0; i < 4; i++) b[pos + i] = uint8_t(v >> (8 * i));
}

inline void Append(Bytes& out, const Bytes& in, uint64_t pos, uint64_t count) {
    assert(Fits(in, pos, count));
    out.insert(out.end(), in.begin() + pos, in.begin() + pos + count);
}
inline void AppendText(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
inline void Append32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

// The ZIP CRC-32 (zlib's, which is the same polynomial and presets).
uint32_t ZipCrc(const uint8_t* data, size_t count, uint32_t crc = 0);

// Whole-file input and the offset text used in messages ("0x1A2B").
Bytes ReadWholeFile(const std::string& path, const std::string& what);
// The same for a path in the system's form, named `shown` in messages.
Bytes ReadWholeFile(const std::filesystem::path& file, const std::string& shown, const std::string& what);
std::string Hex(uint64_t v);
