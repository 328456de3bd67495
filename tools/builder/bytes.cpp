// The few helpers behind bytes.h that need a library: the CRC from zlib and
// whole-file input.
#include "bytes.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

uint32_t ZipCrc(const uint8_t* data, size_t count, uint32_t crc) {
    uLong value = crc;
    while (count > 0) {
        uInt step = count > 0x40000000 ? 0x40000000 : uInt(count); // zlib takes an unsigned int count
        value = crc32(value, data, step);
        data += step;
        count -= step;
    }
    return uint32_t(value);
}

Bytes ReadWholeFile(const std::string& path, const std::string& what) {
    // Each call runs before its message is formed, so that errno is its own.
    struct stat st;
    bool found = stat(path.c_str(), &st) == 0;
    Require(found, "cannot read " + what + " " + path + ": " + strerror(errno));
    Require(!S_ISDIR(st.st_mode), "cannot read " + what + " " + path + ": it is a folder");
    FILE* f = fopen(path.c_str(), "rb");
    Require(f != nullptr, "cannot read " + what + " " + path + ": " + strerror(errno));
    Bytes data;
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + got);
    bool failed = ferror(f) != 0;
    fclose(f);
    Require(!failed, "cannot read " + what + " " + path + ": read error");
    return data;
}

std::string Hex(uint64_t v) {
    char text[24];
    snprintf(text, sizeof text, "0x%llX", (unsigned long long)v);
    return text;
}
