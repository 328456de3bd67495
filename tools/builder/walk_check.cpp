// The last check before the self-extractor is written. The stub never reads
// the central directory: it extracts whatever local headers its walk meets.
// ZIP readers and the user go by the directory. The two must name the same
// entries, or the self-extractor writes files nobody listed (or leaves out
// listed ones). The walk runs over the bytes as they will be embedded, after
// every repair, so it sees what the stub will see.
#include "walk_check.h"

#include "entry_names.h"
#include "zip_reader.h"

namespace {

std::string Who(const LocalEntry& e) {
    return "entry '" + DisplayName(e.name, e.flags & ZipFlagUtf8) + "'";
}

// The local header and the central header of one entry must agree on every
// field the stub acts on (name, encryption, descriptor, method, CRC, sizes).
void CheckSameEntry(const LocalEntry& local, const CentralEntry& central) {
    std::string who = Who(local) + ": its local header and its central directory entry disagree on ";
    Require(local.name == central.name,
            who + "the name ('" + DisplayName(central.name, central.flags & ZipFlagUtf8) + "')");
    uint16_t acted = ZipFlagEncrypted | ZipFlagDescriptor;
    Require((local.flags & acted) == (central.flags & acted), who + "the flags");
    Require(local.method == central.method, who + "the compression method");
    Require(local.crc == central.crc, who + "the CRC");
    Require(local.csize == central.csize && local.usize == central.usize, who + "the sizes");
}

} // namespace

SpanLayout CheckStubWalk(const PlacedArchive& placed) {
    const Bytes& b = placed.bytes;
    SpanLayout walk;
    std::string error;
    assert(placed.hasEnd); // PlaceArchive always writes one
    Require(ReadLayout(b, walk, error),
            "the self-extractor's walk through the archive would stop early (" + error + ")");
    // ReadLayout puts the spanning marker in front; positions in `b` are the
    // walk's less that.
    const size_t shift = walk.archive.size() - b.size();

    EndRecord end = ParseEndRecord(b, placed.endRecord);
    uint32_t cdPos = end.pos - end.cdSize;
    uint32_t base = end.cdOffset - cdPos; // what the directory's offsets count from

    // The walk's records in order: one local header per directory entry, in
    // the directory's order, then the directory's headers, then the end record.
    const std::vector<size_t>& records = walk.recordStarts;
    size_t at = 0;
    uint32_t pos = cdPos;
    for (uint16_t i = 0; i < end.count; i++) {
        CentralEntry c;
        Require(ParseCentral(b, pos, end.pos, c), "the central directory is damaged at offset " + Hex(pos));
        uint32_t localPos = c.localOffset - base;
        LocalEntry met;
        bool isLocal = at < records.size() && ParseLocal(b, uint32_t(records[at] - shift), cdPos, met);
        Require(isLocal, "the self-extractor's walk meets " + std::to_string(at) +
                             " entries; the central directory lists " + std::to_string(end.count));
        if (met.pos != localPos) {
            LocalEntry listed;
            bool known = ParseLocal(b, localPos, cdPos, listed);
            throw Refusal("the self-extractor's walk meets " + Who(met) +
                          " where the central directory lists " +
                          (known ? Who(listed) : std::string("an entry at offset ") + Hex(localPos)) +
                          "; it must list the entries in the order they lie in the archive");
        }
        CheckSameEntry(met, c);
        at++;
        pos = c.extraPos + c.extraLen + c.commentLen;
    }
    Require(at < records.size() && records[at] - shift == cdPos,
            "the self-extractor's walk meets more entries than the " + std::to_string(end.count) +
                " the central directory lists");
    // The directory's own headers, which the walk passes over, and nothing after them.
    size_t headers = 0;
    while (at < records.size() && records[at] - shift < end.pos) {
        at++;
        headers++;
    }
    Require(headers == end.count && at + 1 == records.size() && records[at] - shift == end.pos,
            "the self-extractor's walk through the central directory does not end at its end record");
    return walk;
}
