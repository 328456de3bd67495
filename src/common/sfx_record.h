// The parameter record that the builder fills in the stub's initialised data,
// its option bits, and the limits of the parameter strings that follow the
// stub image. Shared by the stub and by the builder, so it holds no OS types.
#pragma once
#include <stdint.h>

#pragma pack(push, 1)
struct SfxParamRecord {
    uint8_t marker[8];          // "TKV" 01 "sfx" 02: how the builder and the CRC check find the record
    uint32_t stubCrc;           // CRC-32 of the stub bytes with this field zeroed; 0 = no check
    uint32_t archiveOffset;     // file offset of the archive's first byte; end of the CRC range
    uint32_t stringsOffset;     // file offset of the parameter strings; 0 = none
    uint32_t endRecordOffset;   // file offset of the end-of-central-directory record; 0 = no check
    uint32_t totalUncompressed; // sum of all entries' uncompressed sizes: 100 % of progress
    uint32_t flags;             // Flag* bits below
    uint8_t reserved1[10];      // not read
    uint16_t complete;          // non-zero once the builder finished the file
    uint8_t reserved2[10];      // not read
    uint32_t entryPoint;        // AddressOfEntryPoint as the builder wrote it (offset 54, unaligned)
    uint8_t reserved3[2];       // not read
};
#pragma pack(pop)

static_assert(sizeof(SfxParamRecord) == 60, "the record layout is fixed by the file format");

enum : uint32_t {
    FlagOverwrite = 0x2,             // start with "overwrite without prompting" on
    FlagTitleString = 0x10,          // string #4 is a title
    FlagEncrypted = 0x100,           // the archive holds encrypted entries
    FlagAuto = 0x200,                // start in unattended mode
    FlagCrcAfterHeaders = 0x800,     // the stub CRC starts after the PE headers
    FlagSpanned = 0x1000,            // the archive spans numbered removable disks
    FlagExeParts = 0x8000,           // each disk's part is named .EXE (else .ZIP)
    FlagTitleBar = 0x40000,          // the dialog's title is the title string (or "Setup")
    FlagAskStartup = 0x80000,        // the startup message is a question
    FlagOkCancel = 0x100000,         // ... with OK/Cancel instead of Yes/No
    // A program to run after a complete extraction: string #2, otherwise not
    // read, holds it as `"name" fixed arguments`, the name a file entry.
    FlagRunProgram = 0x200000,
    FlagRunNoWait = 0x400000,        // ... started without waiting for it
    // ... unzipped into a new folder under TEMP, removed once the program
    // and every process it started have ended
    FlagTempFolder = 0x800000,
};

// The record's marker, spelt once for whoever must search for it.
#define SFX_RECORD_MARKER "TKV\x01sfx\x02"

// The parameter strings block: five zero-terminated strings, back to back.
enum : uint32_t {
    ParamStringsMax = 1256, // largest block the stub reads
    ParamFolderMax = 260,   // #1 default folder
    ParamMessageMax = 513,  // #3 startup message (a 514-byte block)
    ParamTitleMax = 64,     // #4 title (a 65-byte block)
    ParamInfoMax = 511,     // #5 "-info" text (a 512-byte block)
    ParamRunMax = 511,      // #2 with FlagRunProgram: the program to run (a 512-byte block)
};

// e_lfanew + this is where the CRC starts with FlagCrcAfterHeaders: the PE
// signature (4), the file header (20) and a 224-byte PE32 optional header.
enum : uint32_t { PeHeadersSize = 248 };

// Name of the section that carries the strings and the archive.
#define SFX_SECTION_NAME "_lumbra_"

// The stub's record; defined in the stub's data (and by host tests).
extern SfxParamRecord sfxRecord;
