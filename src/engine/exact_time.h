// The exact times an entry's extra field may carry, beside the DOS time of
// its local header: whole seconds in UTC, or 100 ns steps.
#pragma once
#include <stdint.h>
#include "platform/platform.h"

// Looks through the `length` bytes of a local extra field. True, with the
// times, when it holds an NTFS field (0x000A) with its attribute 1 (times
// of modification, access and creation), or else an extended-time field
// (0x5455) with its modification time (Unix seconds, UTC), which then
// stands for all three. A field that runs past the end, or whose data is
// too short for what it says it holds, is passed over.
bool FindExactTimes(const uint8_t* extra, uint32_t length, FileTimes* times);
