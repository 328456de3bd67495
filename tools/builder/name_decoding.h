// How the builder reads the names in a user's archive: what the archive says
// of a name's encoding wins (flag bit 11, an Info-ZIP Unicode path field);
// for the rest, the code page the user names (--name-encoding), or else a
// guess: UTF-8 from a Unix archiver when the bytes are UTF-8, else code page
// 437, the ZIP format's own.
#pragma once
#include "bytes.h"
#include "entry_names.h"

#include <string>

// A name encoding the user chooses: "utf-8", or a Windows code page by its
// number ("437", "866", "932"; "cp866" too).
class NameEncoding {
  public:
    // False with `why` when the text names no encoding the system has.
    bool Choose(const std::string& name, std::string& why);
    // Strict: false when the bytes are not text of this encoding.
    bool Decode(const std::string& raw, Text& out) const;
    std::string Label() const;

  private:
    bool utf8_ = false;
    unsigned number_ = 437;
};

// Where an entry's name and its encoding come from: the header's name bytes,
// flags and (from the central header) the version-made-by field, and the
// extra field that follows the name in the same header.
struct NameSource {
    std::string raw;
    uint16_t flags = 0;
    uint16_t madeBy = 0;
    const Bytes* in = nullptr;
    uint32_t extraPos = 0;
    uint16_t extraLen = 0;
};

// The name's text; false with `why` when the bytes are not text of the
// encoding they are read in. `chosen` may be null.
bool ReadEntryName(const NameSource& source, const NameEncoding* chosen, Text& out, std::string& why);
