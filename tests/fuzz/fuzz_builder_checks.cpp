// Fuzz target: the builder's reading and checking of a user's archive, and
// the rebuilt archive it would embed, over arbitrary bytes. Refusals are the
// expected outcome for most inputs; a crash or a sanitizer report is not.
#include <stddef.h>
#include <stdint.h>

#include "walk_check.h"
#include "zip_checks.h"
#include "zip_rebuild.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, data + size);
    try {
        ZipLayout zip = ReadZip(in);
        ArchivePlan plan = CheckArchive(in, zip, nullptr);
        PlacedArchive placed = PlaceArchive(in, zip, plan, 0x9600);
        // What was checked is what the stub walks: it starts with a local
        // header or, with no entries, the central directory's end.
        if (!placed.bytes.empty() && placed.bytes[0] != 'P')
            __builtin_trap();
        CheckStubWalk(placed);
    } catch (const Refusal&) {
    }
    return 0;
}
