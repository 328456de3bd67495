// A small ZIP writer of our own for test fixtures: a little-endian byte
// builder, and local headers, central headers and end records written field
// by field, with knobs that make an archive lie (wrong CRC, sizes, methods),
// data descriptors and traditional encryption.
#pragma once
#include <stdint.h>
#include <optional>
#include <string>
#include <vector>

typedef std::vector<uint8_t> ByteVector;

// Appends little-endian fields to a byte vector.
struct ByteBuilder {
    ByteVector bytes;

    ByteBuilder& U8(uint8_t value);
    ByteBuilder& U16(uint16_t value);
    ByteBuilder& U32(uint32_t value);
    ByteBuilder& Text(const std::string& text); // without terminator
    ByteBuilder& Raw(const ByteVector& data);
    ByteBuilder& Fill(size_t count, uint8_t value);
    size_t Size() const { return bytes.size(); }
};

// One entry as the writer puts it into the archive.
struct ZipEntry {
    std::string name;
    ByteVector content;             // the uncompressed bytes
    uint16_t method = 0;            // 0: content is stored; otherwise payload is the data
    ByteVector payload;             // the data as stored for other methods (raw Deflate, junk)
    uint16_t time = 0x7A5C;         // 15:18:56
    uint16_t date = 0x5A8E;         // 2025-04-14
    bool descriptor = false;        // flag bit 3 and a 16-byte descriptor after the data
    std::string password;           // non-empty: traditional encryption with it
    uint16_t moreFlags = 0;         // further general purpose flag bits
    ByteVector extra;               // local extra field
    // Knobs that make the local header lie (the central header keeps the truth).
    std::optional<uint32_t> crc, compressedSize, uncompressedSize;
    std::optional<uint16_t> nameLength;
};

// A stored entry with the writer's defaults.
ZipEntry StoredEntry(const std::string& name, const ByteVector& content);

// Where the writer put an entry, for tests that cut archives into disks.
struct ZipEntrySpan {
    size_t header;    // offset of the local header's signature
    size_t dataStart; // first data byte after the encryption header
    size_t dataEnd;   // end of the data
    size_t end;       // end of the entry, descriptor included
};

class ZipWriter {
public:
    ByteBuilder out;
    std::vector<ZipEntrySpan> spans;

    ZipWriter& Raw(const ByteVector& data);
    ZipWriter& Signature(uint8_t third, uint8_t fourth); // "PK" and two bytes
    ZipWriter& Add(const ZipEntry& entry);
    ZipWriter& Central();                           // a central header for every entry added
    ZipWriter& End(const std::string& comment = ""); // end of central directory record
    ByteVector Finish();                            // Central, End, and the bytes

private:
    struct Written {
        ZipEntry entry;
        uint32_t crc, compressed, uncompressed, offset;
    };
    std::vector<Written> written_;
    size_t centralStart_ = 0;
};

uint32_t Crc32(const ByteVector& data);
// Traditional encryption of `plain` (encryption header included) with `password`.
ByteVector EncryptTraditional(const std::string& password, const ByteVector& plain);
// Bytes 0..n-1 of a fixed pseudo-random sequence, different for each seed.
ByteVector Noise(size_t count, uint32_t seed = 1);
ByteVector Bytes(const std::string& text);
