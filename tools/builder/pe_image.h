// The stub's PE32 headers: read them, find the parameter record, and add the
// last section that carries the parameter strings and the archive, so that
// the self-extractor stays a well-formed image.
#pragma once
#include "bytes.h"

#include <string>
#include <vector>

struct PeSection {
    std::string name;
    uint32_t headerPos = 0; // file offset of its 40-byte header
    uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawPos = 0, characteristics = 0;
};

struct PeImage {
    uint32_t peOffset = 0;  // e_lfanew: the "PE" signature
    uint32_t optPos = 0;    // the optional header
    uint32_t tablePos = 0;  // the section table
    uint32_t entryPoint = 0, sectionAlign = 0, fileAlign = 0, sizeOfImage = 0, sizeOfHeaders = 0;
    std::vector<PeSection> sections;
};

// Field offsets inside the PE32 optional header, from the PE format.
enum : uint32_t {
    OptSizeOfInitializedData = 8,
    OptEntryPoint = 16,
    OptSectionAlignment = 32,
    OptFileAlignment = 36,
    OptSizeOfImage = 56,
    OptSizeOfHeaders = 60,
    OptSecurityDirectory = 96 + 4 * 8, // data directory 4: the signature, which lies outside the image
    OptLoadConfigDirectory = 96 + 10 * 8, // data directory 10: the load configuration
    OptHeaderSize = 224,                // PE32 with 16 data directories
    SectionHeaderSize = 40,
    LoadConfigDependentLoadFlags = 54, // in the 32-bit load configuration
};

// Reads the headers of a PE32 image; refuses what is not one.
PeImage ReadPe(const Bytes& file);

// Refuses a stub the builder cannot extend: bytes after its last section, a
// file not a multiple of its file alignment, no room for one more section
// header, or a signature directory.
void CheckStubExtensible(const Bytes& stub, const PeImage& pe);

// Appends the header of the new last section for `rawSize` bytes at `rawPos`
// and updates the counts and sizes the loader reads.
void AddSection(Bytes& image, const PeImage& pe, const char* name, uint32_t rawPos, uint32_t rawSize);

// File offset of the first occurrence of the record's marker at or before
// `limit` - 8; -1 when none.
int64_t FindMarker(const Bytes& file, uint64_t limit);

inline uint32_t AlignUp(uint64_t v, uint32_t a) { return uint32_t((v + a - 1) / a * a); }
