// The cut rules of a spanned set: where the record walk can carry on to the
// next disk, and where it cannot.
#include "span_plan.h"

#include <algorithm>
#include <cstdio>

namespace {

// CutAllowed measures block boundaries from the start of an entry's data, not from the archive:
// data starting at offset 100 has boundaries at 2148, 4196 and so on, and a cut at 4197 is
// mid-block.
const size_t BlockSize = 2048; // the byte source reads entry data in these blocks

// No bounds check here; every caller checks that the header's fixed part fits before reading its
// fields.
uint32_t Le16(const ByteVector& b, size_t at) {
    return b[at] | b[at + 1] << 8;
}

uint32_t Le32(const ByteVector& b, size_t at) {
    return Le16(b, at) | Le16(b, at + 2) << 16;
}

// Returns false, rather than reading past the end, when fewer than four bytes remain at `at`.
bool HasSignature(const ByteVector& b, size_t at, uint8_t third, uint8_t fourth) {
    return at + 4 <= b.size() && b[at] == 'P' && b[at + 1] == 'K' && b[at + 2] == third && b[at + 3] == fourth;
}

} // namespace

// Leaves `kind` untouched when the text names no kind.
bool ParseCutKind(const std::string& text, CutKind& kind) {
    const std::pair<const char*, CutKind> names[] = {
        {"any", CutKind::Any},
        {"mid-block", CutKind::MidBlock},
        {"block-boundary", CutKind::BlockBoundary},
        {"after-entry", CutKind::AfterEntry},
    };
    for (const auto& name : names)
        if (text == name.first) {
            kind = name.second;
            return true;
        }
    return false;
}

const char* CutKindName(CutKind kind) {
    switch (kind) {
    case CutKind::MidBlock: return "mid-block";
    case CutKind::BlockBoundary: return "block-boundary";
    case CutKind::AfterEntry: return "after-entry";
    default: return "any";
    }
}

bool ReadLayout(const ByteVector& zip, SpanLayout& layout, std::string& error) {
    layout = SpanLayout{};
    // An archive already starting with the spanning marker is kept as it is; otherwise the marker
    // is put in front, so every offset below counts it.
    if (HasSignature(zip, 0, 7, 8)) {
        layout.archive = zip;
    } else {
        layout.archive = {'P', 'K', 7, 8};
        layout.archive.insert(layout.archive.end(), zip.begin(), zip.end());
    }
    const ByteVector& b = layout.archive;
    size_t at = 4;
    // A second marker right after the first is skipped too, so the walk starts at the first real
    // record.
    if (HasSignature(b, at, '0', '0'))
        at += 4;
    auto fail = [&](const std::string& why) {
        error = why + " at offset " + std::to_string(at) + " of the spanned archive";
        return false;
    };
    bool centralSeen = false;
    for (;;) {
        // Each pass notes its offset before the signature is checked, so the end record's start is
        // a record start too.
        layout.recordStarts.push_back(at);
        // Local headers count only before the first central header; a local signature after it
        // fails as "no record signature".
        if (HasSignature(b, at, 3, 4) && !centralSeen) {
            if (at + 30 > b.size())
                return fail("local header cut short");
            uint32_t flags = Le16(b, at + 6);
            uint32_t compressed = Le32(b, at + 18);
            // 30 fixed bytes, then the name (length at 26) and extra field (length at 28): a
            // header at 4 with an 8-byte name and no extra field has data at 42.
            size_t dataStart = at + 30 + Le16(b, at + 26) + Le16(b, at + 28);
            // Bit 0 marks encryption: the 12-byte header sits inside the compressed size, so a
            // size of 112 leaves 100 data bytes after it.
            if (flags & 1) {
                if (compressed < 12)
                    return fail("encrypted entry shorter than its encryption header");
                dataStart += 12;
                compressed -= 12;
            }
            // Bit 3 adds a 16-byte descriptor after the data, which belongs to the entry.
            size_t end = dataStart + compressed + ((flags & 8) ? 16 : 0);
            if (end > b.size())
                return fail("entry runs past the end of the archive");
            layout.data.push_back({dataStart, dataStart + compressed});
            layout.entryEnds.push_back(end);
            at = end;
        } else if (HasSignature(b, at, 1, 2)) {
            if (at + 46 > b.size())
                return fail("central header cut short");
            centralSeen = true;
            // 46 fixed bytes plus the name, extra field and comment lengths at 28, 30 and 32.
            at += 46 + Le16(b, at + 28) + Le16(b, at + 30) + Le16(b, at + 32);
        } else if (HasSignature(b, at, 5, 6)) {
            if (at + 22 > b.size())
                return fail("end record cut short");
            at += 22 + Le16(b, at + 20);
            if (at > b.size())
                return fail("end record comment runs past the end");
            return true;
        } else {
            return fail("no record signature");
        }
        if (at > b.size())
            return fail("record runs past the end of the archive");
    }
}

bool CutAllowed(const SpanLayout& layout, size_t offset, CutKind kind) {
    // A disk must hold at least one byte, and the archive's end is no cut because the last disk
    // simply ends there.
    if (offset == 0 || offset >= layout.archive.size())
        return false;
    bool afterEntry = std::find(layout.entryEnds.begin(), layout.entryEnds.end(), offset) != layout.entryEnds.end();
    bool recordStart =
        std::find(layout.recordStarts.begin(), layout.recordStarts.end(), offset) != layout.recordStarts.end();
    bool inData = false, onBoundary = false;
    // Strictly inside: a cut at the data's first byte is neither in data nor a record start, so
    // even Any refuses it unless an entry ends there.
    for (const auto& data : layout.data)
        if (offset > data.first && offset < data.second) {
            inData = true;
            onBoundary = (offset - data.first) % BlockSize == 0;
        }
    switch (kind) {
    case CutKind::MidBlock: return inData && !onBoundary;
    case CutKind::BlockBoundary: return inData && onBoundary;
    case CutKind::AfterEntry: return afterEntry;
    default: return inData || recordStart || afterEntry;
    }
}

bool PlanCuts(const SpanLayout& layout, size_t diskSize, const std::vector<CutKind>& kinds,
              std::vector<size_t>& cuts, std::string& error) {
    return PlanCuts(layout, diskSize, diskSize, kinds, cuts, error);
}

bool PlanCuts(const SpanLayout& layout, size_t firstDiskSize, size_t diskSize, const std::vector<CutKind>& kinds,
              std::vector<size_t>& cuts, std::string& error) {
    cuts.clear();
    size_t start = 0;
    for (;;) {
        size_t room = cuts.empty() ? firstDiskSize : diskSize;
        // What remains fits on this disk, so it needs no cut.
        if (layout.archive.size() - start <= room) break;
        // The last kind repeats for every later cut; with no kinds, Any is used.
        CutKind kind = kinds.empty() ? CutKind::Any : kinds[std::min(cuts.size(), kinds.size() - 1)];
        size_t cut = start + room;
        // Searching down from the fullest disk, the first allowed offset is the latest one.
        while (cut > start && !CutAllowed(layout, cut, kind))
            cut--;
        if (cut == start) {
            error = "disk " + std::to_string(cuts.size() + 1) + " has no " +
                    (kind == CutKind::Any ? std::string("place to end") : CutKindName(kind) + std::string(" cut")) +
                    " within " + std::to_string(room) + " bytes";
            return false;
        }
        cuts.push_back(cut);
        start = cut;
    }
    return true;
}

std::string DiskLabel(size_t number) {
    char label[32];
    // Disk 7 gives "PKBACK# 007"; numbers above 999 print in full.
    snprintf(label, sizeof label, "PKBACK# %03zu", number);
    return label;
}
