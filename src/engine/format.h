// Message formatting into fixed buffers. It knows the few placeholders our
// texts use (%d, %u, %s, %lx with an optional zero-padded width, %%) and
// never writes past the buffer: a long path is cut, not overrun.
#pragma once
#include <stdint.h>

// Writes at most size - 1 characters and a terminator; returns the length.
uint32_t FormatText(char* buffer, uint32_t size, const char* format, ...);

// Bounded copy and append of zero-terminated texts (size includes the terminator).
void CopyText(char* target, uint32_t size, const char* source);
void AppendText(char* target, uint32_t size, const char* source);
uint32_t TextLength(const char* text);
