// The order in which a name's encoding is settled, and the Info-ZIP Unicode
// path field.
#include "name_decoding.h"

#include "host_os.h"
#include "zip_reader.h"

namespace {

// "Made by" systems (high byte of the version-made-by field) whose archivers
// store names in the system's own encoding, which is UTF-8 today.
constexpr uint8_t kMadeByUnix = 3;

// Info-ZIP's Unicode path field: tag 0x7075, then a version byte (1), the
// CRC-32 of the name as the header holds it, and the name as UTF-8. A CRC
// that does not match means a later tool changed the header's name without
// knowing the field: the field is stale and is passed over. False when there
// is no usable field; `utf8` the field's name otherwise.
bool UnicodePathField(const NameSource& s, std::string& utf8) {
    const Bytes& in = *s.in;
    uint64_t at = s.extraPos, end = uint64_t(s.extraPos) + s.extraLen;
    if (!Fits(in, s.extraPos, s.extraLen))
        return false;
    while (at + 4 <= end) {
        uint16_t tag = Get16(in, at), size = Get16(in, at + 2);
        if (at + 4 + size > end)
            return false;
        if (tag == 0x7075 && size >= 5 && in[at + 4] == 1 &&
            Get32(in, at + 5) == ZipCrc(reinterpret_cast<const uint8_t*>(s.raw.data()), s.raw.size())) {
            utf8.assign(in.begin() + at + 9, in.begin() + at + 4 + size);
            return true;
        }
        at += 4 + size;
    }
    return false;
}

} // namespace

bool NameEncoding::Choose(const std::string& name, std::string& why) {
    std::string lower;
    for (char c : name)
        lower += (c >= 'A' && c <= 'Z') ? char(c + 0x20) : c;
    if (lower == "utf-8" || lower == "utf8") {
        utf8_ = true;
        return true;
    }
    std::string digits = lower.compare(0, 2, "cp") == 0 ? lower.substr(2) : lower;
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
        why = "'" + name + "' is neither utf-8 nor a code page number such as 437, 866 or 932";
        return false;
    }
    utf8_ = false;
    number_ = unsigned(std::stoul(digits));
    Text probe;
    bool known = true;
    if (number_ != 437)
        DecodeCodePage(number_, "a", probe, known);
    if (!known)
        why = "this system has no code page " + std::to_string(number_);
    return known;
}

bool NameEncoding::Decode(const std::string& raw, Text& out) const {
    if (utf8_)
        return DecodeUtf8(raw, out);
    if (number_ == 437) {
        out = DecodeCp437(raw);
        return true;
    }
    bool known;
    return DecodeCodePage(number_, raw, out, known);
}

std::string NameEncoding::Label() const {
    return utf8_ ? "UTF-8" : "code page " + std::to_string(number_);
}

bool ReadEntryName(const NameSource& source, const NameEncoding* chosen, Text& out, std::string& why) {
    if (source.flags & ZipFlagUtf8) {
        if (DecodeUtf8(source.raw, out))
            return true;
        why = "it is marked as UTF-8 but is not valid UTF-8";
        return false;
    }
    std::string field;
    if (source.in && UnicodePathField(source, field)) {
        if (DecodeUtf8(field, out))
            return true;
        why = "its Unicode path field (0x7075) is not valid UTF-8";
        return false;
    }
    if (chosen) {
        if (chosen->Decode(source.raw, out))
            return true;
        why = "it is not text in " + chosen->Label();
        return false;
    }
    if (source.madeBy >> 8 == kMadeByUnix && DecodeUtf8(source.raw, out))
        return true;
    out = DecodeCp437(source.raw);
    return true;
}
