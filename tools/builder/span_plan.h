// Where a ZIP archive may be cut into the parts of a spanned disk set so that
// the stub's record walk can read it: a record the walk reads whole (local
// header with name, extra field and encryption header, data descriptor,
// central header, end record) never straddles two disks; entry data may.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

typedef std::vector<uint8_t> ByteVector;

// Kinds of cut, as the tests of disk changes need them.
enum class CutKind {
    Any,           // anywhere the walk allows
    MidBlock,      // inside an entry's data, not on a 2048-byte block boundary
    BlockBoundary, // inside an entry's data, exactly on a block boundary
    AfterEntry,    // exactly after an entry (its descriptor included)
};

bool ParseCutKind(const std::string& text, CutKind& kind);
const char* CutKindName(CutKind kind);

// The archive as the walk sees it, in offsets of the spanned archive (which
// starts with the 4-byte spanning marker).
struct SpanLayout {
    ByteVector archive;                              // marker first
    std::vector<std::pair<size_t, size_t>> data;     // entry data, after any encryption header
    std::vector<size_t> recordStarts;                // every record's first byte
    std::vector<size_t> entryEnds;                   // after each entry's data and descriptor
};

// Reads the records of `zip` front to back, as the walk does (sizes from
// the local headers, 16-byte descriptors), and puts the spanning marker in
// front unless it is there. False with a reason when the walk could not
// read the archive.
bool ReadLayout(const ByteVector& zip, SpanLayout& layout, std::string& error);

// Whether the walk reads a set correctly when a disk ends at `offset`, and
// whether that cut is of `kind`.
bool CutAllowed(const SpanLayout& layout, size_t offset, CutKind kind);

// Cut offsets for disks of `diskSize` archive bytes: each disk ends at the
// last cut of its kind within its size (kinds[i] for the i-th cut, the last
// kind repeating). False with a reason when a disk has no such place.
bool PlanCuts(const SpanLayout& layout, size_t diskSize, const std::vector<CutKind>& kinds,
              std::vector<size_t>& cuts, std::string& error);
// The same with room for only `firstDiskSize` archive bytes on disk 1 (which
// also holds the self-extractor in front of them).
bool PlanCuts(const SpanLayout& layout, size_t firstDiskSize, size_t diskSize, const std::vector<CutKind>& kinds,
              std::vector<size_t>& cuts, std::string& error);

// The volume label of disk `number` (1 for the first), as the stub reads it.
std::string DiskLabel(size_t number);
