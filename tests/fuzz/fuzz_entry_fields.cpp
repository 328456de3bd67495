// Fuzz target: the fields of a local header the stub reads before it makes
// anything of an entry, the name (strict UTF-8 and the name rules) and the
// extra field (the exact times), over arbitrary bytes. Beyond what the
// sanitizers catch, a name the rules accept is checked against a decoder
// written out from the table of well-formed UTF-8 byte sequences and
// against the rules themselves, restated plainly: no ".." component, no
// colon, nothing Windows forbids or renames, no component over 255 units.
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "common/name_rules.h"
#include "engine/exact_time.h"

namespace {

// The well-formed sequences, lead byte ranges and the range of the byte
// after each lead; further bytes are 80..BF.
struct Form {
    uint8_t leadLow, leadHigh, secondLow, secondHigh, length;
};
const Form forms[] = {
    {0x01, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
    {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
    {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

// The characters of a UTF-8 name, or false when it is not well formed.
bool ReferenceDecode(const uint8_t* s, size_t n, std::vector<uint32_t>& out) {
    for (size_t i = 0; i < n;) {
        const Form* form = nullptr;
        for (const Form& f : forms)
            if (s[i] >= f.leadLow && s[i] <= f.leadHigh)
                form = &f;
        if (!form || n - i < form->length)
            return false;
        uint32_t c = form->length == 1 ? s[i] : s[i] & (0x7F >> form->length);
        for (size_t k = 1; k < form->length; k++) {
            uint8_t low = k == 1 ? form->secondLow : 0x80, high = k == 1 ? form->secondHigh : 0xBF;
            if (s[i + k] < low || s[i + k] > high)
                return false;
            c = c << 6 | (s[i + k] & 0x3F);
        }
        out.push_back(c);
        i += form->length;
    }
    return true;
}

bool IsDeviceBase(const std::vector<uint32_t>& part) {
    std::vector<uint32_t> base;
    for (uint32_t c : part) {
        if (c == '.')
            break;
        base.push_back(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    }
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    std::u32string b(base.begin(), base.end());
    for (const char32_t* device : {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"})
        if (b == device)
            return true;
    if (b.size() == 4 && (b.compare(0, 3, U"COM") == 0 || b.compare(0, 3, U"LPT") == 0))
        return (b[3] >= '1' && b[3] <= '9') || b[3] == 0xB9 || b[3] == 0xB2 || b[3] == 0xB3;
    return false;
}

// What an accepted UTF-8 name must be.
void CheckAccepted(const uint8_t* name, size_t size, uint32_t units) {
    std::vector<uint32_t> text;
    if (!ReferenceDecode(name, size, text))
        __builtin_trap(); // accepted bytes that are no UTF-8
    uint32_t total = 0;
    std::vector<std::vector<uint32_t>> parts(1);
    for (uint32_t c : text) {
        total += c > 0xFFFF ? 2 : 1;
        if (c < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
            __builtin_trap();
        if (c == '/' || c == '\\')
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    if (total != units)
        __builtin_trap();
    for (const std::vector<uint32_t>& part : parts) {
        uint32_t partUnits = 0;
        for (uint32_t c : part)
            partUnits += c > 0xFFFF ? 2 : 1;
        if (partUnits > MaxComponentUnits)
            __builtin_trap();
        if (part.empty())
            continue;
        if (part.size() == 2 && part[0] == '.' && part[1] == '.')
            __builtin_trap();
        bool lone = part.size() == 1 && part[0] == '.';
        if (!lone && (part.back() == '.' || part.back() == ' '))
            __builtin_trap();
        if (IsDeviceBase(part))
            __builtin_trap();
    }
}

} // namespace

// The first byte chooses: bit 0 the name's encoding (UTF-8 or code page);
// the rest is the name and, the same bytes, the extra field.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 70000)
        return 0;
    bool utf8 = data[0] & 1;
    // Copies of exactly the bytes, so that a read past them is caught.
    std::vector<uint8_t> rest(data + 1, data + size);
    uint32_t units = 0;
    NameVerdict verdict =
        JudgeEntryName(reinterpret_cast<const char*>(rest.data()), static_cast<uint32_t>(rest.size()), utf8, &units);
    if (verdict == NameAccepted && utf8)
        CheckAccepted(rest.data(), rest.size(), units);
    if (!rest.empty()) {
        // The strict decoder takes exactly the well-formed first character.
        uint32_t character = 0;
        uint32_t length = DecodeUtf8(rest.data(), static_cast<uint32_t>(rest.size()), &character);
        size_t referenceLength = 0;
        uint32_t referenceCharacter = 0;
        for (size_t n = 1; n <= 4 && n <= rest.size() && !referenceLength; n++) {
            std::vector<uint32_t> one;
            if (ReferenceDecode(rest.data(), n, one) && one.size() == 1) {
                referenceLength = n;
                referenceCharacter = one[0];
            }
        }
        if (length != referenceLength || (length && character != referenceCharacter))
            __builtin_trap();
    }
    FileTimes times;
    FindExactTimes(rest.data(), static_cast<uint32_t>(rest.size()), &times);
    return 0;
}
