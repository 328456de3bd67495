// Reads the harness's one-line requests and writes the one-line answers; kept
// apart so the command code deals only in keys and values.
#include "json_line.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Advances i past spaces, tabs, CR and LF only. It stops at the end of s, so callers must still
// compare i with the size before reading.
void SkipBlanks(const std::string& s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
        ++i;
}

// Encodes one code point as UTF-8 in one to four bytes, chosen by range. For example, 0xE9 gives
// 0xC3 (0xC0 | 233 >> 6) and then 0xA9 (0x80 | 233 & 0x3F).
void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Reads exactly four hex digits of either case starting at i, without moving i. Returns false when
// fewer than four characters remain or one is not a hex digit; code then holds a partial value.
bool ParseHex4(const std::string& s, size_t i, unsigned& code) {
    if (i + 4 > s.size())
        return false;
    code = 0;
    for (size_t k = i; k < i + 4; ++k) {
        char c = s[k];
        code <<= 4;
        if (c >= '0' && c <= '9')
            code |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            code |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            code |= static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
    }
    return true;
}

// Reads a JSON string starting at the opening quote; i ends after the closing one.
bool ParseString(const std::string& s, size_t& i, std::string& out) {
    if (i >= s.size() || s[i] != '"')
        return false;
    ++i;
    out.clear();
    // Running out of input before the closing quote falls through to the final false.
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"')
            return true;
        // Any byte other than a backslash is copied as it is, including raw UTF-8 bytes.
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= s.size())
            return false;
        char e = s[i++];
        switch (e) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            unsigned code;
            if (!ParseHex4(s, i, code))
                return false;
            i += 4;
            // A surrogate pair arrives as two escapes.
            if (code >= 0xD800 && code < 0xDC00 && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
                unsigned low;
                if (ParseHex4(s, i + 2, low) && low >= 0xDC00 && low < 0xE000) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
            }
            AppendUtf8(out, code);
            break;
        }
        // An unknown escape rejects the whole string.
        default:
            return false;
        }
    }
    return false;
}

} // namespace

// values_ is cleared first, so a Request reused for a new line never keeps keys of an earlier one.
// Text after the closing brace is not read.
bool Request::Parse(const std::string& line) {
    values_.clear();
    size_t i = 0;
    SkipBlanks(line, i);
    if (i >= line.size() || line[i] != '{') {
        error_ = "a request is a JSON object";
        return false;
    }
    ++i;
    SkipBlanks(line, i);
    // "{}" is accepted as a request with no keys.
    if (i < line.size() && line[i] == '}')
        return true;
    for (;;) {
        std::string key;
        SkipBlanks(line, i);
        // Keys must be quoted strings; bare names fail here.
        if (!ParseString(line, i, key)) {
            error_ = "bad key";
            return false;
        }
        SkipBlanks(line, i);
        if (i >= line.size() || line[i] != ':') {
            error_ = "missing ':' after " + key;
            return false;
        }
        ++i;
        SkipBlanks(line, i);
        Value value;
        if (i < line.size() && line[i] == '"') {
            value.kind = Kind::String;
            if (!ParseString(line, i, value.text)) {
                error_ = "bad string for " + key;
                return false;
            }
        } else if (line.compare(i, 4, "true") == 0) {
            value.kind = Kind::Boolean;
            value.flag = true;
            i += 4;
        } else if (line.compare(i, 5, "false") == 0) {
            value.kind = Kind::Boolean;
            i += 5;
        } else if (line.compare(i, 4, "null") == 0) {
            // A null leaves kind at its default Kind::Null. The key is still stored, but Has
            // reports it as absent.
            i += 4;
        } else {
            // Only base-10 integers are taken. For "1.5", strtoll stops at the '.', so 1 is stored
            // and the loop then fails with the "expected ',' or '}'" error.
            char* end = nullptr;
            const char* start = line.c_str() + i;
            value.kind = Kind::Number;
            value.number = std::strtoll(start, &end, 10);
            if (end == start) {
                error_ = "bad value for " + key;
                return false;
            }
            i += static_cast<size_t>(end - start);
        }
        // A repeated key replaces the earlier value.
        values_[key] = value;
        SkipBlanks(line, i);
        if (i < line.size() && line[i] == ',') {
            ++i;
            continue;
        }
        if (i < line.size() && line[i] == '}')
            return true;
        error_ = "expected ',' or '}' after " + key;
        return false;
    }
}

// True for a stored key of any kind except null.
bool Request::Has(const std::string& key) const {
    auto it = values_.find(key);
    return it != values_.end() && it->second.kind != Kind::Null;
}

// Str, Int and Bool return the fallback when the key is missing or holds another kind. For
// example, a number sent as "5" reads as the fallback from Int.
std::string Request::Str(const std::string& key, const std::string& fallback) const {
    auto it = values_.find(key);
    return it != values_.end() && it->second.kind == Kind::String ? it->second.text : fallback;
}

long long Request::Int(const std::string& key, long long fallback) const {
    auto it = values_.find(key);
    return it != values_.end() && it->second.kind == Kind::Number ? it->second.number : fallback;
}

bool Request::Bool(const std::string& key, bool fallback) const {
    auto it = values_.find(key);
    return it != values_.end() && it->second.kind == Kind::Boolean ? it->second.flag : fallback;
}

// needComma_ holds one flag per open object or array. The first item in a container writes no
// comma and sets the flag; later items write one. With an empty stack no comma is written.
// BeginObject(), Str("a", "x"), Int("b", 1), EndObject() gives {"a":"x","b":1}.
void JsonWriter::Prefix(const char* key) {
    if (!needComma_.empty()) {
        if (needComma_.back())
            out_ += ',';
        needComma_.back() = true;
    }
    // A null key writes a bare value, as array elements need.
    if (key) {
        Quoted(key);
        out_ += ':';
    }
}

void JsonWriter::Quoted(const std::string& value) {
    out_ += '"';
    // The loop uses unsigned char, so bytes from 0x80 up are not negative. They pass through
    // untouched and keep UTF-8 intact.
    for (unsigned char c : value) {
        switch (c) {
        case '"':
            out_ += "\\\"";
            break;
        case '\\':
            out_ += "\\\\";
            break;
        case '\n':
            out_ += "\\n";
            break;
        case '\r':
            out_ += "\\r";
            break;
        case '\t':
            out_ += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out_ += buf;
            } else {
                out_ += static_cast<char>(c);
            }
        }
    }
    out_ += '"';
}

// Prefix runs before the push, so the comma before this container is decided by its parent's flag.
// The new false flag then governs its own items.
JsonWriter& JsonWriter::BeginObject(const char* key) {
    Prefix(key);
    out_ += '{';
    needComma_.push_back(false);
    return *this;
}

// Each End must match a Begin of the same kind. The pop hands comma decisions back to the parent
// container.
JsonWriter& JsonWriter::EndObject() {
    out_ += '}';
    needComma_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray(const char* key) {
    Prefix(key);
    out_ += '[';
    needComma_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    out_ += ']';
    needComma_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Str(const char* key, const std::string& value) {
    Prefix(key);
    Quoted(value);
    return *this;
}

JsonWriter& JsonWriter::Str(const char* key, const std::wstring& value) {
    return Str(key, Utf8(value));
}

JsonWriter& JsonWriter::Int(const char* key, long long value) {
    Prefix(key);
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(const char* key, bool value) {
    Prefix(key);
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null(const char* key) {
    Prefix(key);
    out_ += "null";
    return *this;
}

// The four numbers are written with null keys inside one array, such as [0,0,640,480].
JsonWriter& JsonWriter::Rect(const char* key, long left, long top, long right, long bottom) {
    BeginArray(key);
    Int(nullptr, left).Int(nullptr, top).Int(nullptr, right).Int(nullptr, bottom);
    return EndArray();
}

// The first call, with no buffer, returns the byte count needed; the second fills a string of
// exactly that size. Lengths are passed explicitly, so no terminating zero lands in the result.
// Empty input returns early and skips both calls.
std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr,
                        nullptr);
    return out;
}

// Uses the same two-call pattern, counting UTF-16 units and then converting into a string of that
// size.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty())
        return std::wstring();
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], size);
    return out;
}
