// The builder's verdict on an archive: everything the stub would trip over,
// and every name that would land outside the destination or under another
// name, is refused here, before the user ships the file. What the stub needs
// repaired (and can be repaired without guessing) is planned for the rebuild.
#pragma once
#include "name_decoding.h"
#include "zip_reader.h"

#include <string>
#include <vector>

struct EntryPlan {
    std::string name;          // the name as the stub will read it: ASCII, or UTF-8 with flag bit 11
    bool utf8 = false;         // the name is not ASCII: flag bit 11 goes into both headers
    bool fillLocal = false;    // write the CRC and sizes into a streamed entry's local header
    bool fixCentral = false;   // the central directory's sizes are wrong: write the true ones
    bool signDescriptor = false; // put the signature in front of a 12-byte data descriptor
};

struct ArchivePlan {
    std::vector<EntryPlan> entries; // parallel to ZipLayout::local
    uint32_t totalUncompressed = 0;
    bool encrypted = false;
    std::vector<std::string> notes; // for the user, printed when the file is made
};

// Refuses (Refusal) or returns the plan. `password` may be null; so may
// `names`, the encoding the user chose for names the archive does not mark.
ArchivePlan CheckArchive(const Bytes& in, const ZipLayout& zip, const std::string* password,
                         const NameEncoding* names = nullptr);
