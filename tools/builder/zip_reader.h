// Reads a ZIP archive twice: as its central directory describes it, and as
// the stub will walk it, local header after local header from the front. The
// walk accepts only what the stub can walk; the checks then hold the two
// views against each other.
#pragma once
#include "bytes.h"

#include <string>
#include <vector>

enum : uint32_t {
    SigLocal = 0x04034B50,      // "PK" 03 04
    SigCentral = 0x02014B50,    // "PK" 01 02
    SigEnd = 0x06054B50,        // "PK" 05 06
    SigDescriptor = 0x08074B50, // "PK" 07 08, also the spanning marker
    SigPk00 = 0x30304B50,       // "PK00", a one-disk spanned archive's marker
    SigZip64End = 0x06064B50,   // "PK" 06 06
    SigZip64Locator = 0x07064B50,
};

enum : uint16_t {
    ZipFlagEncrypted = 0x1,
    ZipFlagDescriptor = 0x8,
    ZipFlagStrong = 0x40,
    ZipFlagUtf8 = 0x800,
    ZipFlagMaskedHeaders = 0x2000,
};

// Fixed sizes of the records, from the ZIP format.
enum : uint32_t { LocalFixed = 30, CentralFixed = 46, EndFixed = 22, DescriptorSigned = 16, DescriptorBare = 12 };

struct EndRecord {
    uint32_t pos = 0;        // of its signature
    uint16_t disk = 0, cdDisk = 0, countHere = 0, count = 0;
    uint32_t cdSize = 0, cdOffset = 0;
    uint16_t commentLen = 0;
    uint32_t endPos = 0;     // one past the comment
};

struct CentralEntry {
    uint32_t pos = 0;
    uint16_t madeBy = 0;     // version made by: the system in its high byte (3 Unix)
    uint16_t flags = 0, method = 0;
    uint32_t crc = 0, csize = 0, usize = 0;
    std::string name;
    uint32_t extraPos = 0;   // name follows the fixed part; extra and comment follow the name
    uint16_t extraLen = 0, commentLen = 0;
    uint16_t diskStart = 0;
    uint32_t localOffset = 0;
    uint32_t localPos = 0;   // where that local header lies in the input
    size_t local = 0;        // index into ZipLayout::local
};

struct LocalEntry {
    uint32_t pos = 0;
    uint16_t flags = 0, method = 0, time = 0;
    uint32_t crc = 0, csize = 0, usize = 0; // as the header holds them
    std::string name;
    uint32_t extraPos = 0;
    uint16_t extraLen = 0;
    uint32_t dataPos = 0;
    size_t central = 0;      // index into ZipLayout::central
    // What the entry holds: the header's values, or for an entry written as a
    // stream (descriptor flag, zeros in the header) the central directory's.
    bool streamed = false;
    uint32_t crcIs = 0, csizeIs = 0, usizeIs = 0;
    uint32_t descriptorLen = 0; // 0, 12 (no signature) or 16
    uint32_t endPos = 0;        // one past its data and descriptor
};

struct ZipLayout {
    EndRecord end;
    uint32_t start = 0;   // first byte to embed: the first local header (or the central directory)
    uint32_t cdPos = 0;   // where the central directory lies in the input
    uint32_t trailing = 0; // bytes after the end record's comment, which are dropped
    std::vector<CentralEntry> central; // in directory order
    std::vector<LocalEntry> local;     // in walk order
};

// The strict reading for `make`; refuses (Refusal) whatever the stub could
// not walk or the two views do not agree on in structure (count, offsets,
// overlaps, descriptors). Names, methods and data are zip_checks' business.
ZipLayout ReadZip(const Bytes& in);

// Position of the end record: the last one whose comment ends the file, else
// the last one whose comment fits in it; -1 when there is none.
int64_t FindEndRecord(const Bytes& in);
EndRecord ParseEndRecord(const Bytes& in, uint32_t pos);
// The central header at `pos`; false when it is not one or does not fit
// before `limit`.
bool ParseCentral(const Bytes& in, uint32_t pos, uint32_t limit, CentralEntry& e);
// The local header at `pos` (fixed part, name and extra); false as above.
bool ParseLocal(const Bytes& in, uint32_t pos, uint32_t limit, LocalEntry& e);
