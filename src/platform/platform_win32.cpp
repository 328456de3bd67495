// The thin platform layer over Win32 for the stub: the simple file calls,
// whose error value is -1, and the few other services the engine needs.
#include "platform/platform.h"
#include <windows.h>

FileHandle OpenFileForRead(const char* path) {
    return static_cast<FileHandle>(_lopen(path, OF_READ | OF_SHARE_DENY_WRITE));
}

FileHandle CreateFileForWrite(const char* path) {
    return static_cast<FileHandle>(_lcreat(path, 0));
}

int32_t ReadFile(FileHandle file, void* buffer, uint32_t count) {
    return static_cast<int32_t>(_lread(static_cast<HFILE>(file), buffer, count));
}

int32_t WriteFile(FileHandle file, const void* buffer, uint32_t count) {
    return static_cast<int32_t>(
        _lwrite(static_cast<HFILE>(file), static_cast<LPCCH>(buffer), count));
}

int32_t SeekFile(FileHandle file, int32_t offset, SeekOrigin origin) {
    return _llseek(static_cast<HFILE>(file), offset, origin);
}

void CloseFile(FileHandle file) {
    _lclose(static_cast<HFILE>(file));
}

bool ReadVolumeLabel(const char* root, char* label, uint32_t labelSize) {
    return GetVolumeInformationA(root, label, labelSize, nullptr, nullptr, nullptr, nullptr, 0);
}

uint32_t GetDriveKind(const char* root) {
    return GetDriveTypeA(root);
}

bool FindPath(const char* path, bool* isFolder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    if (isFolder)
        *isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

bool CreateFolder(const char* path) {
    return CreateDirectoryA(path, nullptr);
}

void SetFileDosTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
    FILETIME local, universal;
    // A date the clamping lets through but no calendar has (30 February)
    // fails the conversion: the file then keeps the time of its writing
    // rather than whatever the unset FILETIME holds.
    if (!DosDateTimeToFileTime(dosDate, dosTime, &local) || !LocalFileTimeToFileTime(&local, &universal))
        return;
    // The simple file calls hand out the system's file handle itself.
    SetFileTime(reinterpret_cast<HANDLE>(file), &universal, &universal, &universal);
}

void SetFileExactTime(FileHandle file, const FileTimes* times) {
    SetFileTime(reinterpret_cast<HANDLE>(file), reinterpret_cast<const FILETIME*>(&times->created),
                reinterpret_cast<const FILETIME*>(&times->accessed),
                reinterpret_cast<const FILETIME*>(&times->written));
}

void OemToAnsiInPlace(char* text, uint32_t length) {
    OemToCharBuffA(text, text, length);
}

void* AllocZeroed(uint32_t size) {
    return LocalAlloc(LPTR, size);
}

void FreeBlock(void* block) {
    LocalFree(block);
}

bool noWindows;

int ShowMessageBox(WindowHandle owner, const char* text, const char* caption, uint32_t style) {
    if (noWindows)
        return 0;
    return MessageBoxA(static_cast<HWND>(owner), text, caption, style);
}
