// The image's load configuration, kept for one field: the dependent-load
// flags. Set to "system folder only", they make Windows 10 and later look
// for the DLLs that the image's imports pull in, before any of our code
// runs, in the system folder alone, never beside the self-extractor. (From
// our first instruction on, start-up restricts later loads itself.)
//
// GNU ld 2.40 keeps this object under its reserved name but leaves the
// header's load-configuration entry empty; fill_load_config.py points that
// entry at it after the link.
#include <stdint.h>

namespace {

// The 32-bit layout up to the security cookie: 64 bytes, the size that
// every system which reads the directory accepts for 32-bit images.
struct __attribute__((packed)) LoadConfig32 {
    uint32_t size;                  // bytes of this structure that are present
    uint32_t timeDateStamp;
    uint16_t majorVersion;
    uint16_t minorVersion;
    uint32_t globalFlagsClear;
    uint32_t globalFlagsSet;
    uint32_t criticalSectionDefaultTimeout;
    uint32_t deCommitFreeBlockThreshold;
    uint32_t deCommitTotalFreeThreshold;
    uint32_t lockPrefixTable;
    uint32_t maximumAllocationSize;
    uint32_t virtualMemoryThreshold;
    uint32_t processHeapFlags;
    uint32_t processAffinityMask;
    uint16_t csdVersion;
    uint16_t dependentLoadFlags;    // LOAD_LIBRARY_SEARCH_* bits for the loader's own loads
    uint32_t editList;
    uint32_t securityCookie;        // none: the stub has no stack cookies
};
static_assert(sizeof(LoadConfig32) == 64, "the directory's size");

enum : uint16_t { LoadLibrarySearchSystem32 = 0x800 };

} // namespace

extern "C" __attribute__((used)) const LoadConfig32 _load_config_used = {
    sizeof(LoadConfig32), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, LoadLibrarySearchSystem32, 0, 0,
};
