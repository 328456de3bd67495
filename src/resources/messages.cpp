// The message table: generated data (make_message_table.py) looked up by slot.
#include "common/messages.h"
#include "message_table.inc"

const char* MessageText(int slot) {
    return reinterpret_cast<const char*>(messageData) + messageOffsets[slot];
}

const uint8_t* PasswordDialogTemplate(uint32_t* size) {
    *size = sizeof passwordTemplate;
    return passwordTemplate;
}
