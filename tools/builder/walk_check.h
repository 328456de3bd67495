// The archive as the self-extractor holds it, walked the way the stub walks
// it, and held against its central directory: the walk must meet exactly the
// directory's entries, in its order, and nothing else. A disk set is cut on
// this same walk.
#pragma once
#include "span_plan.h"
#include "zip_rebuild.h"

// The walk of `placed` (span_plan's: from the first local header, sizes from
// each local header, 16 bytes over a data descriptor, each record where the
// one before it ends), in offsets of the spanned archive, whose 4-byte marker
// it puts in front. Refuses (Refusal) when the walk stops early or meets
// anything but the central directory's entries, in order, then the directory
// and the end record.
SpanLayout CheckStubWalk(const PlacedArchive& placed);
