// Entry names: decoding, the Windows naming rules that keep every file the
// stub writes inside the destination folder and named as the archive names
// it, and the comparison of names as Windows makes it.
#include "entry_names.h"
#include "common/name_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// Code page 437, bytes 0x80 to 0xFF, as Unicode (taken from Python's cp437 codec).
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Code page 1252, bytes 0x80 to 0x9F, as Unicode; 0 where the code page has
// no character (the rest of 0xA0 to 0xFF is Latin-1 itself).
const uint16_t kCp1252Gap[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// (character, upper case) pairs, sorted by character.
struct UpperPair {
    // Both values fit 16 bits because only Basic Multilingual Plane characters are mapped;
    // WindowsUpperCase returns anything at or above 0x10000 unchanged before it searches.
    uint16_t from, to;
};
// The order by `from` is needed: WindowsUpperCase finds a character by binary search, so a pair
// out of order would be missed.
const UpperPair kWindowsUpper[] = {
#include "windows_upper_case.inc"
};

// Picks one to four UTF-8 bytes by the code point's range; for example U+00E9 is below 0x800, so
// it becomes 0xC3 0xA9 (0xC0|0x03, then 0x80|0x29).
void PutUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Either slash splits a path, as on Windows; Components, CheckEntryName and NameTree::Add all use
// this one test.
bool IsSeparator(char32_t c) { return c == '/' || c == '\\'; }

// Units of the text in UTF-16, the measure of Windows' limits.
size_t Utf16Length(const Text& text) {
    size_t n = 0;
    // A code point at or above 0x10000 takes a surrogate pair, so U+1F600 counts 2 while U+00E9
    // counts 1.
    for (char32_t c : text) n += c >= 0x10000 ? 2 : 1;
    return n;
}

// The path without one leading separator and without the trailing separator
// of a folder entry, split into its components.
std::vector<Text> Components(const Text& name) {
    Text s = name;
    if (!s.empty() && IsSeparator(s[0])) s.erase(0, 1);
    if (!s.empty() && IsSeparator(s.back())) s.pop_back();
    // Starting with one empty part means a name without separators gives one component. Two
    // separators in a row give an empty component, which CheckEntryName reports as Unusable:
    // "/a//b/" becomes "a//b" and then "a", "", "b".
    std::vector<Text> parts(1);
    for (char32_t c : s) {
        if (IsSeparator(c)) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

// The device a component names (Windows keeps these names in any folder and
// with any extension, and after blanks: "con .txt" is CON), or an empty text.
// Only ASCII letters spell a device; the digit may be a superscript one, two
// or three, which Windows takes as well.
std::string DeviceName(const Text& component) {
    // Only the text before the first dot counts, and with no dot find gives npos so substr keeps
    // the whole component; "con .txt" gives "con ", whose blank the next line drops.
    Text base = component.substr(0, component.find(U'.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    std::string up;
    for (char32_t c : base) {
        if (c >= 'a' && c <= 'z') c -= 0x20;
        PutUtf8(up, c);
    }
    static const char* const kFixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* name : kFixed)
        if (up == name) return up;
    // The size is checked on `base` in code points, not on `up` in bytes: "COM²" is four
    // characters though `up` holds five bytes, the superscript two taking two in UTF-8.
    if (base.size() == 4 && (up.compare(0, 3, "COM") == 0 || up.compare(0, 3, "LPT") == 0)) {
        char32_t d = base[3];
        if ((d >= '1' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3) return up;
    }
    return "";
}

} // namespace

bool DecodeUtf8(const std::string& s, Text& out) {
    // Character by character as the stub decodes a flagged name, so both
    // sides refuse the same bytes. The stub also refuses a NUL byte there;
    // here it stays a character, which the name rules then refuse.
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    out.clear();
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0, length = 1;
        // A NUL byte bypasses the decoder and becomes one character of value 0, since cp and
        // length already hold 0 and 1.
        if (bytes[i] != 0) {
            // At most four bytes are offered, the longest UTF-8 sequence, and fewer near the end,
            // so the decoder is never handed bytes past the string; a length of 0 refuses the
            // whole text.
            uint32_t left = uint32_t(std::min<size_t>(s.size() - i, 4));
            length = DecodeUtf8(bytes + i, left, &cp);
            if (length == 0) return false;
        }
        out += char32_t(cp);
        i += length;
    }
    return true;
}

std::string EncodeUtf8(const Text& text) {
    std::string out;
    for (char32_t c : text) PutUtf8(out, c);
    return out;
}

// Every byte maps to some character, so this decoding cannot fail: 0x80 indexes the table at 0,
// and 0x82 gives U+00E9.
Text DecodeCp437(const std::string& s) {
    Text out;
    for (char ch : s) {
        uint8_t c = uint8_t(ch);
        out += c < 0x80 ? char32_t(c) : char32_t(kCp437High[c - 0x80]);
    }
    return out;
}

// Only 0x80 to 0x9F go through the table (0x80 gives U+20AC); a 0 entry such as 0x81 fails the
// whole text, leaving `out` partly filled.
bool DecodeCp1252(const std::string& s, Text& out) {
    out.clear();
    for (char ch : s) {
        uint8_t c = uint8_t(ch);
        char32_t cp = c;
        if (c >= 0x80 && c < 0xA0) {
            cp = kCp1252Gap[c - 0x80];
            if (cp == 0) return false;
        }
        out += cp;
    }
    return true;
}

bool IsAscii(const std::string& s) {
    for (char c : s)
        if (uint8_t(c) >= 0x80) return false;
    return true;
}

// Only C0 controls and DEL are escaped, so a tab becomes \x09; everything from 0x80 up, C1
// controls included, goes out as UTF-8.
std::string Shown(const Text& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x20 || c == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02X", unsigned(c));
            out += esc;
        } else {
            PutUtf8(out, c);
        }
    }
    return out;
}

std::string DisplayName(const std::string& raw, bool utf8) {
    Text text;
    // A flagged name that fails strict UTF-8 falls back to code page 437, so a message can always
    // show the entry.
    if (!(utf8 && DecodeUtf8(raw, text))) text = DecodeCp437(raw);
    return Shown(text);
}

bool TextTo1252(const std::string& utf8, std::string& out, std::string& why) {
    Text text;
    if (!DecodeUtf8(utf8, text)) {
        why = "it is not valid UTF-8";
        return false;
    }
    out.clear();
    for (char32_t cp : text) {
        int byte = -1;
        // Below 0x80 and from 0xA0 to 0xFF the code point is its own byte; the rest are looked up
        // backwards in the 0x80–0x9F table, so U+20AC becomes 0x80.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) byte = int(cp);
        // The byte < 0 test skips the search for direct cases and stops it at the first match. A
        // code point from 0x80 to 0x9F matches no entry, since each holds 0 or a value above 0xFF,
        // and is refused.
        for (int k = 0; byte < 0 && k < 32; k++)
            if (kCp1252Gap[k] == cp) byte = 0x80 + k;
        if (byte < 0) {
            char code[16];
            snprintf(code, sizeof code, "U+%04X", unsigned(cp));
            why = "the character " + Shown(Text(1, cp)) + " (" + code + ") has no place in Windows code page 1252";
            return false;
        }
        out += char(byte);
    }
    return true;
}

NameCheck CheckEntryName(const Text& name) {
    NameCheck worst;
    auto note = [&worst](NameFault fault, const std::string& why) {
        // Faults are ordered most serious first, so a smaller value replaces the kept one and an
        // equal one keeps the first reason. None is the smallest value of all, hence its separate
        // test.
        if (worst.fault == NameFault::None || fault < worst.fault) {
            worst.fault = fault;
            worst.why = why;
        }
    };
    Text rest = name;
    // One leading separator goes before the empty test, so "/" and "//" name nothing; "///"
    // reaches the loop, where its empty components make it Unusable.
    if (!rest.empty() && IsSeparator(rest[0])) rest.erase(0, 1);
    if (rest.empty() || (rest.size() == 1 && IsSeparator(rest[0]))) {
        note(NameFault::Unusable, "it names no file or folder");
        return worst;
    }
    // Components gets the original name and drops the same leading separator, and also a folder's
    // trailing one, so "a/" gives just "a".
    std::vector<Text> parts = Components(name);
    for (size_t i = 0; i < parts.size(); i++) {
        const Text& part = parts[i];
        if (part.find(U'\0') != Text::npos)
            note(NameFault::Outside, "it holds a NUL character, which would end the name early");
        if (part == U"..") note(NameFault::Outside, "a '..' component climbs out of the destination folder");
        if (part.find(U':') != Text::npos) {
            // Every colon is Outside; the drive test only picks the wording, for a first component
            // like "C:x".
            bool drive = i == 0 && part.size() >= 2 && part[1] == ':' &&
                         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
            note(NameFault::Outside,
                 drive ? "it starts with a drive letter" : "it holds a colon (a drive or a stream name)");
        }
        // An empty or "." component skips the character, ending, device and length tests below,
        // but the Outside tests above have already run on it.
        if (part.empty()) {
            note(NameFault::Unusable, "it has an empty path component (two separators in a row)");
            continue;
        }
        if (part == U".") {
            note(NameFault::Unusable, "a component is a single dot");
            continue;
        }
        for (char32_t c : part) {
            if (c > 0 && c < 0x20) note(NameFault::Reserved, "it holds a control character");
            if (c < 0x80 && std::string("<>\"|?*").find(char(c)) != std::string::npos)
                note(NameFault::Reserved,
                     std::string("it holds the character ") + char(c) + ", which Windows file names cannot hold");
        }
        if (part != U".." && (part.back() == '.' || part.back() == ' '))
            note(NameFault::Reserved, "a component ends in a dot or a blank, which Windows drops");
        std::string device = DeviceName(part);
        if (!device.empty())
            note(NameFault::Reserved, "'" + Shown(part) + "' names the device " + device + ", reserved on Windows");
        // Each component is measured alone in UTF-16 units, so 200 characters above U+FFFF count
        // 400 and exceed 255.
        size_t units = Utf16Length(part);
        if (units > 255)
            note(NameFault::TooLong, "a path component is " + std::to_string(units) +
                                         " UTF-16 units long; Windows takes at most 255");
    }
    // The whole length is taken on `rest`: without the leading separator, but with a folder's
    // trailing one.
    size_t units = Utf16Length(rest);
    if (units > kEntryNameUnitsMax)
        note(NameFault::TooLong, "it is " + std::to_string(units) + " UTF-16 units long; a Windows path holds " +
                                     std::to_string(kWindowsPathMax) + ", which leaves " +
                                     std::to_string(kEntryNameUnitsMax) +
                                     " for a name under a destination folder of up to 260 characters");
    return worst;
}

char32_t WindowsUpperCase(char32_t c) {
    if (c >= 0x10000) return c;
    const UpperPair* end = kWindowsUpper + sizeof kWindowsUpper / sizeof kWindowsUpper[0];
    // lower_bound finds the first pair whose `from` is not below c; only an exact match is mapped,
    // and anything else, including a character past the table's end, comes back unchanged.
    const UpperPair* at =
        std::lower_bound(kWindowsUpper, end, c, [](const UpperPair& p, char32_t v) { return p.from < v; });
    return at != end && at->from == c ? at->to : c;
}

std::vector<std::string> WindowsPathKeys(const Text& name) {
    std::vector<std::string> keys;
    // `part` is a copy, so upper-casing it in place leaves `name` alone; each key is kept as UTF-8
    // bytes for use in maps.
    for (Text part : Components(name)) {
        for (char32_t& c : part) c = WindowsUpperCase(c);
        keys.push_back(EncodeUtf8(part));
    }
    return keys;
}

// Each prefix of the upper-cased path, joined by "/", is stored as a folder, except a file's last,
// which is stored as a file. A prefix already stored as the other kind returns its shown name:
// after "A/b", adding "a" returns "A/b", because "A" is a folder. A repeat of the same kind is not
// reported, and emplace keeps the first shown name.
std::string NameTree::Add(const Text& name, const std::string& shown) {
    std::vector<std::string> parts = WindowsPathKeys(name);
    // With a trailing separator the last component is stored as a folder too, so "x/" and "x"
    // collide in either order.
    bool folder = !name.empty() && IsSeparator(name.back());
    std::string key;
    for (size_t i = 0; i < parts.size(); i++) {
        key += (i ? "/" : "") + parts[i];
        bool last = i + 1 == parts.size();
        if (last && !folder) {
            auto f = folders_.find(key);
            if (f != folders_.end()) return f->second;
            files_.emplace(key, shown);
        } else {
            auto f = files_.find(key);
            if (f != files_.end()) return f->second;
            folders_.emplace(key, shown);
        }
    }
    // Empty means no clash; Walker::CheckName requires exactly that.
    return "";
}
