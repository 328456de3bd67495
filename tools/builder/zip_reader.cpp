// The ZIP structure, read from the end (end record, central directory) and
// from the front (the local headers, walked the way the stub walks them).
#include "zip_reader.h"

#include "entry_names.h"

#include <map>

namespace {

std::string Who(const std::string& raw, uint16_t flags) {
    return "entry '" + DisplayName(raw, flags & ZipFlagUtf8) + "'";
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

bool HasZip64Extra(const Bytes& in, uint32_t pos, uint16_t len) {
    uint64_t at = pos, end = uint64_t(pos) + len;
    while (at + 4 <= end) {
        if (Get16(in, at) == 0x0001) return true;
        at += 4 + Get16(in, at + 2);
    }
    return false;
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

    Require(!(end.pos >= 20 && Get32(in, end.pos - 20) == SigZip64Locator), zip64);
    Require(end.count != 0xFFFF && end.countHere != 0xFFFF && end.cdSize != 0xFFFFFFFF &&
                end.cdOffset != 0xFFFFFFFF && end.disk != 0xFFFF && end.cdDisk != 0xFFFF,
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
        Require(e.csize != 0xFFFFFFFF && e.usize != 0xFFFFFFFF && e.localOffset != 0xFFFFFFFF &&
                    e.diskStart != 0xFFFF && !HasZip64Extra(in, e.extraPos, e.extraLen),
                zip64);
        Require(e.diskStart == 0, "the archive spans several disks");
        Require(uint64_t(e.localOffset) + base < zip.cdPos,
                Who(e.name, e.flags) + ": its local header offset points outside the entries");
        e.localPos = e.localOffset + base;
        zip.central.push_back(e);
        pos = e.extraPos + e.extraLen + e.commentLen;
    }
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
        Require(e.csize != 0xFFFFFFFF && e.usize != 0xFFFFFFFF && !HasZip64Extra(in, e.extraPos, e.extraLen),
                zip64);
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
