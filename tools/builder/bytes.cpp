// The few helpers behind bytes.h that need a library: the CRC from zlib and
// whole-file input.
#include "bytes.h"

#include <zlib.h>

#include "host_os.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

// Feeds zlib's crc32 in slices of at most 0x40000000 bytes, since zlib takes an unsigned int
// count; 3 GiB goes in as three 1 GiB steps with one running value. Passing an earlier result as
// crc continues that CRC.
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
    return ReadWholeFile(PathFromUtf8(path), path, what);
}

// The status checks come before the open, so a missing path or a folder is refused with its own
// reason rather than a bare open failure. Every failure throws a Refusal that names what and path.
Bytes ReadWholeFile(const std::filesystem::path& file, const std::string& path, const std::string& what) {
    std::error_code ec;
    std::filesystem::file_status st = std::filesystem::status(file, ec);
    Require(!ec && std::filesystem::exists(st),
            "cannot read " + what + " " + path + ": " + (ec ? ec.message() : std::string("no such file")));
    Require(!std::filesystem::is_directory(st), "cannot read " + what + " " + path + ": it is a folder");
    std::ifstream f(file, std::ios::binary);
    Require(f.is_open(), "cannot read " + what + " " + path + ": " + strerror(errno));
    Bytes data;
    char chunk[1 << 16];
    // Reads in 64 KiB chunks. The gcount test keeps the last short chunk, where read fails yet
    // some bytes arrived. An empty file gives empty Bytes.
    while (f.read(chunk, sizeof chunk) || f.gcount() > 0)
        data.insert(data.end(), chunk, chunk + f.gcount());
    // End of file ends the loop normally; only badbit counts as a read error.
    Require(!f.bad(), "cannot read " + what + " " + path + ": read error");
    return data;
}

std::string Hex(uint64_t v) {
    char text[24];
    // Upper-case hex without padding, so 6699 becomes "0x1A2B".
    snprintf(text, sizeof text, "0x%llX", (unsigned long long)v);
    return text;
}
