// A tiny bounded formatter: the stub has no C runtime, and the system's
// formatter cannot be told the size of its buffer.
#include "engine/format.h"
#include <stdarg.h>

namespace {

// Put stops at last, so a long message is cut rather than overrun, and the byte at last stays free
// for the terminator that FormatText writes at next.
struct Output {
    char* next;
    char* last; // where the terminator goes at the latest

    void Put(char c) {
        if (next < last)
            *next++ = c;
    }
};

// Digits are gathered lowest first and put out reversed. The sign counts towards width and the
// padding follows it: -5 with width 4 and pad '0' gives "-005", with pad ' ' it gives "-  5".
void PutNumber(Output& out, uint32_t value, uint32_t base, bool negative, int width, char pad) {
    char digits[12];
    int count = 0;
    // A do-loop, so a zero value still gives one digit "0".
    do {
        uint32_t digit = value % base;
        digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value);
    if (negative)
        out.Put('-');
    for (int fill = count + (negative ? 1 : 0); fill < width; fill++)
        out.Put(pad);
    while (count)
        out.Put(digits[--count]);
}

} // namespace

uint32_t TextLength(const char* text) {
    uint32_t length = 0;
    while (text[length])
        length++;
    return length;
}

// At most size - 1 characters are copied, and the result is always terminated: size 4 with
// "abcdef" gives "abc".
void CopyText(char* target, uint32_t size, const char* source) {
    if (size == 0)
        return;
    uint32_t i = 0;
    for (; i + 1 < size && source[i]; i++)
        target[i] = source[i];
    target[i] = 0;
}

// When target already fills size, nothing is appended.
void AppendText(char* target, uint32_t size, const char* source) {
    uint32_t length = TextLength(target);
    if (length < size)
        CopyText(target + length, size - length, source);
}

uint32_t FormatText(char* buffer, uint32_t size, const char* format, ...) {
    if (size == 0)
        return 0;
    Output out = {buffer, buffer + size - 1};
    va_list args;
    va_start(args, format);
    for (const char* f = format; *f; f++) {
        if (*f != '%') {
            out.Put(*f);
            continue;
        }
        f++;
        char pad = ' ';
        int width = 0;
        if (*f == '0')
            pad = '0';
        while (*f >= '0' && *f <= '9')
            width = width * 10 + (*f++ - '0');
        // The 'l' prefix is skipped; the argument is still read as 32 bits.
        if (*f == 'l')
            f++;
        switch (*f) {
        case 'd': {
            int32_t value = va_arg(args, int32_t);
            // Negating in unsigned arithmetic gives INT32_MIN its magnitude 2147483648 without
            // signed overflow.
            uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
            PutNumber(out, magnitude, 10, value < 0, width, pad);
            break;
        }
        case 'u':
            PutNumber(out, va_arg(args, uint32_t), 10, false, width, pad);
            break;
        case 'x':
            PutNumber(out, va_arg(args, uint32_t), 16, false, width, pad);
            break;
        case 's':
            for (const char* s = va_arg(args, const char*); *s; s++)
                out.Put(*s);
            break;
        case '%':
            out.Put('%');
            break;
        // A '%' at the very end of format steps f back, so the loop's f++ lands on the terminator
        // and the loop ends.
        default: // not one of ours: show it as written
            out.Put('%');
            if (*f)
                out.Put(*f);
            else
                f--;
            break;
        }
    }
    va_end(args);
    *out.next = 0;
    // The count leaves out the terminator.
    return static_cast<uint32_t>(out.next - buffer);
}
