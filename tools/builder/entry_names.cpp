// Entry names: decoding, code page 1252, and the Windows naming rules that
// keep every file the stub writes inside the destination folder and named as
// the archive names it.
#include "entry_names.h"

#include <cstdint>
#include <cstdio>
#include <vector>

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

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool DecodeUtf8(const std::string& s, std::vector<uint32_t>& out) {
    for (size_t i = 0; i < s.size();) {
        uint8_t c = uint8_t(s[i]);
        int more;
        uint32_t cp, least;
        if (c < 0x80) { more = 0; cp = c; least = 0; }
        else if ((c & 0xE0) == 0xC0) { more = 1; cp = c & 0x1F; least = 0x80; }
        else if ((c & 0xF0) == 0xE0) { more = 2; cp = c & 0x0F; least = 0x800; }
        else if ((c & 0xF8) == 0xF0) { more = 3; cp = c & 0x07; least = 0x10000; }
        else return false;
        if (s.size() - i <= size_t(more)) return false;
        for (int k = 1; k <= more; k++) {
            uint8_t t = uint8_t(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = cp << 6 | (t & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.push_back(cp);
        i += 1 + more;
    }
    return true;
}

std::vector<uint32_t> DecodeCp437(const std::string& s) {
    std::vector<uint32_t> out;
    for (char ch : s) {
        uint8_t c = uint8_t(ch);
        out.push_back(c < 0x80 ? c : kCp437High[c - 0x80]);
    }
    return out;
}

void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x20 || cp == 0x7F) {
        char esc[8];
        snprintf(esc, sizeof esc, "\\x%02X", unsigned(cp));
        out += esc;
    } else if (cp < 0x80) {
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

bool To1252(const std::vector<uint32_t>& cps, std::string& out, std::string& why) {
    out.clear();
    for (uint32_t cp : cps) {
        int byte = -1;
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) byte = int(cp);
        for (int k = 0; byte < 0 && k < 32; k++)
            if (kCp1252Gap[k] == cp) byte = 0x80 + k;
        if (byte < 0) {
            std::string ch;
            PutUtf8(ch, cp);
            char code[16];
            snprintf(code, sizeof code, "U+%04X", unsigned(cp));
            why = "the character " + ch + " (" + code + ") has no place in Windows code page 1252";
            return false;
        }
        out += char(byte);
    }
    return true;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

} // namespace

std::string FoldCase(const std::string& s) {
    std::string out = s;
    for (char& ch : out) {
        uint8_t c = uint8_t(ch);
        if (c >= 'A' && c <= 'Z') c += 0x20;
        else if (c >= 0xC0 && c <= 0xDE && c != 0xD7) c += 0x20;
        else if (c == 0x8A || c == 0x8C || c == 0x8E) c += 0x10;
        else if (c == 0x9F) c = 0xFF;
        ch = char(c);
    }
    return out;
}

namespace {

// The device a component names (Windows keeps these names in any folder and
// with any extension), or an empty string.
std::string DeviceName(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    std::string up;
    for (char c : base) up += (c >= 'a' && c <= 'z') ? char(c - 0x20) : c;
    static const char* const kFixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* name : kFixed)
        if (up == name) return up;
    if (up.size() == 4 && (up.compare(0, 3, "COM") == 0 || up.compare(0, 3, "LPT") == 0)) {
        uint8_t d = uint8_t(up[3]);
        // Digits 1 to 9, and the superscripts one, two and three of code page 1252.
        if ((d >= '1' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3) return up;
    }
    return "";
}

// The path without one leading separator and without the trailing separator of
// a folder entry, split into its components.
std::vector<std::string> Components(const std::string& name) {
    std::string s = name;
    if (!s.empty() && IsSeparator(s[0])) s.erase(0, 1);
    if (!s.empty() && IsSeparator(s.back())) s.pop_back();
    std::vector<std::string> parts(1);
    for (char c : s) {
        if (IsSeparator(c)) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

} // namespace

std::string DisplayName(const std::string& raw, bool utf8) {
    std::vector<uint32_t> cps;
    std::string out;
    if (utf8 && !DecodeUtf8(raw, cps)) {
        for (char ch : raw) {
            uint8_t c = uint8_t(ch);
            if (c >= 0x20 && c < 0x7F) {
                out += ch;
            } else {
                char esc[8];
                snprintf(esc, sizeof esc, "\\x%02X", c);
                out += esc;
            }
        }
        return out;
    }
    if (!utf8) cps = DecodeCp437(raw);
    for (uint32_t cp : cps) PutUtf8(out, cp);
    return out;
}

bool NameTo1252(const std::string& raw, bool utf8, std::string& out, std::string& why) {
    std::vector<uint32_t> cps;
    if (utf8) {
        if (!DecodeUtf8(raw, cps)) {
            why = "it is marked as UTF-8 but is not valid UTF-8";
            return false;
        }
    } else {
        cps = DecodeCp437(raw);
    }
    return To1252(cps, out, why);
}

bool TextTo1252(const std::string& utf8, std::string& out, std::string& why) {
    std::vector<uint32_t> cps;
    if (!DecodeUtf8(utf8, cps)) {
        why = "it is not valid UTF-8";
        return false;
    }
    return To1252(cps, out, why);
}

std::string WindowsNameProblem(const std::string& name) {
    std::string rest = name;
    if (!rest.empty() && IsSeparator(rest[0])) rest.erase(0, 1);
    if (rest.empty() || (rest.size() == 1 && IsSeparator(rest[0]))) return "it names no file or folder";
    std::vector<std::string> parts = Components(name);
    for (size_t i = 0; i < parts.size(); i++) {
        const std::string& part = parts[i];
        if (part.empty()) return "it has an empty path component (two separators in a row)";
        if (part == "..") return "a '..' component climbs out of the destination folder";
        if (part.find(':') != std::string::npos) {
            bool drive = i == 0 && part.size() >= 2 && part[1] == ':' &&
                         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
            return drive ? "it starts with a drive letter" : "it holds a colon (a drive or a stream name)";
        }
        for (char ch : part) {
            uint8_t c = uint8_t(ch);
            if (c < 0x20) return "it holds a control character";
            if (std::string("<>\"|?*").find(ch) != std::string::npos)
                return std::string("it holds the character ") + ch + ", which Windows file names cannot hold";
        }
        if (part.back() == '.' || part.back() == ' ')
            return "a component ends in a dot or a blank, which Windows drops";
        std::string device = DeviceName(part);
        if (!device.empty()) return "'" + part + "' names the device " + device + ", reserved on Windows";
    }
    return "";
}

std::string NameTree::Add(const std::string& name1252, const std::string& display) {
    std::vector<std::string> parts = Components(name1252);
    bool folder = !name1252.empty() && IsSeparator(name1252.back());
    std::string key;
    for (size_t i = 0; i < parts.size(); i++) {
        key += (i ? "/" : "") + FoldCase(parts[i]);
        bool last = i + 1 == parts.size();
        if (last && !folder) {
            auto f = folders_.find(key);
            if (f != folders_.end()) return f->second;
            files_.emplace(key, display);
        } else {
            auto f = files_.find(key);
            if (f != files_.end()) return f->second;
            folders_.emplace(key, display);
        }
    }
    return "";
}
