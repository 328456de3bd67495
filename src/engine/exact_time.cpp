// Exact file times from a local extra field. The DOS time of the header is
// local time in two-second steps from 1980 on, so a file extracted in another
// time zone, or stamped at an odd second or before 1980, would come out with
// another time than it was packed with; the NTFS and extended-time fields
// say the time itself.
#include "engine/exact_time.h"

#include "engine/engine_state.h"

static_assert(sizeof(FileTimes) == 24, "FileTimes is the NTFS field's three times");

namespace {

enum : uint32_t {
    NtfsField = 0x000A,         // NTFS: 4 reserved bytes, then tagged attributes
    NtfsTimesTag = 1,           // ... attribute 1: three FILETIMEs
    NtfsTimesSize = 24,
    NtfsReserved = 4,
    ExtendedTimeField = 0x5455, // extended time: a flags byte, then the times it flags
    ExtendedHasModified = 1,    // ... bit 0: the modification time comes first
    FieldHeader = 4,            // id and size, both 16 bits
};

// 1 January 1970 in FILETIME, and the steps in a second.
const uint64_t unixEpoch = 116444736000000000ull;
const uint32_t stepsPerSecond = 10000000;

// The times of attribute 1 in an NTFS field's data, when it is there whole.
bool FindNtfsTimes(const uint8_t* data, uint32_t size, FileTimes* times) {
    for (uint32_t at = NtfsReserved; at <= size && size - at >= FieldHeader;) {
        uint32_t tag = ReadLe16(data + at), tagSize = ReadLe16(data + at + 2);
        at += FieldHeader;
        if (tagSize > size - at)
            return false;
        if (tag == NtfsTimesTag && tagSize == NtfsTimesSize) {
            // Modification, access and creation time: FileTimes' order, and
            // little-endian like every machine the engine runs on.
            __builtin_memcpy(times, data + at, NtfsTimesSize);
            return true;
        }
        at += tagSize;
    }
    return false;
}

} // namespace

bool FindExactTimes(const uint8_t* extra, uint32_t length, FileTimes* times) {
    bool found = false;
    for (uint32_t at = 0; length - at >= FieldHeader;) {
        uint32_t id = ReadLe16(extra + at), size = ReadLe16(extra + at + 2);
        const uint8_t* data = extra + at + FieldHeader;
        at += FieldHeader;
        if (size > length - at)
            break; // runs past the end: neither it nor anything after it is whole
        at += size;
        if (id == NtfsField && FindNtfsTimes(data, size, times))
            return true; // the finest there is
        if (id == ExtendedTimeField && !found && size >= 5 && (data[0] & ExtendedHasModified)) {
            // Seconds as a signed 32-bit count, as Unix kept them.
            int32_t seconds = static_cast<int32_t>(ReadLe32(data + 1));
            times->written = unixEpoch + static_cast<uint64_t>(static_cast<int64_t>(seconds) * stepsPerSecond);
            times->accessed = times->created = times->written;
            found = true;
        }
    }
    return found;
}
