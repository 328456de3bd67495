// The one instance of the engine's state and of the dialog's state. Both are
// defined here, with the engine, so that the host build (which has no
// dialog) links the same engine the stub does.
#include "engine/engine_state.h"
#include "ui/dialog_state.h"

ExtractState extract;
DialogState dialog;
char* messageBuffer;

bool AllocateEngineBuffers() {
    extract.slideWindow = static_cast<uint8_t*>(AllocZeroed(WindowAlloc));
    extract.inBuffer = static_cast<uint8_t*>(AllocZeroed(IoBufferAlloc));
    extract.outBuffer = static_cast<uint8_t*>(AllocZeroed(IoBufferAlloc));
    return extract.slideWindow && extract.inBuffer && extract.outBuffer;
}
