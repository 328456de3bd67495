// PE32 header work for the builder; every field read from the stub is
// bounds-checked, since `info` also reads files it did not make.
#include "pe_image.h"

#include "common/sfx_record.h"

#include <algorithm>
#include <cstring>

// Reads only the fixed header fields that the builder and PrintInfo use. A failed Require ends the
// read with a refusal that carries its message; PrintInfo catches that refusal and goes on with
// its other checks.
PeImage ReadPe(const Bytes& file) {
    PeImage pe;
    Require(file.size() >= 64 && file[0] == 'M' && file[1] == 'Z', "not a Windows executable (no MZ header)");
    // e_lfanew at offset 60 is read before it is bounded. The next Require checks it once,
    // covering the signature, the 20-byte file header and the full optional header together.
    pe.peOffset = Get32(file, 60);
    Require(Fits(file, pe.peOffset, 24 + OptHeaderSize) && Get32(file, pe.peOffset) == 0x00004550,
            "not a PE image (no PE header)");
    uint16_t count = Get16(file, pe.peOffset + 6);
    uint16_t optSize = Get16(file, pe.peOffset + 20);
    pe.optPos = pe.peOffset + 24;
    // Only the PE32 magic with a 224-byte optional header gets past this point. The fixed Opt*
    // offsets and tablePos = optPos + 224 rely on that layout.
    Require(Get16(file, pe.optPos) == 0x10B && optSize == OptHeaderSize,
            "not a PE32 image with a 224-byte optional header");
    pe.entryPoint = Get32(file, pe.optPos + OptEntryPoint);
    pe.sectionAlign = Get32(file, pe.optPos + OptSectionAlignment);
    pe.fileAlign = Get32(file, pe.optPos + OptFileAlignment);
    pe.sizeOfImage = Get32(file, pe.optPos + OptSizeOfImage);
    pe.sizeOfHeaders = Get32(file, pe.optPos + OptSizeOfHeaders);
    // For example, 512 passes while 0 and 768 fail. AddSection divides by both alignments in
    // AlignUp, so neither may be zero.
    auto powerOfTwo = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
    Require(powerOfTwo(pe.fileAlign) && pe.fileAlign >= 512 && powerOfTwo(pe.sectionAlign) &&
                pe.sectionAlign >= pe.fileAlign,
            "the PE image has unusable alignments");
    pe.tablePos = pe.optPos + OptHeaderSize;
    // The product is taken in 64 bits, so even a count of 65535 is bounds-checked without
    // wrapping.
    Require(Fits(file, pe.tablePos, uint64_t(count) * SectionHeaderSize), "the PE section table is cut short");
    for (uint32_t i = 0; i < count; i++) {
        PeSection s;
        s.headerPos = pe.tablePos + i * SectionHeaderSize;
        const char* raw = reinterpret_cast<const char*>(file.data() + s.headerPos);
        // A section name fills all 8 bytes with no NUL when it is 8 characters long, so strnlen
        // caps the read at 8.
        s.name.assign(raw, strnlen(raw, 8));
        s.virtualSize = Get32(file, s.headerPos + 8);
        s.virtualAddress = Get32(file, s.headerPos + 12);
        s.rawSize = Get32(file, s.headerPos + 16);
        s.rawPos = Get32(file, s.headerPos + 20);
        s.characteristics = Get32(file, s.headerPos + 36);
        pe.sections.push_back(s);
    }
    return pe;
}

// Run this before AddSection. AddSection writes the new header into the 40 bytes this function
// proves to be inside the headers, below all section data, and zero.
void CheckStubExtensible(const Bytes& stub, const PeImage& pe) {
    Require(!pe.sections.empty(), "the stub has no sections");
    uint64_t rawEnd = pe.sizeOfHeaders, firstRaw = pe.sizeOfHeaders;
    for (const PeSection& s : pe.sections) {
        // Sections with no raw data take no file space, so they affect neither rawEnd nor
        // firstRaw.
        if (s.rawSize == 0) continue;
        Require(Fits(stub, s.rawPos, s.rawSize), "the stub's section " + s.name + " lies beyond the end of the file");
        rawEnd = std::max<uint64_t>(rawEnd, uint64_t(s.rawPos) + s.rawSize);
        firstRaw = std::min<uint64_t>(firstRaw, s.rawPos);
    }
    // rawEnd starts at sizeOfHeaders. An exact match means the new section's data can go at the
    // current end of the file.
    Require(stub.size() == rawEnd, "the stub has " + std::to_string(int64_t(stub.size()) - int64_t(rawEnd)) +
                                       " bytes after its last section (an overlay); rebuild it without");
    Require(stub.size() % pe.fileAlign == 0, "the stub's size is not a multiple of its file alignment");
    Require(Get32(stub, pe.optPos + OptSecurityDirectory) == 0 && Get32(stub, pe.optPos + OptSecurityDirectory + 4) == 0,
            "the stub is signed; sign the self-extractor instead");
    uint64_t tableEnd = pe.tablePos + uint64_t(pe.sections.size()) * SectionHeaderSize;
    // Example: tablePos 0x178 with 4 sections gives tableEnd 0x218. The new header would then
    // occupy 0x218 to 0x240, which must not exceed the first section's data or SizeOfHeaders.
    Require(tableEnd + SectionHeaderSize <= firstRaw && tableEnd + SectionHeaderSize <= pe.sizeOfHeaders,
            "the stub's headers have no room for one more section header");
    for (uint64_t i = tableEnd; i < tableEnd + SectionHeaderSize; i++)
        Require(stub[i] == 0, "the stub's headers have no free room for one more section header");
    // A section already carrying the name the builder adds shows that this stub was extended
    // before.
    for (const PeSection& s : pe.sections)
        Require(s.name != SFX_SECTION_NAME, "the stub already has a " SFX_SECTION_NAME " section (is it a self-extractor?)");
}

void AddSection(Bytes& image, const PeImage& pe, const char* name, uint32_t rawPos, uint32_t rawSize) {
    // The new VirtualAddress follows the highest end of any section, using the larger of its
    // virtual and raw sizes. Example: VA 0x3000 with sizes 0x1234 and 0x1400 ends at 0x4400, which
    // becomes 0x5000 with 0x1000 alignment.
    uint64_t virtualEnd = pe.sizeOfHeaders;
    for (const PeSection& s : pe.sections)
        virtualEnd = std::max<uint64_t>(virtualEnd, uint64_t(s.virtualAddress) + std::max(s.virtualSize, s.rawSize));
    uint64_t va = AlignUp(virtualEnd, pe.sectionAlign);
    // Continuing the example, a rawSize of 0x2100 rounds to 0x3000, so SizeOfImage becomes 0x8000.
    uint64_t imageEnd = va + AlignUp(rawSize, pe.sectionAlign);
    Require(imageEnd <= 0x7FFFFFFF, "the self-extractor would be too large for a 32-bit image");
    uint32_t header = pe.tablePos + uint32_t(pe.sections.size()) * SectionHeaderSize;
    uint32_t rawAligned = AlignUp(rawSize, pe.fileAlign);
    // Zeroing first leaves the name padding, relocation and line-number fields all zero.
    memset(image.data() + header, 0, SectionHeaderSize);
    memcpy(image.data() + header, name, strnlen(name, 8));
    Put32(image, header + 8, rawSize);              // VirtualSize: the bytes that matter
    Put32(image, header + 12, uint32_t(va));        // VirtualAddress, after the last section
    Put32(image, header + 16, rawAligned);          // SizeOfRawData, padded to the file alignment
    Put32(image, header + 20, rawPos);              // PointerToRawData
    Put32(image, header + 36, 0x40000040);          // initialised data, readable
    Put16(image, pe.peOffset + 6, uint16_t(pe.sections.size() + 1));
    Put32(image, pe.optPos + OptSizeOfImage, uint32_t(imageEnd));
    // The count grows by the file-aligned size, 0x2200 for 0x2100 bytes at 0x200 alignment,
    // matching SizeOfRawData.
    uint32_t initialised = Get32(image, pe.optPos + OptSizeOfInitializedData);
    Put32(image, pe.optPos + OptSizeOfInitializedData, initialised + rawAligned);
}

int64_t FindMarker(const Bytes& file, uint64_t limit) {
    static const char kMarker[] = SFX_RECORD_MARKER;
    // The 8-byte marker has to end at or before the clamped limit, so a match can start no later
    // than limit - 8.
    limit = std::min<uint64_t>(limit, file.size());
    if (limit < 8) return -1;
    auto end = file.begin() + limit;
    auto at = std::search(file.begin(), end, kMarker, kMarker + 8);
    return at == end ? -1 : at - file.begin();
}
