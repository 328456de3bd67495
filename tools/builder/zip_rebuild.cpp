// The archive's bytes for the self-extractor, written record by record. An
// archive that needs no repair comes out byte for byte as it went in, apart
// from the offsets.
#include "zip_rebuild.h"

#include <algorithm>

PlacedArchive PlaceArchive(const Bytes& in, const ZipLayout& zip, const ArchivePlan& plan, uint32_t at) {
    PlacedArchive out;
    Bytes& b = out.bytes;
    std::vector<uint32_t> newPos(zip.local.size());
    for (size_t i = 0; i < zip.local.size(); i++) {
        const LocalEntry& e = zip.local[i];
        const EntryPlan& p = plan.entries[i];
        newPos[i] = uint32_t(b.size());
        size_t header = b.size();
        Append(b, in, e.pos, LocalFixed);
        // A name outside ASCII is UTF-8 now, whatever it was read from, and
        // says so in both headers; the extra fields (times among them) stay.
        if (p.utf8) Put16(b, header + 6, e.flags | ZipFlagUtf8);
        if (p.name != e.name) Put16(b, header + 26, uint16_t(p.name.size()));
        if (p.fillLocal) {
            // The stub takes the CRC and sizes from the local header only.
            Put32(b, header + 14, e.crcIs);
            Put32(b, header + 18, e.csizeIs);
            Put32(b, header + 22, e.usizeIs);
        }
        AppendText(b, p.name);
        Append(b, in, e.extraPos, e.extraLen);
        Append(b, in, e.dataPos, e.csizeIs);
        // The stub passes over exactly 16 bytes after the data of an entry
        // with a descriptor: give the short form its signature.
        if (p.signDescriptor) Append32(b, SigDescriptor);
        Append(b, in, e.dataPos + e.csizeIs, e.descriptorLen);
    }
    uint32_t cdStart = uint32_t(b.size());
    for (const CentralEntry& c : zip.central) {
        const LocalEntry& e = zip.local[c.local];
        const EntryPlan& p = plan.entries[c.local];
        size_t header = b.size();
        Append(b, in, c.pos, CentralFixed);
        if (p.utf8) Put16(b, header + 8, c.flags | ZipFlagUtf8);
        if (p.name != c.name) Put16(b, header + 28, uint16_t(p.name.size()));
        if (p.fixCentral) {
            Put32(b, header + 20, e.csizeIs);
            Put32(b, header + 24, e.usizeIs);
        }
        Put32(b, header + 42, at + newPos[c.local]);
        AppendText(b, p.name);
        Append(b, in, c.extraPos, uint32_t(c.extraLen) + c.commentLen);
    }
    out.endRecord = uint32_t(b.size());
    out.hasEnd = true;
    Append(b, in, zip.end.pos, EndFixed + zip.end.commentLen);
    Put32(b, out.endRecord + 12, out.endRecord - cdStart);
    Put32(b, out.endRecord + 16, at + cdStart);
    Require(uint64_t(at) + b.size() <= 0xFFFFFFFFu, "the self-extractor would be larger than 4 GB");
    out.totalUncompressed = plan.totalUncompressed;
    out.encrypted = plan.encrypted;
    return out;
}

PlacedArchive PlaceRaw(const Bytes& in, uint32_t at) {
    PlacedArchive out;
    out.bytes = in;
    Bytes& b = out.bytes;
    Require(uint64_t(at) + b.size() <= 0xFFFFFFFFu, "the self-extractor would be larger than 4 GB");
    auto move = [&](uint64_t pos) {
        uint32_t v = Get32(b, pos);
        if (v != 0xFFFFFFFF) Put32(b, pos, v + at);
    };
    uint64_t total = 0;
    bool counted = false;
    int64_t endAt = FindEndRecord(in);
    if (endAt >= 0) {
        EndRecord end = ParseEndRecord(in, uint32_t(endAt));
        out.hasEnd = true;
        out.endRecord = end.pos;
        move(end.pos + 16);
        // Walk the central directory from where it lies, as far as it parses.
        uint32_t pos = end.cdSize <= end.pos ? end.pos - end.cdSize : end.cdOffset;
        CentralEntry c;
        for (unsigned n = 0; n < end.count && pos < end.pos && ParseCentral(in, pos, end.pos, c); n++) {
            move(pos + 42);
            total += c.usize;
            counted = true;
            out.encrypted |= (c.flags & ZipFlagEncrypted) != 0;
            pos = c.extraPos + c.extraLen + c.commentLen;
        }
    }
    // Without a readable central directory, count what the stub's walk would meet.
    LocalEntry e;
    uint32_t limit = uint32_t(in.size());
    for (uint64_t pos = 0; !counted && pos < in.size() && ParseLocal(in, uint32_t(pos), limit, e);) {
        out.encrypted |= (e.flags & ZipFlagEncrypted) != 0;
        total += e.usize;
        pos = uint64_t(e.dataPos) + e.csize + ((e.flags & ZipFlagDescriptor) ? uint32_t(DescriptorSigned) : 0u);
        if (pos >= in.size()) break;
    }
    out.totalUncompressed = uint32_t(std::min<uint64_t>(total, 0xFFFFFFFF));
    return out;
}
