// The stub's start-up checks, done again on the host from the file alone:
// checksum, strings, end record, entry point, completeness; and the list of
// the archive's entries as a ZIP reader sees them.
#include "sfx_info.h"

#include "bytes.h"
#include "entry_names.h"
#include "pe_image.h"
#include "zip_reader.h"
#include "common/sfx_record.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace {

// Builds a C-style quoted view of the bytes in [from, to). Quote and backslash are escaped,
// printable ASCII is kept as it is, and every other byte becomes \xHH, so a NUL or a byte 0xE9
// shows as \x00 or \xE9.
std::string Quoted(const Bytes& b, uint64_t from, uint64_t to) {
    std::string out = "\"";
    for (uint64_t i = from; i < to; i++) {
        uint8_t c = b[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    return out + "\"";
}

// Gives the names of set bits in table order, separated by spaces. Any set bits the table lacks
// are gathered in rest and printed once as other:<hex>, and a value of 0 prints "none".
std::string FlagNames(uint32_t flags) {
    static const std::pair<uint32_t, const char*> kNames[] = {
        {FlagOverwrite, "FlagOverwrite"},   {FlagTitleString, "FlagTitleString"},
        {FlagEncrypted, "FlagEncrypted"},   {FlagAuto, "FlagAuto"},
        {FlagCrcAfterHeaders, "FlagCrcAfterHeaders"}, {FlagSpanned, "FlagSpanned"},
        {FlagExeParts, "FlagExeParts"},     {FlagTitleBar, "FlagTitleBar"},
        {FlagAskStartup, "FlagAskStartup"}, {FlagOkCancel, "FlagOkCancel"},
        {FlagRunProgram, "FlagRunProgram"}, {FlagRunNoWait, "FlagRunNoWait"},
        {FlagTempFolder, "FlagTempFolder"}};
    std::string out;
    uint32_t rest = flags;
    for (const auto& [mask, name] : kNames) {
        if (!(flags & mask)) continue;
        out += out.empty() ? "" : " ";
        out += name;
        rest &= ~mask;
    }
    if (rest) out += (out.empty() ? "" : " ") + std::string("other:") + Hex(rest);
    return out.empty() ? "none" : out;
}

struct Record {
    uint32_t stubCrc, archiveOffset, stringsOffset, endRecordOffset, totalUncompressed, flags, entryPoint;
    uint16_t complete;
};

// VerifyStubCrc: the first marker in [0, archiveOffset), its CRC field as zero.
std::string CheckCrc(const Bytes& file, const Record& r) {
    // A zero stubCrc tells the stub not to check itself, so it counts as skipped, not failed.
    if (r.stubCrc == 0) return "skipped (stubCrc 0)";
    uint32_t length = r.archiveOffset;
    if (length == 0 || length > file.size()) return "FAIL (archiveOffset lies outside the file)";
    // The marker is searched only inside [0, archiveOffset), the same bytes the CRC covers.
    int64_t marker = FindMarker(file, length);
    if (marker < 0) return "FAIL (no marker before archiveOffset)";
    // As the stub: the CRC field after the marker must lie inside the range.
    if (length - marker < 12) return "FAIL (the record's CRC field runs past archiveOffset)";
    uint64_t start = 0;
    if (r.flags & FlagCrcAfterHeaders) {
        if (length < 64) return "FAIL (too short for a DOS header)";
        // With FlagCrcAfterHeaders the range begins after the PE headers, at e_lfanew +
        // PeHeadersSize. Header changes made later, such as by signing, then leave the CRC valid.
        start = uint64_t(Get32(file, 60)) + PeHeadersSize;
        if (start > length) return "FAIL (the range starts after archiveOffset)";
    }
    // The check works on a copy, so zeroing the CRC field leaves the file unchanged for the later
    // checks.
    Bytes block(file.begin(), file.begin() + length);
    // The stored CRC was computed with its own field set to zero, so the field must be zero here
    // too for the values to agree.
    Put32(block, marker + 8, 0);
    uint32_t crc = ZipCrc(block.data() + start, length - start);
    if (crc != r.stubCrc) return "FAIL (computed " + Hex(crc) + ")";
    return "pass";
}

// ReadParamStrings: a block of at most 1256 bytes with five terminators.
std::string CheckStrings(const Bytes& file, const Record& r, std::vector<std::string>& shown) {
    // A stringsOffset of 0 means the record has no string block, and this counts as passing.
    if (r.stringsOffset == 0) return "pass (none)";
    if (r.stringsOffset > r.archiveOffset) return "FAIL (stringsOffset lies after archiveOffset)";
    // The block runs from stringsOffset up to archiveOffset and must be at most ParamStringsMax
    // bytes.
    uint64_t length = r.archiveOffset - r.stringsOffset;
    if (length > ParamStringsMax) return "FAIL (" + std::to_string(length) + " bytes, more than 1256)";
    if (!Fits(file, r.stringsOffset, length)) return "FAIL (the block lies outside the file)";
    uint64_t at = r.stringsOffset, end = at + length;
    static const uint32_t kMax[5] = {ParamFolderMax, ParamStringsMax, ParamMessageMax, ParamTitleMax, ParamInfoMax};
    std::string over;
    // The block must hold five NUL-terminated strings one after another. Each one is added to
    // shown as soon as its terminator is found, so a failure partway still leaves the earlier
    // strings for PrintInfo to print.
    for (int i = 0; i < 5; i++) {
        uint64_t stop = at;
        while (stop < end && file[stop] != 0) stop++;
        if (stop == end) return "FAIL (fewer than five terminated strings)";
        shown.push_back(Quoted(file, at, stop));
        // An over-long string is a warning, not a failure. Only the first such string is named,
        // and the scan still reads all five.
        if (stop - at > kMax[i] && over.empty())
            over = " (string #" + std::to_string(i + 1) + " is longer than the stub takes)";
        at = stop + 1;
    }
    return "pass" + over;
}

std::string CheckEndRecord(const Bytes& file, const Record& r) {
    // A spanned archive's end record is not in this file, so the offset cannot be checked here.
    if (r.flags & FlagSpanned) return "skipped (spanned)";
    if (r.endRecordOffset == 0) return "skipped (endRecordOffset 0)";
    // Only the 4-byte ZIP end-of-central-directory signature is checked at that offset.
    if (!Fits(file, r.endRecordOffset, 4) || Get32(file, r.endRecordOffset) != 0x06054B50)
        return "FAIL (no end-record signature at " + Hex(r.endRecordOffset) + ")";
    return "pass";
}

// VerifyEntryPoint: AddressOfEntryPoint at e_lfanew + 40, nothing else looked at.
std::string CheckEntryPoint(const Bytes& file, const Record& r) {
    if (file.size() < 64) return "FAIL (no DOS header)";
    // e_lfanew is read directly, without ReadPe, so this check also works on images that ReadPe
    // refuses. Offset 40 is 24 bytes of signature and file header plus 16 into the optional
    // header.
    uint64_t pe = Get32(file, 60);
    if (!Fits(file, pe, PeHeadersSize)) return "FAIL (the PE headers lie outside the file)";
    uint32_t image = Get32(file, pe + 40);
    if (image != r.entryPoint) return "FAIL (the image's entry point is " + Hex(image) + ")";
    return "pass";
}

// The Authenticode signature: data directory 4 gives the certificate
// table's file offset and size.
std::string Signature(const Bytes& file, const PeImage& pe, const Record& r) {
    uint32_t at = Get32(file, pe.optPos + OptSecurityDirectory);
    uint32_t size = Get32(file, pe.optPos + OptSecurityDirectory + 4);
    // An empty directory entry means the file carries no certificate table.
    if (at == 0 && size == 0) return "none";
    std::string out = "Authenticode, " + std::to_string(size) + " bytes at " + Hex(at);
    if (!Fits(file, at, size)) out += " (outside the file)";
    // Without FlagCrcAfterHeaders the self-check starts at byte 0. Signing rewrites the headers
    // inside that range, so the stored CRC no longer matches.
    if (r.stubCrc != 0 && !(r.flags & FlagCrcAfterHeaders))
        out += "; the self-check covers the PE headers, which signing changed";
    return out;
}

// The dependent-load flags of the load configuration (data directory 10),
// which Windows 10 and later apply to the loads before the stub runs.
std::string DependentLoadFlags(const Bytes& file, const PeImage& pe) {
    uint32_t rva = Get32(file, pe.optPos + OptLoadConfigDirectory);
    uint32_t size = Get32(file, pe.optPos + OptLoadConfigDirectory + 4);
    if (rva == 0 || size == 0) return "none (no load configuration)";
    for (const PeSection& s : pe.sections) {
        // The RVA is mapped through the one section whose raw data contains it. A section whose
        // raw size is 0 can never match.
        if (rva < s.virtualAddress || rva - s.virtualAddress >= s.rawSize) continue;
        uint64_t at = uint64_t(s.rawPos) + (rva - s.virtualAddress);
        // The load configuration's first dword is its own size. That size and the file must both
        // reach past the 2-byte field at offset 54, which means at least 56 bytes.
        if (!Fits(file, at, LoadConfigDependentLoadFlags + 2) ||
            Get32(file, at) < LoadConfigDependentLoadFlags + 2)
            return "none (the load configuration is too short)";
        uint16_t flags = Get16(file, at + LoadConfigDependentLoadFlags);
        return Hex(flags) + (flags == 0x800 ? " (system folder only)" : "");
    }
    return "none (the load configuration lies outside the file's sections)";
}

// "YYYY-MM-DD HH:MM:SS" of a count of seconds from 1970-01-01 in the
// proleptic Gregorian calendar (the days-to-civil conversion on 400-year
// eras), so that times before 1970 print on every system.
std::string CalendarText(int64_t seconds, uint32_t fraction100ns) {
    // This is floor division, so negative times land on the day before. For example, -1 gives days
    // -1 and rest 86399, which prints as 1969-12-31 23:59:59.
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t rest = seconds - days * 86400;
    // Moves the epoch to 0000-03-01, so a leap day always comes at the end of a year. A value of 0
    // gives days 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and monthIndex 10,
    // which is 1970-01-01.
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t dayOfEra = days - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // monthIndex 0 is March and 11 is February, so the month is turned back into 1 to 12, and
    // January and February count toward the next year.
    int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    int64_t year = yearOfEra + era * 400 + (month <= 2);
    char text[64];
    snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", (long long)year, (long long)month,
             (long long)day, (long long)(rest / 3600), (long long)(rest / 60 % 60), (long long)(rest % 60));
    std::string out = text;
    // A zero fraction is left out, so whole seconds print without a ".0000000" suffix.
    if (fraction100ns) {
        snprintf(text, sizeof text, ".%07u", unsigned(fraction100ns));
        out += text;
    }
    return out;
}

// The entry's modification time: exact (UTC) from the NTFS or the
// extended-time field of its central header, else the DOS fields (the local
// time of wherever the archive was made).
std::string EntryTime(const Bytes& file, const CentralEntry& e) {
    uint64_t at = e.extraPos, end = uint64_t(e.extraPos) + e.extraLen;
    std::string exact;
    // This walks the extra-field records as tag, size and data, and stops at a record that would
    // run past the extra field.
    while (at + 4 <= end) {
        uint16_t tag = Get16(file, at), size = Get16(file, at + 2);
        if (at + 4 + size > end) break;
        // For the NTFS field, attribute 1 must hold at least 24 bytes, and the first 8 of them are
        // the modification time in 100 ns ticks since 1601. The first valid NTFS field is returned
        // at once, ahead of any extended-time field.
        if (tag == 0x000A && size >= 32 && Get16(file, at + 8) == 1 && Get16(file, at + 10) >= 24) {
            uint64_t ticks = uint64_t(Get32(file, at + 12)) | uint64_t(Get32(file, at + 16)) << 32;
            // Ticks at or above 2^63 would turn negative as int64 and are passed over. Subtracting
            // 11644473600 seconds moves the count from the 1601 epoch to 1970.
            if (ticks < (uint64_t(1) << 63))
                return CalendarText(int64_t(ticks / 10000000) - 11644473600, uint32_t(ticks % 10000000)) + " UTC";
        }
        // Bit 0 of the extended-time flags says a modification time follows as seconds since 1970.
        // It is kept only as a fallback, and a later such field replaces an earlier one.
        if (tag == 0x5455 && size >= 5 && (file[at + 4] & 1))
            exact = CalendarText(int64_t(Get32(file, at + 5)), 0) + " UTC";
        at += 4 + size;
    }
    if (!exact.empty()) return exact;
    // These are the DOS time and date of the central header. The date holds the year since 1980 in
    // 7 bits, the month in 4 and the day in 5. The time holds the hour in 5 bits, the minute in 6
    // and the seconds halved in 5, so a stored 29 prints as 58.
    uint16_t time = Get16(file, e.pos + 12), date = Get16(file, e.pos + 14);
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u local", 1980u + (date >> 9), (date >> 5) & 15u,
             date & 31u, unsigned(time >> 11), (time >> 5) & 63u, (time & 31u) * 2);
    return text;
}

// The entries of the central directory that the end record points at. A
// name with flag bit 11 is UTF-8; any other is handed to Windows' ANSI calls
// as it is and is shown as code page 1252 would show it.
void PrintEntries(const Bytes& file, const Record& r) {
    if (r.flags & FlagSpanned) {
        printf("entries: not listed (the archive spans disks)\n");
        return;
    }
    uint32_t at = r.endRecordOffset;
    // An end record must be present and signed at endRecordOffset before the directory it points
    // at is trusted enough to list.
    if (at == 0 || !Fits(file, at, EndFixed) || Get32(file, at) != SigEnd) {
        printf("entries: not listed (no end record at endRecordOffset)\n");
        return;
    }
    EndRecord end = ParseEndRecord(file, at);
    printf("entries: %u\n", unsigned(end.count));
    uint32_t pos = end.cdOffset;
    for (unsigned i = 0; i < end.count; i++) {
        CentralEntry e;
        // Parsing stops at the first damaged entry, since later positions depend on it.
        if (!ParseCentral(file, pos, end.pos, e)) {
            printf("  (the central directory is damaged at %s)\n", Hex(pos).c_str());
            return;
        }
        Text name;
        // Names that fail their decoder are shown through CP437 instead, which gives every byte a
        // character.
        if (!((e.flags & ZipFlagUtf8) ? DecodeUtf8(e.name, name) : DecodeCp1252(e.name, name)))
            name = DecodeCp437(e.name);
        printf("  %10u  %s  %s\n", unsigned(e.usize), EntryTime(file, e).c_str(), Shown(name).c_str());
        // The next entry starts after this one's name, extra field and comment.
        pos = e.extraPos + e.extraLen + e.commentLen;
    }
}

} // namespace

int PrintInfo(const std::string& path, bool list) {
    Bytes file;
    try {
        file = ReadWholeFile(path, "file");
    } catch (const Refusal& r) {
        fprintf(stderr, "lumbra-sfx: %s\n", r.what());
        return 1;
    }
    int64_t at = FindMarker(file, file.size());
    // The whole record must lie in the file before any field is read at an offset from it.
    if (at < 0 || !Fits(file, at, sizeof(SfxParamRecord))) {
        fprintf(stderr, "lumbra-sfx: %s: not a self-extractor (no %s)\n", path.c_str(),
                at < 0 ? "parameter record" : "complete parameter record");
        return 1;
    }
    Record r;
    r.stubCrc = Get32(file, at + offsetof(SfxParamRecord, stubCrc));
    r.archiveOffset = Get32(file, at + offsetof(SfxParamRecord, archiveOffset));
    r.stringsOffset = Get32(file, at + offsetof(SfxParamRecord, stringsOffset));
    r.endRecordOffset = Get32(file, at + offsetof(SfxParamRecord, endRecordOffset));
    r.totalUncompressed = Get32(file, at + offsetof(SfxParamRecord, totalUncompressed));
    r.flags = Get32(file, at + offsetof(SfxParamRecord, flags));
    r.complete = Get16(file, at + offsetof(SfxParamRecord, complete));
    r.entryPoint = Get32(file, at + offsetof(SfxParamRecord, entryPoint));

    printf("file: %s (%zu bytes)\n", path.c_str(), file.size());
    printf("record: at %s\n", Hex(uint64_t(at)).c_str());
    printf("  stubCrc: %s\n", Hex(r.stubCrc).c_str());
    printf("  archiveOffset: %s\n", Hex(r.archiveOffset).c_str());
    printf("  stringsOffset: %s\n", Hex(r.stringsOffset).c_str());
    printf("  endRecordOffset: %s\n", Hex(r.endRecordOffset).c_str());
    printf("  totalUncompressed: %u\n", r.totalUncompressed);
    printf("  flags: %s (%s)\n", Hex(r.flags).c_str(), FlagNames(r.flags).c_str());
    printf("  complete: %s\n", Hex(r.complete).c_str());
    printf("  entryPoint: %s\n", Hex(r.entryPoint).c_str());

    std::vector<std::string> shown;
    std::string strings = CheckStrings(file, r, shown);
    static const char* const kNames[5] = {"folder", "reserved", "message", "title", "info"};
    bool runs = (r.flags & FlagRunProgram) != 0;
    printf("strings:\n");
    // This prints however many strings CheckStrings collected, which may be fewer than five if the
    // block failed.
    for (size_t i = 0; i < shown.size() && i < 5; i++)
        printf("  %s: %s\n", i == 1 && runs ? "run" : kNames[i], shown[i].c_str());
    if (runs && shown.size() > 1)
        printf("run after unzipping: %s, %s\n", shown[1].c_str(),
               (r.flags & FlagTempFolder)  ? "from a new folder under TEMP, removed when it and its processes end"
               : (r.flags & FlagRunNoWait) ? "not waited for"
                                           : "waited for; its exit code is the self-extractor's");

    // A refusal from ReadPe only replaces the section lines. The checks still run, and
    // CheckEntryPoint does not depend on ReadPe.
    try {
        PeImage pe = ReadPe(file);
        printf("sections:\n");
        for (const PeSection& s : pe.sections)
            printf("  %-8s raw %s size %s virtual %s size %s\n", s.name.c_str(), Hex(s.rawPos).c_str(),
                   Hex(s.rawSize).c_str(), Hex(s.virtualAddress).c_str(), Hex(s.virtualSize).c_str());
        printf("dependent-load flags: %s\n", DependentLoadFlags(file, pe).c_str());
        printf("signature: %s\n", Signature(file, pe, r).c_str());
    } catch (const Refusal& e) {
        printf("sections: none (%s)\n", e.what());
    }

    // All verdicts are computed here, but they are printed after the optional entry list.
    std::pair<const char*, std::string> checks[] = {
        {"crc", CheckCrc(file, r)},
        {"strings", strings},
        {"end record", CheckEndRecord(file, r)},
        {"entry point", CheckEntryPoint(file, r)},
        {"complete", r.complete != 0 ? "pass" : "FAIL (0: an incomplete self-extractor)"},
    };
    if (list) PrintEntries(file, r);

    printf("checks:\n");
    bool ok = true;
    for (const auto& [name, verdict] : checks) {
        printf("  %s: %s\n", name, verdict.c_str());
        // Only a verdict that starts with "FAIL" makes the exit code 1. Verdicts that start with
        // "skipped" count as passing.
        ok &= verdict.compare(0, 4, "FAIL") != 0;
    }
    return ok ? 0 : 1;
}
