// The self-extractor file, in the order the stub's checks need it built: the
// layout first, the record next, the checksum over both last.
#include "sfx_writer.h"

#include "disk_set.h"
#include "folder_zip.h"
#include "pe_image.h"
#include "common/sfx_record.h"
#include "walk_check.h"
#include "zip_rebuild.h"

#include "host_os.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>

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

namespace {

// Separators as slashes, ASCII letters in lower case: how a name given to
// --run is compared with the entries' names.
std::string RunComparable(std::string name) {
    for (char& c : name) {
        if (c == '\\') c = '/';
        else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return name;
}

} // namespace

std::string RunString(const std::string& run, const ArchivePlan& plan) {
    // The program's name: up to the closing quote, or up to the first blank.
    size_t start = run.find_first_not_of(' ');
    Require(start != std::string::npos, "--run names no program");
    std::string program, arguments;
    if (run[start] == '"') {
        size_t close = run.find('"', start + 1);
        Require(close != std::string::npos, "--run: the program's name has no closing quote");
        program = run.substr(start + 1, close - start - 1);
        arguments = run.substr(close + 1);
    } else {
        size_t end = run.find(' ', start);
        program = run.substr(start, end == std::string::npos ? end : end - start);
        arguments = end == std::string::npos ? "" : run.substr(end);
    }
    size_t first = arguments.find_first_not_of(' ');
    arguments = first == std::string::npos ? "" : arguments.substr(first);
    std::string wanted = RunComparable(program), found;
    for (const EntryPlan& e : plan.entries) {
        std::string name = e.name;
        if (name.empty() || name.back() == '/' || name.back() == '\\') continue; // a folder
        if (name[0] == '/' || name[0] == '\\') name.erase(0, 1);                 // as the stub drops it
        if (RunComparable(name) == wanted) {
            found = name;
            break;
        }
    }
    Require(!found.empty(), "--run names " + program + ", which is no file of the archive");
    std::string extension = found.size() > 4 ? RunComparable(found.substr(found.size() - 4)) : "";
    Require(extension == ".exe" || extension == ".msi",
            "--run names " + program + ", which is neither a program (.exe) nor a package (.msi)");
    for (char& c : found)
        if (c == '/') c = '\\';
    std::string text = "\"" + found + "\"" + (arguments.empty() ? "" : " " + arguments);
    Require(text.size() <= ParamRunMax, "the program to run and its arguments take " + std::to_string(text.size()) +
                                            " bytes; the self-extractor takes at most " +
                                            std::to_string(ParamRunMax));
    return text;
}

bool IsRecordField(const std::string& name) {
    for (const FieldInfo& f : kFields)
        if (name == f.name) return true;
    return false;
}

SfxSummary MakeSfx(const SfxOptions& o, std::vector<std::string>& notes) {
    // The texts' limits are checked before any work; the block is made
    // once the program to run is known.
    StringsBlock(o.strings, !o.raw);

    const Bytes& stub = o.stub;
    PeImage pe;
    try {
        pe = ReadPe(stub);
        CheckStubExtensible(stub, pe);
    } catch (const Refusal& r) {
        throw Refusal("stub " + o.stubName + ": " + r.what());
    }
    int64_t record = FindMarker(stub, stub.size());
    Require(record >= 0, "stub " + o.stubName + ": it holds no parameter record (marker not found)");
    Require(Fits(stub, record, sizeof(SfxParamRecord)), "stub " + o.stubName + ": its parameter record is cut short");
    bool inSection = false;
    for (const PeSection& s : pe.sections)
        inSection |= uint64_t(record) >= s.rawPos && uint64_t(record) + sizeof(SfxParamRecord) <= uint64_t(s.rawPos) + s.rawSize;
    Require(inSection, "stub " + o.stubName + ": its parameter record is not inside a section");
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

    SfxSummary summary;
    Bytes in;
    if (o.fromFolder) {
        FolderPackResult packed = PackFolder(o.archivePath, o.level, o.progress);
        in.swap(packed.archive);
    } else {
        in = ReadWholeFile(o.archivePath, "the archive");
    }
    std::string texts[5] = {o.strings[0], o.strings[1], o.strings[2], o.strings[3], o.strings[4]};
    ZipLayout zip;
    ArchivePlan plan;
    try {
        if (!o.raw) {
            zip = ReadZip(in);
            plan = CheckArchive(in, zip, o.password, o.names);
            // The program to run travels in string #2, which the stub reads
            // only with FlagRunProgram.
            if (!o.run.empty()) texts[1] = RunString(o.run, plan);
        }
    } catch (const Refusal& r) {
        throw Refusal(o.archivePath + ": " + r.what());
    }
    Bytes strings = StringsBlock(texts, !o.raw);
    uint32_t stringsOffset = uint32_t(stub.size());
    uint32_t archiveOffset = stringsOffset + uint32_t(strings.size());
    PlacedArchive placed;
    SpanLayout walk; // of the checked archive, where a disk set is cut
    try {
        if (o.raw) {
            placed = PlaceRaw(in, archiveOffset);
        } else {
            // A spanned archive's offsets are set per disk once the cuts are known.
            placed = PlaceArchive(in, zip, plan, o.spanSize ? 0 : archiveOffset);
            walk = CheckStubWalk(placed);
            notes.insert(notes.end(), plan.notes.begin(), plan.notes.end());
            summary.entries = zip.local.size();
            for (const LocalEntry& e : zip.local) summary.compressed += e.csizeIs;
            summary.counted = true;
        }
    } catch (const Refusal& r) {
        throw Refusal(o.archivePath + ": " + r.what());
    }
    summary.uncompressed = placed.totalUncompressed;

    uint32_t flags = o.flags | (placed.encrypted ? uint32_t(FlagEncrypted) : 0u);
    Bytes archive;
    std::vector<size_t> cuts; // where each disk but the last ends, in `archive`
    uint32_t endRecord = placed.hasEnd ? archiveOffset + placed.endRecord : 0;
    if (o.spanSize) {
        flags |= FlagSpanned | FlagExeParts;
        archive = SpanArchive(placed, walk, archiveOffset, o.spanSize, cuts);
        // The end record lies on the last disk, where the stub does not look
        // for it; the offset it would have in one file still tells the stub
        // how large the archive is (it shows the meter for large ones).
        endRecord = archiveOffset + uint32_t(archive.size() - EndFixed - Get16(archive, archive.size() - 2));
    } else {
        archive.swap(placed.bytes);
    }
    summary.archiveBytes = archive.size();

    Bytes file = stub;
    file.insert(file.end(), strings.begin(), strings.end());
    size_t firstPart = cuts.empty() ? archive.size() : cuts[0];
    file.insert(file.end(), archive.begin(), archive.begin() + firstPart);
    uint64_t sectionSize = file.size() - stringsOffset;
    if (cuts.empty()) {
        // One file: padded to the file alignment, which leaves the end
        // record's zeros after it (a set of one disk too).
        uint64_t padded = AlignUp(file.size(), pe.fileAlign);
        Require(padded <= 0xFFFFFFFFu && sectionSize <= 0xFFFFFFFFu, "the self-extractor would be larger than 4 GB");
        file.resize(padded, 0);
    } else {
        // Disk 1's file must end where its part of the archive ends, so the
        // last section stops at the last whole file-alignment unit in it;
        // the bytes after it are the image's overlay, which loaders accept.
        sectionSize = sectionSize / pe.fileAlign * pe.fileAlign;
        Require(sectionSize > 0, "disk 1 would hold only " + std::to_string(firstPart) +
                                     " bytes of the archive, too few to end the self-extractor's image in; "
                                     "give a larger --span");
    }
    AddSection(file, pe, SFX_SECTION_NAME, stringsOffset, uint32_t(sectionSize));

    SetField(file, record, "archiveOffset", archiveOffset);
    SetField(file, record, "stringsOffset", stringsOffset);
    SetField(file, record, "endRecordOffset", endRecord);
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

    if (!o.spanSize) {
        WriteFileAtomically(o.outputPath, file);
        summary.fileBytes = file.size();
        return summary;
    }
    summary.disks = WriteDiskSet(o.outputPath, file, archive, cuts, notes);
    summary.fileBytes = file.size();
    return summary;
}

void WriteFileAtomically(const std::string& path, const Bytes& bytes) {
    namespace fs = std::filesystem;
    fs::path target = PathFromUtf8(path);
    std::error_code ec;
    Require(!fs::is_directory(target, ec), "cannot write " + path + ": it is a folder");
    fs::path folder = target.parent_path();
    Require(folder.empty() || fs::is_directory(folder, ec), "cannot write " + path + ": no such folder");
    // A new file of our own beside the target, created exclusively so that
    // nothing planted under its name (a link) is opened; the rename below
    // replaces the target (a link there too, not what it points to) only
    // once every byte is written.
    static unsigned serial = 0;
    std::random_device random;
    fs::path temp;
    std::string why = "no free temporary name";
    for (int attempt = 0; attempt < 100 && temp.empty(); attempt++) {
        char name[48];
        snprintf(name, sizeof name, ".lumbra-sfx-%08x%04x", unsigned(random()), ++serial & 0xFFFF);
        bool exists = false;
        if (WriteNewFile(folder / name, bytes.data(), bytes.size(), exists, why)) temp = folder / name;
        else if (!exists) break;
    }
    if (!temp.empty() && RenameOver(temp, target, why)) return;
    if (!temp.empty()) fs::remove(temp, ec);
    throw Refusal("cannot write " + path + ": " + why);
}
