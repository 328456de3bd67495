// The ZIP structure, read from the end (end record, central directory) and
// from the front (the local headers, walked the way the stub walks them).
#include "zip_reader.h"

#include "entry_names.h"

#include <map>

namespace {

std::string Who(const std::string& raw, uint16_t flags) {
    return "entry '" + DisplayName(raw, flags & ZipFlagUtf8) + "'";
}

// Readers find the end record by looking backwards from the end of the file,
// and do not all stop at the same one when there are several: some take the
// last signature, some the one whose comment ends the file. The archive is
// unambiguous only when `end` is the one end record any of them can find.
void CheckSoleEndRecord(const Bytes& in, const EndRecord& end) {
    for (uint64_t pos = end.pos + 1; pos + 4 <= in.size(); pos++)
        Require(Get32(in, pos) != SigEnd,
                std::string("another end-of-central-directory record lies ") +
                    (pos < end.endPos ? "in the archive comment" : "after the archive") + " (at offset " + Hex(pos) +
                    "); ZIP readers disagree on which archive the file holds");
    uint64_t lowest = end.pos > EndFixed + 0xFFFFu ? end.pos - EndFixed - 0xFFFF : 0;
    for (uint64_t pos = lowest; pos + EndFixed <= end.pos; pos++) {
        if (Get32(in, pos) != SigEnd) continue;
        uint64_t commentEnd = pos + EndFixed + Get16(in, pos + 20);
        Require(!(commentEnd >= uint64_t(end.pos) + EndFixed && commentEnd <= in.size()),
                "the end-of-central-directory record at offset " + Hex(end.pos) +
                    " lies in the comment of another one (at offset " + Hex(pos) +
                    "): an archive inside an archive comment, which ZIP readers take for different archives");
    }
}

// A ZIP record that a reader would take for one: a local header with a known
// method whose name and data fit in front of `limit`, a central header whose
// names fit, or an end record. A bare signature (a marker, or the bytes
// "PK" 03 04 in a program's data) is not one.
int64_t FindRecordInFront(const Bytes& in, uint32_t limit) {
    for (uint32_t pos = 0; uint64_t(pos) + 4 <= limit; pos++) {
        uint32_t sig = Get32(in, pos);
        if (sig == SigLocal) {
            LocalEntry e;
            if (ParseLocal(in, pos, limit, e) && (e.method == 0 || e.method == 8) &&
                uint64_t(e.dataPos) + e.csize <= limit)
                return pos;
        } else if (sig == SigCentral) {
            CentralEntry e;
            if (ParseCentral(in, pos, limit, e)) return pos;
        } else if (sig == SigEnd) {
            if (uint64_t(pos) + EndFixed <= limit) return pos;
        }
    }
    return -1;
}

const char* RecordName(const Bytes& in, uint32_t pos) {
    switch (Get32(in, pos)) {
    case SigLocal: return "a local header";
    case SigCentral: return "a central directory header";
    default: return "an end-of-central-directory record";
    }
}

} // namespace

int64_t FindEndRecord(const Bytes& in) {
    if (in.size() < EndFixed) return -1;
    int64_t loose = -1;
    uint64_t lowest = in.size() > EndFixed + 0xFFFFu ? in.size() - EndFixed - 0xFFFF : 0;
    for (uint64_t pos = in.size() - EndFixed + 1; pos-- > lowest;) {
        if (Get32(in, pos) != SigEnd) continue;
        uint64_t end = pos + EndFixed + Get16(in, pos + 20);
        if (end == in.size()) return int64_t(pos);
        if (end < in.size() && loose < 0) loose = int64_t(pos);
    }
    return loose;
}

EndRecord ParseEndRecord(const Bytes& in, uint32_t pos) {
    assert(Fits(in, pos, EndFixed));
    EndRecord r;
    r.pos = pos;
    r.disk = Get16(in, pos + 4);
    r.cdDisk = Get16(in, pos + 6);
    r.countHere = Get16(in, pos + 8);
    r.count = Get16(in, pos + 10);
    r.cdSize = Get32(in, pos + 12);
    r.cdOffset = Get32(in, pos + 16);
    r.commentLen = Get16(in, pos + 20);
    r.endPos = pos + EndFixed + r.commentLen;
    return r;
}

bool ParseCentral(const Bytes& in, uint32_t pos, uint32_t limit, CentralEntry& e) {
    if (uint64_t(pos) + CentralFixed > limit || !Fits(in, pos, CentralFixed) || Get32(in, pos) != SigCentral)
        return false;
    uint16_t nameLen = Get16(in, pos + 28);
    e.extraLen = Get16(in, pos + 30);
    e.commentLen = Get16(in, pos + 32);
    if (uint64_t(pos) + CentralFixed + nameLen + e.extraLen + e.commentLen > limit) return false;
    e.pos = pos;
    e.madeBy = Get16(in, pos + 4);
    e.flags = Get16(in, pos + 8);
    e.method = Get16(in, pos + 10);
    e.crc = Get32(in, pos + 16);
    e.csize = Get32(in, pos + 20);
    e.usize = Get32(in, pos + 24);
    e.diskStart = Get16(in, pos + 34);
    e.localOffset = Get32(in, pos + 42);
    e.name.assign(in.begin() + pos + CentralFixed, in.begin() + pos + CentralFixed + nameLen);
    e.extraPos = pos + CentralFixed + nameLen;
    return true;
}

bool ParseLocal(const Bytes& in, uint32_t pos, uint32_t limit, LocalEntry& e) {
    if (uint64_t(pos) + LocalFixed > limit || !Fits(in, pos, LocalFixed) || Get32(in, pos) != SigLocal) return false;
    uint16_t nameLen = Get16(in, pos + 26);
    e.extraLen = Get16(in, pos + 28);
    if (uint64_t(pos) + LocalFixed + nameLen + e.extraLen > limit) return false;
    e.pos = pos;
    e.flags = Get16(in, pos + 6);
    e.method = Get16(in, pos + 8);
    e.time = Get16(in, pos + 10);
    e.crc = Get32(in, pos + 14);
    e.csize = Get32(in, pos + 18);
    e.usize = Get32(in, pos + 22);
    e.name.assign(in.begin() + pos + LocalFixed, in.begin() + pos + LocalFixed + nameLen);
    e.extraPos = pos + LocalFixed + nameLen;
    e.dataPos = e.extraPos + e.extraLen;
    return true;
}

ZipLayout ReadZip(const Bytes& in) {
    const std::string zip64 = "it is a ZIP64 archive, which the self-extractor cannot read";
    Require(in.size() <= 0xFFFFFFFFu, "the archive is larger than 4 GB");
    int64_t endAt = FindEndRecord(in);
    Require(endAt >= 0, "not a ZIP archive, or cut short: it has no end-of-central-directory record");
    ZipLayout zip;
    EndRecord& end = zip.end;
    end = ParseEndRecord(in, uint32_t(endAt));
    zip.trailing = uint32_t(in.size() - end.endPos);

    CheckSoleEndRecord(in, end);

    // Without a ZIP64 locator in front of it, the end record's fields mean
    // what they say: 0xFFFF entries is a count (checked against the central
    // directory below), but no archive the stub can read is 4 GB long.
    Require(!(end.pos >= 20 && Get32(in, end.pos - 20) == SigZip64Locator), zip64);
    Require(end.cdSize != 0xFFFFFFFF && end.cdOffset != 0xFFFFFFFF && end.disk != 0xFFFF && end.cdDisk != 0xFFFF,
            zip64);
    Require(end.disk == 0 && end.cdDisk == 0, "the archive spans several disks");
    Require(end.countHere == end.count, "the end record's two entry counts disagree (" +
                                            std::to_string(end.countHere) + " and " + std::to_string(end.count) + ")");

    // The central directory ends where the end record starts; the difference
    // between where it lies and where the end record says it lies is the
    // length of whatever stands in front of an archive whose offsets count
    // from its own start.
    Require(end.cdSize <= end.pos, "the end record gives a central directory larger than the archive");
    zip.cdPos = end.pos - end.cdSize;
    Require(end.cdOffset <= zip.cdPos,
            "the end record's central-directory offset (" + Hex(end.cdOffset) +
                ") does not point at the central directory (which lies at " + Hex(zip.cdPos) + ")");
    uint32_t base = zip.cdPos - end.cdOffset;

    for (uint32_t pos = zip.cdPos; pos < end.pos;) {
        CentralEntry e;
        Require(ParseCentral(in, pos, end.pos, e), "the central directory is damaged at offset " + Hex(pos));
        // A ZIP64 extra field matters only when a field it stands for is
        // saturated; writers that add one to every entry leave the real
        // values in the header, and those are what the stub reads.
        Require(e.csize != 0xFFFFFFFF && e.usize != 0xFFFFFFFF && e.localOffset != 0xFFFFFFFF &&
                    e.diskStart != 0xFFFF,
                zip64);
        Require(e.diskStart == 0, "the archive spans several disks");
        Require(uint64_t(e.localOffset) + base < zip.cdPos,
                Who(e.name, e.flags) + ": its local header offset points outside the entries");
        e.localPos = e.localOffset + base;
        zip.central.push_back(e);
        pos = e.extraPos + e.extraLen + e.commentLen;
    }
    Require(end.count != 0xFFFF || zip.central.size() == 0xFFFF, zip64);
    Require(zip.central.size() == end.count, "the end record counts " + std::to_string(end.count) +
                                                 " entries, the central directory holds " +
                                                 std::to_string(zip.central.size()));

    std::map<uint32_t, size_t> byPos;
    for (size_t i = 0; i < zip.central.size(); i++) {
        const CentralEntry& e = zip.central[i];
        auto [at, fresh] = byPos.emplace(e.localPos, i);
        Require(fresh, "overlapping entries: " + Who(e.name, e.flags) + " and " +
                           Who(zip.central[at->second].name, zip.central[at->second].flags) +
                           " point at the same local header");
    }
    zip.start = byPos.empty() ? zip.cdPos : byPos.begin()->first;
    // What lies in front is left out of the self-extractor: fine for a
    // program or other data, never for ZIP records, which are some other
    // archive's (or this one's) entries that the user would lose.
    int64_t record = FindRecordInFront(in, zip.start);
    if (record >= 0)
        throw Refusal("the " + std::to_string(zip.start) + " bytes in front of the first entry hold ZIP records (" +
                      RecordName(in, uint32_t(record)) + " at offset " + Hex(uint64_t(record)) +
                      ") that would be left out: another archive, or this one's entries that its central "
                      "directory does not list");

    // The walk: record after record, no gaps, up to the central directory.
    std::vector<bool> seen(zip.central.size());
    for (uint32_t pos = zip.start; pos < zip.cdPos;) {
        auto at = byPos.find(pos);
        Require(Fits(in, pos, 4) && Get32(in, pos) == SigLocal,
                "the bytes at offset " + Hex(pos) + " are not a local header; the self-extractor would stop there");
        Require(at != byPos.end(), "the local header at offset " + Hex(pos) +
                                       " is not in the central directory (overlapping or hidden entries)");
        CentralEntry& c = zip.central[at->second];
        LocalEntry e;
        Require(ParseLocal(in, pos, zip.cdPos, e), Who(c.name, c.flags) + ": its local header is cut short");
        std::string who = Who(e.name, e.flags);
        Require(e.csize != 0xFFFFFFFF && e.usize != 0xFFFFFFFF, zip64);
        e.central = at->second;
        c.local = zip.local.size();
        seen[at->second] = true;

        bool descriptor = e.flags & ZipFlagDescriptor;
        // A streaming writer leaves the fields it did not know yet at zero
        // (all three, or only the CRC and compressed size when it knew the
        // input's size): those come from the central directory, and the
        // descriptor below must agree.
        e.streamed = descriptor && (e.crc == 0 || e.csize == 0 || e.usize == 0);
        e.crcIs = e.streamed && e.crc == 0 ? c.crc : e.crc;
        e.csizeIs = e.streamed && e.csize == 0 ? c.csize : e.csize;
        e.usizeIs = e.streamed && e.usize == 0 ? c.usize : e.usize;
        Require(uint64_t(e.dataPos) + e.csizeIs <= zip.cdPos,
                who + ": its data runs past the start of the central directory");
        uint32_t after = e.dataPos + e.csizeIs;
        e.endPos = after;
        if (descriptor) {
            auto matches = [&](uint64_t at) {
                return Get32(in, at) == e.crcIs && Get32(in, at + 4) == e.csizeIs && Get32(in, at + 8) == e.usizeIs;
            };
            if (uint64_t(after) + DescriptorSigned <= zip.cdPos && Get32(in, after) == SigDescriptor &&
                matches(after + 4))
                e.descriptorLen = DescriptorSigned;
            else if (uint64_t(after) + DescriptorBare <= zip.cdPos && matches(after))
                e.descriptorLen = DescriptorBare;
            Require(e.descriptorLen != 0, who + ": its data descriptor is missing or disagrees with its headers");
            e.endPos += e.descriptorLen;
        }
        zip.local.push_back(e);
        pos = e.endPos;
    }
    for (size_t i = 0; i < seen.size(); i++)
        Require(seen[i], "overlapping entries: " + Who(zip.central[i].name, zip.central[i].flags) +
                             " points into the data of another entry");
    return zip;
}
