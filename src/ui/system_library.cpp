// Run-time DLL loads by full path from the system folder, and look-ups of
// functions that older systems lack.
#include "ui/system_library.h"
#include "engine/format.h"

HMODULE LoadSystemLibrary(const char* name) {
    char path[MAX_PATH + 16];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || TextLength(name) > 15)
        return nullptr;
    AppendText(path, sizeof path, "\\");
    AppendText(path, sizeof path, name);
    return LoadLibraryA(path);
}

void* SystemFunction(const char* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(library), name));
}
