// The test ZIP writer: each record is written field by field, as the ZIP
// format lays it out, so a fixture reads like the bytes it makes.
#include "support/zip_writer.h"

namespace {

uint32_t CrcTableEntry(uint32_t n) {
    for (int k = 0; k < 8; k++)
        n = (n & 1) ? (n >> 1) ^ 0xEDB88320u : n >> 1;
    return n;
}

uint32_t CrcByte(uint32_t crc, uint8_t byte) {
    return CrcTableEntry((crc ^ byte) & 0xFF) ^ (crc >> 8);
}

// The three keys of the traditional cipher, written apart from the engine's
// so that the tests do not check the engine against itself.
struct Keys {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    void Update(uint8_t plain) {
        k0 = CrcByte(k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = CrcByte(k2, static_cast<uint8_t>(k1 >> 24));
    }
    uint8_t Stream() const {
        uint32_t t = (k2 | 2) & 0xFFFF;
        return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    }
};

} // namespace

ByteBuilder& ByteBuilder::U8(uint8_t value) {
    bytes.push_back(value);
    return *this;
}

ByteBuilder& ByteBuilder::U16(uint16_t value) {
    return U8(value & 0xFF).U8(value >> 8);
}

ByteBuilder& ByteBuilder::U32(uint32_t value) {
    return U16(value & 0xFFFF).U16(value >> 16);
}

ByteBuilder& ByteBuilder::Text(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
}

ByteBuilder& ByteBuilder::Raw(const ByteVector& data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
}

ByteBuilder& ByteBuilder::Fill(size_t count, uint8_t value) {
    bytes.insert(bytes.end(), count, value);
    return *this;
}

uint32_t Crc32(const ByteVector& data) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : data)
        crc = CrcByte(crc, byte);
    return ~crc;
}

ByteVector EncryptTraditional(const std::string& password, const ByteVector& plain) {
    Keys keys;
    for (char c : password)
        keys.Update(static_cast<uint8_t>(c));
    ByteVector out;
    for (uint8_t p : plain) {
        out.push_back(static_cast<uint8_t>(p ^ keys.Stream()));
        keys.Update(p);
    }
    return out;
}

ByteVector Noise(size_t count, uint32_t seed) {
    ByteVector out(count);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state >> 7);
    }
    return out;
}

ZipEntry StoredEntry(const std::string& name, const ByteVector& content) {
    ZipEntry entry;
    entry.name = name;
    entry.content = content;
    return entry;
}

ByteVector Bytes(const std::string& text) {
    return ByteVector(text.begin(), text.end());
}

ZipWriter& ZipWriter::Raw(const ByteVector& data) {
    out.Raw(data);
    return *this;
}

ZipWriter& ZipWriter::Signature(uint8_t third, uint8_t fourth) {
    out.U8('P').U8('K').U8(third).U8(fourth);
    return *this;
}

ZipWriter& ZipWriter::Add(const ZipEntry& entry) {
    ZipEntrySpan span;
    span.header = out.Size();
    uint32_t crc = Crc32(entry.content);
    ByteVector data = entry.method == 0 ? entry.content : entry.payload;
    size_t headerBytes = 0;
    if (!entry.password.empty()) {
        // 11 fixed bytes, then the check byte: the CRC's high byte, or the
        // time's when a descriptor follows (the CRC is then not known yet).
        ByteBuilder plain;
        for (int i = 0; i < 11; i++)
            plain.U8(static_cast<uint8_t>(0x31 + 7 * i));
        plain.U8(entry.descriptor ? static_cast<uint8_t>(entry.time >> 8) : static_cast<uint8_t>(crc >> 24));
        plain.Raw(data);
        data = EncryptTraditional(entry.password, plain.bytes);
        headerBytes = 12;
    }
    uint16_t flags = entry.moreFlags;
    if (!entry.password.empty())
        flags |= 1;
    if (entry.descriptor)
        flags |= 8;
    Written record{entry, crc, static_cast<uint32_t>(data.size()),
                   static_cast<uint32_t>(entry.content.size()), static_cast<uint32_t>(span.header)};

    out.U8('P').U8('K').U8(3).U8(4)                                        // local file header signature
        .U16(20)                                                           // version needed to extract
        .U16(flags)                                                        // general purpose flags
        .U16(entry.method)                                                 // compression method
        .U16(entry.time)                                                   // DOS time
        .U16(entry.date)                                                   // DOS date
        .U32(entry.crc.value_or(crc))                                      // CRC-32
        .U32(entry.compressedSize.value_or(record.compressed))             // compressed size
        .U32(entry.uncompressedSize.value_or(record.uncompressed))         // uncompressed size
        .U16(entry.nameLength.value_or(static_cast<uint16_t>(entry.name.size()))) // name length
        .U16(static_cast<uint16_t>(entry.extra.size()))                    // extra field length
        .Text(entry.name)                                                  // file name
        .Raw(entry.extra);                                                 // extra field
    span.dataStart = out.Size() + headerBytes;
    out.Raw(data);
    span.dataEnd = out.Size();
    if (entry.descriptor)
        out.U8('P').U8('K').U8(7).U8(8)                                    // data descriptor signature
            .U32(crc)                                                      // CRC-32
            .U32(record.compressed)                                        // compressed size
            .U32(record.uncompressed);                                     // uncompressed size
    span.end = out.Size();
    spans.push_back(span);
    written_.push_back(record);
    return *this;
}

ZipWriter& ZipWriter::Central() {
    centralStart_ = out.Size();
    for (const Written& w : written_) {
        uint16_t flags = w.entry.moreFlags | (w.entry.password.empty() ? 0 : 1) | (w.entry.descriptor ? 8 : 0);
        bool folder = !w.entry.name.empty() && (w.entry.name.back() == '/' || w.entry.name.back() == '\\');
        out.U8('P').U8('K').U8(1).U8(2)                    // central directory header signature
            .U16(20)                                       // version made by (MS-DOS)
            .U16(20)                                       // version needed to extract
            .U16(flags)                                    // general purpose flags
            .U16(w.entry.method)                           // compression method
            .U16(w.entry.time)                             // DOS time
            .U16(w.entry.date)                             // DOS date
            .U32(w.crc)                                    // CRC-32
            .U32(w.compressed)                             // compressed size
            .U32(w.uncompressed)                           // uncompressed size
            .U16(static_cast<uint16_t>(w.entry.name.size())) // name length
            .U16(0)                                        // extra field length
            .U16(0)                                        // comment length
            .U16(0)                                        // disk number start
            .U16(0)                                        // internal attributes
            .U32(folder ? 0x10 : 0x20)                     // external attributes (DOS)
            .U32(w.offset)                                 // local header offset
            .Text(w.entry.name);                           // file name
    }
    return *this;
}

ZipWriter& ZipWriter::End(const std::string& comment) {
    uint16_t count = static_cast<uint16_t>(written_.size());
    uint32_t centralSize = static_cast<uint32_t>(out.Size() - centralStart_); // before the record grows `out`
    out.U8('P').U8('K').U8(5).U8(6)                                  // end record signature
        .U16(0)                                                      // number of this disk
        .U16(0)                                                      // disk of the central directory
        .U16(count)                                                  // entries on this disk
        .U16(count)                                                  // entries in all
        .U32(centralSize)                                            // central directory size
        .U32(static_cast<uint32_t>(centralStart_))                   // central directory offset
        .U16(static_cast<uint16_t>(comment.size()))                  // comment length
        .Text(comment);                                              // comment
    return *this;
}

ByteVector ZipWriter::Finish() {
    Central();
    End();
    return out.bytes;
}
