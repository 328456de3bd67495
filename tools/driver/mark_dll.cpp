// A DLL that leaves a mark when it is loaded: "<its own path>.loaded". Copied
// under the names of system DLLs and put beside a program, it shows whether
// that program loads a DLL from its own folder instead of the system's. It
// has no runtime and no exports; it only has to be loaded to tell.
#include <windows.h>

extern "C" BOOL WINAPI MarkEntry(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    char path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    lstrcatA(path, ".loaded");
    HANDLE mark = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE)
        CloseHandle(mark);
    return TRUE;
}
