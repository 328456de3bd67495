// Lays the archive out as it will sit in the self-extractor: from its first
// local header, offsets counted from the start of the file, and the repairs
// the checks planned, so the stub can walk it and ZIP readers can still list it.
#pragma once
#include "zip_checks.h"

struct PlacedArchive {
    Bytes bytes;
    uint32_t endRecord = 0;        // offset of the end record inside `bytes`; 0 with `hasEnd` false
    bool hasEnd = false;
    uint32_t totalUncompressed = 0;
    bool encrypted = false;
};

// The checked archive, to be placed at file offset `at`.
PlacedArchive PlaceArchive(const Bytes& in, const ZipLayout& zip, const ArchivePlan& plan, uint32_t at);

// The input as it is (for tests of damaged archives): every byte kept, and the
// offsets that can be found moved by `at`; sums and flags as far as known.
PlacedArchive PlaceRaw(const Bytes& in, uint32_t at);
