// The one instance of the engine's state and of the settings a run reads.
#include "engine/engine_state.h"
#include "engine/run_settings.h"

ExtractState extract;
RunSettings settings;
char* messageBuffer;

bool AllocateEngineBuffers() {
    extract.slideWindow = static_cast<uint8_t*>(AllocZeroed(WindowAlloc));
    extract.inBuffer = static_cast<uint8_t*>(AllocZeroed(InBufferAlloc));
    extract.outBuffer = static_cast<uint8_t*>(AllocZeroed(IoBufferAlloc));
    return extract.slideWindow && extract.inBuffer && extract.outBuffer;
}
