// The packed resource store: the message texts with the main dialog's
// template, and the password dialog's template, as two raw Deflate streams
// in the stub's data, unpacked with the engine's decoder in memory mode.
#pragma once
#include <stdint.h>

enum : uint32_t {
    MessageBlockSize = 5619,           // the message-text block
    MessageGuardAt = MessageBlockSize - 2, // its last two bytes guard it
    PasswordTemplateBufferSize = 600,  // holds the unpacked password template
};

// Unpacks the texts and the main dialog's template once, at start-up, after
// the engine's buffers exist; MessageText works from then on. A stream that
// does not decode whole, or whose output reaches the block's guard bytes,
// ends in HeaderCorrupt.
void UnpackMessages();
// Unpacks a stream laid out as stream 1 into a new block of
// MessageBlockSize bytes and converts its texts; UnpackMessages with the
// store's own stream. Used alone by tests, with streams of their own.
char* UnpackMessageBlock(const uint8_t* stream, uint32_t length);
// Releases the message-text block at the teardown; MessageText is void after.
void FreeMessages();
// Unpacks the password dialog's template into a zero-filled buffer of
// PasswordTemplateBufferSize bytes; never writes past it.
void UnpackPasswordTemplate(uint8_t* buffer);
// Gives the unpacked password template's message one more line (8 dialog
// units, a line of the dialog's font) and moves the field and the buttons
// below it down as far, the dialog growing with them.
void AddPasswordTextLine(uint8_t* buffer);
