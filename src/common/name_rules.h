// Strict UTF-8 and the rules an entry's name must pass before anything of
// the entry is made. Pure code over bytes, shared by the stub's engine, its
// Win32 layer and the builder, so that both sides judge a name alike.
#pragma once
#include <stdint.h>

// Either separator of a path's components: Windows takes '/' for '\\' in
// every path, so a name may use both.
inline bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

enum : uint32_t {
    MaxComponentUnits = 255, // longest path component Windows keeps, in UTF-16 units
};

// One character of strict UTF-8 at text, of which at most `left` bytes may
// be read. Returns its length (1 to 4) and stores the character; returns 0
// for anything else: a stray or missing continuation byte, an overlong form,
// a surrogate, a value above U+10FFFF, and U+0000 in any form. A byte that
// is not a continuation stops the reading, so a terminated text may be read
// with `left` 4.
uint32_t DecodeUtf8(const uint8_t* text, uint32_t left, uint32_t* character);

// What the rules say of a name.
enum NameVerdict {
    NameAccepted = 0,
    NameLeadsOutside = 1,  // "..", a colon (drive, stream), or no valid UTF-8
    NameNotForWindows = 2, // a device, a trailing dot or blank, a character Windows forbids
    NameTooLong = 3,       // a component longer than MaxComponentUnits
};

// Judges the `length` bytes of an entry name as stored. utf8: the entry's
// flag bit 11; such a name is decoded strictly first and then judged as the
// text it decodes to, with the characters Windows forbids in any name. A name
// without the bit is taken as bytes of the system's code page, as it always
// was: its first zero byte ends it, and only a colon is forbidden (a byte of
// a double-byte character may equal another ASCII character). *units gets
// the name's length in UTF-16 units (in bytes without the bit).
NameVerdict JudgeEntryName(const char* name, uint32_t length, bool utf8, uint32_t* units);
