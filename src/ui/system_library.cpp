// Run-time DLL loads by full path from the system folder.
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
