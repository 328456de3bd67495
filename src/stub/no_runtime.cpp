// The stub links no C runtime. The compiler still emits calls to the four
// memory routines for block copies and clears, so they are defined here,
// and here only. The loops must not be turned back into calls to themselves.
#include <stddef.h>

#define NO_PATTERN_CALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))

extern "C" {

// One string store, upwards like memcpy below. Kept through link-time
// optimisation although no call exists before code generation: the
// decoder's runs of one repeated byte become calls to it only then.
__attribute__((used)) void* memset(void* target, int value, size_t count) {
    void* t = target;
    asm volatile("rep stosb" : "+D"(t), "+c"(count) : "a"(value) : "memory");
    return target;
}

// One string move: the sink copies every byte extracted (a stored entry's
// input block, the decoder's window), and a loop of single-byte moves cost
// more than the CRC. The direction flag is clear on every call by the
// calling convention, so the move goes upwards, as the loop did.
void* memcpy(void* target, const void* source, size_t count) {
    void* t = target;
    asm volatile("rep movsb" : "+D"(t), "+S"(source), "+c"(count) : : "memory");
    return target;
}

NO_PATTERN_CALLS void* memmove(void* target, const void* source, size_t count) {
    unsigned char* t = static_cast<unsigned char*>(target);
    const unsigned char* s = static_cast<const unsigned char*>(source);
    if (t < s) {
        while (count--)
            *t++ = *s++;
    } else {
        while (count--)
            t[count] = s[count];
    }
    return target;
}

NO_PATTERN_CALLS int memcmp(const void* a, const void* b, size_t count) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (; count; count--, x++, y++)
        if (*x != *y)
            return *x < *y ? -1 : 1;
    return 0;
}

} // extern "C"
