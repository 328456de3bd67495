// The packed resource store and its unpacking. The stream is generated data
// (make_packed_store.py): both dialog templates, then the texts, unpacked
// once into the message-text block, where the texts are converted from the
// OEM to the ANSI code page. The dialogs are made from the templates where
// they lie.
#include "resources/packed_store.h"
#include "common/messages.h"
#include "engine/engine_state.h"
#include "engine/inflate.h"
#include "engine/recovery.h"
#include "packed_store.inc"

namespace {

enum : uint8_t { GuardFirst = 0xDE, GuardSecond = 0xAD };
static_assert(uint32_t{PackedBlockSize} == uint32_t{MessageBlockSize} && uint32_t{PackedGuardAt} == uint32_t{MessageGuardAt},
              "the store was checked against the sizes allocated here");

// The message-text block: the stream unpacked, MessageBlockSize bytes.
char* messageBlock;
// Where each slot starts in the block. The texts follow each other, each
// ended by its zero: the starts are found once at unpacking rather than
// carried in the image.
uint16_t slotStarts[MsgMainDialog + 1];

// Decodes one whole stream from the stub's data into destination, never
// writing at or past destination + size. Leaves the byte source and the
// sink as a run expects them (no memory mode, no input) and returns the
// decoder's result.
int UnpackStream(const uint8_t* stream, uint32_t length, uint8_t* destination, uint32_t size) {
    extract.inPtr = const_cast<uint8_t*>(stream);
    extract.inCount = static_cast<int32_t>(length);
    extract.outPtr = destination;
    extract.outEnd = destination + size;
    extract.outCount = 0;
    extract.memoryMode = 1;
    int result = Inflate();
    extract.memoryMode = 0;
    extract.inPtr = nullptr;
    extract.inCount = 0;
    return result;
}

} // namespace

const char* MessageText(int slot) {
    return messageBlock + slotStarts[slot];
}

// The guard bytes are the block's last two; the decoder may fill the block
// to its end but no further, so output that reaches them shows there.
char* UnpackMessageBlock(const uint8_t* stream, uint32_t length, uint16_t* starts) {
    uint8_t* block = static_cast<uint8_t*>(AllocZeroed(MessageBlockSize));
    if (!block)
        HeaderCorrupt();
    block[MessageGuardAt] = GuardFirst;
    block[MessageGuardAt + 1] = GuardSecond;
    int result = UnpackStream(stream, length, block, MessageBlockSize);
    // Slot 52, the main template, is the block's start. A text that runs
    // into the guard bytes has lost its end.
    starts[MsgMainDialog] = 0;
    uint32_t at = TextsAt;
    for (int slot = 0; slot < MsgMainDialog && result == InflateOk; slot++) {
        starts[slot] = static_cast<uint16_t>(at);
        while (at < MessageGuardAt && block[at])
            at++;
        at++;
    }
    if (result != InflateOk || at > MessageGuardAt || extract.outPtr > block + MessageGuardAt ||
        block[MessageGuardAt] != GuardFirst || block[MessageGuardAt + 1] != GuardSecond) {
        FreeBlock(block);
        HeaderCorrupt();
    }
    // The texts only: the templates' UTF-16 strings stay as they are.
    OemToAnsiInPlace(reinterpret_cast<char*>(block + TextsAt), at - TextsAt);
    return reinterpret_cast<char*>(block);
}

void UnpackMessages() {
    messageBlock = UnpackMessageBlock(messageStream, MessageStreamLength, slotStarts);
}

void FreeMessages() {
    FreeBlock(messageBlock);
    messageBlock = nullptr;
}

uint8_t* PasswordTemplate() {
    return reinterpret_cast<uint8_t*>(messageBlock + PasswordTemplateAt);
}

void AddPasswordTextLine(uint8_t* passwordTemplate) {
    for (uint8_t word : passwordTextLineWords)
        reinterpret_cast<int16_t*>(passwordTemplate)[word] += 8;
}
