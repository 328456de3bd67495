// The packed resource store: the main dialog's template, the password
// dialog's and the message texts, as one raw Deflate stream in the stub's
// data, unpacked with the engine's decoder in memory mode.
#pragma once
#include <stdint.h>

enum : uint32_t {
    MessageBlockSize = 5619,           // the message-text block
    MessageGuardAt = MessageBlockSize - 2, // its last two bytes guard it
};

// Unpacks the templates and the texts once, at start-up, after the engine's
// buffers exist; MessageText and PasswordTemplate work from then on. A
// stream that does not decode whole, whose output reaches the block's guard
// bytes, or whose texts run into them, ends in HeaderCorrupt.
void UnpackMessages();
// Unpacks a stream laid out as the store's into a new block of
// MessageBlockSize bytes, converts its texts, and sets `starts` (53 slots)
// to where each slot begins; UnpackMessages with the store's own stream.
// Used alone by tests, with streams of their own.
char* UnpackMessageBlock(const uint8_t* stream, uint32_t length, uint16_t* starts);
// Releases the message-text block at the teardown; MessageText is void after.
void FreeMessages();
// The password dialog's template, where it was unpacked (4-byte aligned).
uint8_t* PasswordTemplate();
// Gives the password template's message one more line (8 dialog units, a
// line of the dialog's font) and moves the field and the buttons below it
// down as far, the dialog growing with them.
void AddPasswordTextLine(uint8_t* passwordTemplate);
