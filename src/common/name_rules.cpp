// The name rules of an entry, in one place: the stub applies them before it
// makes anything of an entry, and the builder's tests hold its own checks to
// the same table. The rules are Windows' own, since every name ends up as a
// path under the destination folder there.
#include "common/name_rules.h"

namespace {

// The characters a name may not hold. The colon names a drive or a stream of
// a file in any name (NameLeadsOutside). Windows refuses the others, and the
// control characters, in every file name (NameNotForWindows); a name taken
// from UTF-8 is held to them, one in a code page is not: there they may be
// the second byte of a double-byte character (the '|' of Shift-JIS 0x83
// 0x7C), and such names have always been written.
const char driveOrStream = ':';
const char forbiddenCharacters[] = "<>\"|?*";
const uint32_t firstPrintable = 0x20;

// Windows opens these devices for a component of this name, in any folder
// and with any extension ("nul.txt" is NUL); so do COM and LPT with a digit.
const char* const deviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};

bool SameUpper(const uint8_t* text, uint32_t length, const char* upper) {
    uint32_t i = 0;
    for (; i < length && upper[i]; i++)
        if ((text[i] >= 'a' && text[i] <= 'z' ? text[i] - 0x20 : text[i]) != static_cast<uint8_t>(upper[i]))
            return false;
    return i == length && !upper[i];
}

// The superscripts one, two and three: COM and LPT take them as digits. In a
// code page name they are the bytes of code page 1252; in UTF-8 the second
// byte after 0xC2.
bool IsSuperscriptDigit(uint8_t c) {
    return c == 0xB9 || c == 0xB2 || c == 0xB3;
}

// Whether Windows takes this component for a device or changes the name it
// gets (a trailing dot or blank is dropped). Either way the file made would
// not be the entry's, or no file at all.
bool IsReservedComponent(const uint8_t* part, uint32_t length, bool utf8) {
    uint8_t last = part[length - 1];
    if (length == 1 && last == '.')
        return false; // the folder itself, as in "./a.txt"
    if (last == '.' || last == ' ')
        return true;
    uint32_t base = 0;
    while (base < length && part[base] != '.')
        base++;
    while (base && part[base - 1] == ' ')
        base--;
    for (const char* device : deviceNames)
        if (SameUpper(part, base, device))
            return true;
    if (base < 4 || !(SameUpper(part, 3, "COM") || SameUpper(part, 3, "LPT")))
        return false;
    if (base == 4)
        return (part[3] >= '1' && part[3] <= '9') || (!utf8 && IsSuperscriptDigit(part[3]));
    return utf8 && base == 5 && part[3] == 0xC2 && IsSuperscriptDigit(part[4]);
}

} // namespace

uint32_t DecodeUtf8(const uint8_t* text, uint32_t left, uint32_t* character) {
    uint32_t value = text[0];
    uint32_t more = 0, least = 1; // least 1: U+0000 is no character of a name
    if (value >= 0x80) {
        if (value < 0xC0 || value >= 0xF8)
            return 0;
        more = value < 0xE0 ? 1 : value < 0xF0 ? 2 : 3;
        least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
        value &= 0x3F >> more;
    }
    if (more >= left)
        return 0;
    for (uint32_t i = 1; i <= more; i++) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (text[i] & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >> 11) == 0x1B) // 0x1B << 11: the surrogates
        return 0;
    *character = value;
    return more + 1;
}

NameVerdict JudgeEntryName(const char* name, uint32_t length, bool utf8, uint32_t* units) {
    const uint8_t* text = reinterpret_cast<const uint8_t*>(name);
    bool outside = false, reserved = false, tooLong = false;
    uint32_t total = 0, part = 0, partUnits = 0;
    *units = 0;
    for (uint32_t i = 0;;) {
        bool end = i >= length || (!utf8 && text[i] == 0);
        if (end || IsSeparator(text[i])) {
            uint32_t partLength = i - part;
            if (partLength == 2 && text[part] == '.' && text[part + 1] == '.')
                outside = true;
            else if (partLength && IsReservedComponent(text + part, partLength, utf8))
                reserved = true;
            if (partUnits > MaxComponentUnits)
                tooLong = true;
            if (end)
                break;
            i++;
            total++;
            part = i;
            partUnits = 0;
            continue;
        }
        uint32_t character = text[i];
        uint32_t size = 1;
        if (character == static_cast<uint8_t>(driveOrStream))
            outside = true;
        if (utf8) {
            size = DecodeUtf8(text + i, length - i, &character);
            if (!size)
                return NameLeadsOutside;
            if (character < firstPrintable)
                reserved = true;
            for (const char* f = forbiddenCharacters; *f; f++)
                if (character == static_cast<uint8_t>(*f))
                    reserved = true;
        }
        uint32_t characterUnits = character > 0xFFFF ? 2 : 1;
        partUnits += characterUnits;
        total += characterUnits;
        i += size;
    }
    *units = total;
    if (outside)
        return NameLeadsOutside;
    if (tooLong)
        return NameTooLong;
    return reserved ? NameNotForWindows : NameAccepted;
}
