// The self-extractor file, in the order the stub's checks need it built: the
// layout first, the record next, the checksum over both last.
#include "sfx_writer.h"

#include "pe_image.h"
#include "common/sfx_record.h"
#include "zip_rebuild.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FieldInfo {
    const char* name;
    size_t offset;
    int width; // bytes
};

const FieldInfo kFields[] = {
    {"stubCrc", offsetof(SfxParamRecord, stubCrc), 4},
    {"archiveOffset", offsetof(SfxParamRecord, archiveOffset), 4},
    {"stringsOffset", offsetof(SfxParamRecord, stringsOffset), 4},
    {"endRecordOffset", offsetof(SfxParamRecord, endRecordOffset), 4},
    {"totalUncompressed", offsetof(SfxParamRecord, totalUncompressed), 4},
    {"flags", offsetof(SfxParamRecord, flags), 4},
    {"complete", offsetof(SfxParamRecord, complete), 2},
    {"entryPoint", offsetof(SfxParamRecord, entryPoint), 4},
};

const FieldInfo& Field(const std::string& name) {
    for (const FieldInfo& f : kFields)
        if (name == f.name) return f;
    assert(false);
    return kFields[0];
}

void SetField(Bytes& file, uint64_t record, const char* name, uint32_t value) {
    const FieldInfo& f = Field(name);
    if (f.width == 2) Put16(file, record + f.offset, uint16_t(value));
    else Put32(file, record + f.offset, value);
}

uint32_t GetField(const Bytes& file, uint64_t record, const char* name) {
    const FieldInfo& f = Field(name);
    return f.width == 2 ? Get16(file, record + f.offset) : Get32(file, record + f.offset);
}

// The five strings back to back, each with its terminator. The limits are
// the sizes of the stub's buffers for them.
Bytes StringsBlock(const std::string (&s)[5], bool checked) {
    static const struct {
        const char* what;
        uint32_t max;
    } kLimits[5] = {{"default folder", ParamFolderMax},
                    {"reserved string", ParamStringsMax},
                    {"startup message", ParamMessageMax},
                    {"title", ParamTitleMax},
                    {"information text", ParamInfoMax}};
    Bytes block;
    for (int i = 0; i < 5; i++) {
        Require(!checked || s[i].size() <= kLimits[i].max,
                std::string("the ") + kLimits[i].what + " is " + std::to_string(s[i].size()) +
                    " characters long; the self-extractor takes at most " + std::to_string(kLimits[i].max));
        AppendText(block, s[i]);
        block.push_back(0);
    }
    Require(!checked || block.size() <= ParamStringsMax,
            "the strings take " + std::to_string(block.size()) + " bytes together; the self-extractor takes at most " +
                std::to_string(ParamStringsMax));
    return block;
}

} // namespace

bool IsRecordField(const std::string& name) {
    for (const FieldInfo& f : kFields)
        if (name == f.name) return true;
    return false;
}

void MakeSfx(const SfxOptions& o, std::vector<std::string>& notes) {
    Bytes strings = StringsBlock(o.strings, !o.raw);

    Bytes stub = ReadWholeFile(o.stubPath, "the stub");
    PeImage pe;
    try {
        pe = ReadPe(stub);
        CheckStubExtensible(stub, pe);
    } catch (const Refusal& r) {
        throw Refusal("stub " + o.stubPath + ": " + r.what());
    }
    int64_t record = FindMarker(stub, stub.size());
    Require(record >= 0, "stub " + o.stubPath + ": it holds no parameter record (marker not found)");
    Require(Fits(stub, record, sizeof(SfxParamRecord)), "stub " + o.stubPath + ": its parameter record is cut short");
    bool inSection = false;
    for (const PeSection& s : pe.sections)
        inSection |= uint64_t(record) >= s.rawPos && uint64_t(record) + sizeof(SfxParamRecord) <= uint64_t(s.rawPos) + s.rawSize;
    Require(inSection, "stub " + o.stubPath + ": its parameter record is not inside a section");
    if (FindMarker(Bytes(stub.begin() + record + 8, stub.end()), stub.size()) >= 0)
        notes.push_back("the stub holds the record marker more than once; the first one was filled");
    // A ZIP reader that scans the file for signatures must meet the archive's first.
    for (uint64_t i = 0; i + 4 <= stub.size(); i++) {
        uint32_t v = Get32(stub, i);
        if (v == SigLocal || v == SigCentral || v == SigEnd || v == SigDescriptor || v == SigPk00) {
            notes.push_back("the stub holds a ZIP signature at offset " + Hex(i) + "; ZIP readers may stumble on it");
            break;
        }
    }

    Bytes in = ReadWholeFile(o.archivePath, "the archive");
    uint32_t stringsOffset = uint32_t(stub.size());
    uint32_t archiveOffset = stringsOffset + uint32_t(strings.size());
    PlacedArchive placed;
    try {
        if (o.raw) {
            placed = PlaceRaw(in, archiveOffset);
        } else {
            ZipLayout zip = ReadZip(in);
            ArchivePlan plan = CheckArchive(in, zip, o.password);
            placed = PlaceArchive(in, zip, plan, archiveOffset);
            notes.insert(notes.end(), plan.notes.begin(), plan.notes.end());
        }
    } catch (const Refusal& r) {
        throw Refusal(o.archivePath + ": " + r.what());
    }

    Bytes file = stub;
    file.insert(file.end(), strings.begin(), strings.end());
    file.insert(file.end(), placed.bytes.begin(), placed.bytes.end());
    uint64_t sectionSize = file.size() - stringsOffset;
    uint64_t padded = AlignUp(file.size(), pe.fileAlign);
    Require(padded <= 0xFFFFFFFFu && sectionSize <= 0xFFFFFFFFu, "the self-extractor would be larger than 4 GB");
    file.resize(padded, 0);
    AddSection(file, pe, SFX_SECTION_NAME, stringsOffset, uint32_t(sectionSize));

    uint32_t flags = o.flags | (placed.encrypted ? uint32_t(FlagEncrypted) : 0u);
    SetField(file, record, "archiveOffset", archiveOffset);
    SetField(file, record, "stringsOffset", stringsOffset);
    SetField(file, record, "endRecordOffset", placed.hasEnd ? archiveOffset + placed.endRecord : 0);
    SetField(file, record, "totalUncompressed", placed.totalUncompressed);
    SetField(file, record, "flags", flags);
    SetField(file, record, "complete", 0xFFFF);
    SetField(file, record, "entryPoint", pe.entryPoint);
    SetField(file, record, "stubCrc", 0);
    const FieldOverride* crcOverride = nullptr;
    for (const FieldOverride& f : o.overrides) {
        if (f.field == "stubCrc") {
            crcOverride = &f;
            continue;
        }
        uint32_t old = GetField(file, record, f.field.c_str());
        SetField(file, record, f.field.c_str(), uint32_t(f.relative ? old + f.value : f.value));
    }

    // The checksum comes last: it covers the section table and the record.
    // The range is what the stub checks: from byte 0, or after the PE
    // headers, up to archiveOffset as the record now gives it.
    uint32_t crcEnd = GetField(file, record, "archiveOffset");
    uint32_t crcStart = (GetField(file, record, "flags") & FlagCrcAfterHeaders) ? pe.peOffset + PeHeadersSize : 0;
    uint32_t crc = 0;
    if (!o.noCrc && crcStart < crcEnd && crcEnd <= file.size()) crc = ZipCrc(file.data() + crcStart, crcEnd - crcStart);
    if (crcOverride) crc = uint32_t(crcOverride->relative ? crc + crcOverride->value : crcOverride->value);
    SetField(file, record, "stubCrc", crc);

    WriteFileAtomically(o.outputPath, file);
}

void WriteFileAtomically(const std::string& path, const Bytes& bytes) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    Require(!(stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)), "cannot write " + path + ": it is a folder");
    std::string temp = folder + "/.lumbra-sfx-XXXXXX";
    int fd = mkstemp(&temp[0]);
    Require(fd >= 0, "cannot write in " + folder + ": " + strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    int error = done == bytes.size() ? 0 : (errno ? errno : EIO);
    if (error == 0 && fchmod(fd, 0755) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temp.c_str());
        throw Refusal("cannot write " + path + ": " + strerror(error));
    }
}
