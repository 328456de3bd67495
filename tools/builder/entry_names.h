// What an entry's name becomes on the user's disk. The builder reads every
// name as Unicode text, writes a name outside ASCII as UTF-8 (flag bit 11),
// and refuses what Windows cannot hold inside the destination folder: the
// same rules the stub applies when it meets the name (tests/data/name_rules.tsv
// holds the cases both sides are tested on).
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <vector>

// Unicode text, one code point per element.
using Text = std::u32string;

// The longest name the ZIP headers' 16-bit length field can give, in bytes
// of the name as the builder stores it (UTF-8 outside ASCII). The stub
// reads every such name; what Windows cannot hold is judged on its text.
constexpr size_t kEntryNameMax = 65535;

// The longest name, in UTF-16 units, that fits under every destination
// folder. A Windows path holds at most 32,767 units (the wide calls' long
// form); the name shares them with that form's prefix (\\?\UNC\, at most
// 8), the longest destination folder the self-extractor takes (260 characters)
// and the separator in between. A longer name would fit under short folders
// only, and the stub would refuse it under the others.
constexpr size_t kWindowsPathMax = 32767;
constexpr size_t kEntryNameUnitsMax = kWindowsPathMax - 8 - 260 - 1; // 32,498

// Strict UTF-8: false for an overlong form, a surrogate, a value above
// U+10FFFF, or a byte that belongs to no UTF-8 sequence.
bool DecodeUtf8(const std::string& bytes, Text& out);
std::string EncodeUtf8(const Text& text);
// Code page 437, the ZIP format's own for names without flag bit 11.
Text DecodeCp437(const std::string& bytes);
// Code page 1252; false for the five bytes it leaves undefined.
bool DecodeCp1252(const std::string& bytes, Text& out);
bool IsAscii(const std::string& bytes);

// A text for messages and listings: UTF-8, control characters as \xNN.
std::string Shown(const Text& text);
// An entry's name for messages before its encoding is settled: as UTF-8 when
// it says so and is, otherwise as code page 437.
std::string DisplayName(const std::string& raw, bool utf8);

// A command-line text (UTF-8) in code page 1252 for the parameter strings;
// false with `why` when it is not valid UTF-8 or a character has no place there.
bool TextTo1252(const std::string& utf8, std::string& out, std::string& why);

// Why a name cannot be written, most serious first; these are the kinds the
// stub's messages tell apart.
enum class NameFault {
    None,
    Outside,  // it leads outside the destination: "..", a drive or stream colon, a NUL
    Reserved, // Windows would open a device, give the file another name, or cannot hold a character
    TooLong,  // a path component over 255 UTF-16 units, or the name over kEntryNameUnitsMax
    Unusable, // it names nothing, or has an empty or "." component: the stub keeps such a
              // name inside the destination, but the builder writes none
};

struct NameCheck {
    NameFault fault = NameFault::None;
    std::string why; // for the user; empty with NameFault::None
};

// The Windows rules for one entry name, given as text: separators are slash
// and backslash, one leading separator is dropped (as the stub drops it), a
// trailing one marks a folder. The most serious fault is reported.
NameCheck CheckEntryName(const Text& name);

// Each character of the Basic Multilingual Plane through Windows' upper-case
// table (generated: windows_upper_case.inc); others stay as they are.
char32_t WindowsUpperCase(char32_t c);

// The path components of a name as Windows finds them: split at either
// separator, one leading separator dropped, a folder's trailing one dropped,
// each component upper-cased as Windows compares names.
std::vector<std::string> WindowsPathKeys(const Text& name);

// The files and folders that the names call for, compared as Windows compares
// names, to find a path that must be both.
class NameTree {
  public:
    // Empty, or the shown name of an earlier entry that `name` collides with.
    std::string Add(const Text& name, const std::string& shown);

  private:
    std::map<std::string, std::string> files_, folders_;
};
