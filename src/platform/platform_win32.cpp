// The thin platform layer over Win32 for the stub: the simple file calls,
// whose error value is -1, and the few other services the engine needs.
// Entry paths in UTF-8 and paths beyond MAX_PATH go to the wide calls here;
// the engine knows only bytes and whether they are UTF-8.
#include "platform/platform.h"
#include "common/name_rules.h"
#include "engine/format.h"
#include <windows.h>

namespace {

enum : uint32_t {
    // The longest path the wide calls take (32,767 characters), its
    // terminator, and room for the \\?\UNC\ prefix in front of it.
    WidePathSize = 32768 + 8,
    // The longest path the plain calls take: CreateDirectory keeps room
    // for an 8.3 name below the folder within MAX_PATH.
    PlainPathMax = MAX_PATH - 12 - 1,
};

WCHAR widePlain[WidePathSize]; // a path converted to UTF-16 as it is
WCHAR wideLong[WidePathSize];  // ... as a full path in the \\?\ form
char exactAnsi[MAX_PATH];      // a UTF-8 name's exact ANSI form (95 family)
WCHAR wideCheck[MAX_PATH];     // ... converted back, to compare

// The 95 family sets the top bit of the version; it has no wide file calls.
bool IsWindowsNt() {
    return static_cast<int32_t>(GetVersion()) >= 0;
}

// UTF-8 to UTF-16 (surrogate pairs beyond U+FFFF) into room units with
// terminator; a byte that is no UTF-8 becomes '?'. Returns the units without
// terminator, or room when the text does not fit.
uint32_t Utf8ToWide(const char* text, WCHAR* wide, uint32_t room) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    uint32_t count = 0;
    while (*p && count + 2 < room) {
        uint32_t character;
        uint32_t size = DecodeUtf8(p, 4, &character);
        if (!size) {
            character = '?';
            size = 1;
        }
        if (character > 0xFFFF) {
            wide[count++] = static_cast<WCHAR>(0xD7C0 + (character >> 10));
            character = 0xDC00 | (character & 0x3FF);
        }
        wide[count++] = static_cast<WCHAR>(character);
        p += size;
    }
    wide[count] = 0;
    return *p ? room : count;
}

// Whether UTF-8 text has an exact form in the ANSI code page, left in
// exactAnsi: converted without the default character, it must convert back
// to the same text. A best fit (the fullwidth solidus to '/', the yen sign
// to the backslash of code page 932) does not come back, so no character
// turns into a separator, a dot or a colon on the way to the ANSI calls.
bool ExactAnsi(const char* text) {
    uint32_t count = Utf8ToWide(text, widePlain, WidePathSize);
    BOOL usedDefault = FALSE;
    if (!WideCharToMultiByte(CP_ACP, 0, widePlain, -1, exactAnsi, MAX_PATH, nullptr, &usedDefault) || usedDefault)
        return false;
    if (static_cast<uint32_t>(MultiByteToWideChar(CP_ACP, 0, exactAnsi, -1, wideCheck, MAX_PATH)) != count + 1)
        return false;
    for (uint32_t i = 0; i < count; i++)
        if (wideCheck[i] != widePlain[i])
            return false;
    return true;
}

// The path for the ANSI calls, or null when it goes to the wide calls. An
// ANSI path that every plain call takes goes as it is, as the stub has
// always written it; on the 95 family every ANSI path does (the engine refuses the
// longer ones), and a UTF-8 path in its exact ANSI form ("" when it has
// none, which no call finds or makes).
const char* AnsiPath(const char* path, bool utf8) {
    if (!utf8 && TextLength(path) <= PlainPathMax)
        return path;
    if (IsWindowsNt())
        return nullptr;
    if (!utf8)
        return path;
    return ExactAnsi(path) ? exactAnsi : "";
}

// The path for the wide calls: its UTF-8 or ANSI bytes in UTF-16; one that
// not every plain call takes as a full path in the \\?\ form, the only
// form the wide calls take beyond MAX_PATH (GetFullPathNameW leaves it with
// backslashes only and without "." steps). Null when it does not fit.
const WCHAR* WidePath(const char* path, bool utf8) {
    uint32_t count = utf8 ? Utf8ToWide(path, widePlain, WidePathSize)
                          : MultiByteToWideChar(CP_ACP, 0, path, -1, widePlain, WidePathSize) - 1u;
    if (count >= WidePathSize - 1)
        return nullptr;
    if (count <= PlainPathMax)
        return widePlain;
    static const WCHAR uncPrefix[] = L"\\\\?\\UNC\\";
    WCHAR* full = wideLong + 6;
    DWORD length = GetFullPathNameW(widePlain, WidePathSize - 6, full, nullptr);
    if (length == 0 || length >= WidePathSize - 6)
        return nullptr;
    if (full[0] != '\\' || full[1] != '\\') {
        // C:\... becomes \\?\C:\...
        for (int i = 0; i < 4; i++)
            wideLong[2 + i] = uncPrefix[i];
        return wideLong + 2;
    }
    if (full[2] == '?' || full[2] == '.')
        return full; // a device path already
    // \\server\share\... becomes \\?\UNC\server\share\...
    for (int i = 0; i < 8; i++)
        wideLong[i] = uncPrefix[i];
    return wideLong;
}

} // namespace

FileHandle OpenFileForRead(const char* path) {
    return static_cast<FileHandle>(_lopen(path, OF_READ | OF_SHARE_DENY_WRITE));
}

FileHandle CreateFileForWrite(const char* path, bool utf8) {
    if (const char* ansi = AnsiPath(path, utf8))
        return static_cast<FileHandle>(_lcreat(ansi, 0));
    const WCHAR* wide = WidePath(path, utf8);
    if (!wide)
        return FileError;
    // As _lcreat opens a file: read and write, shared for both.
    return reinterpret_cast<FileHandle>(CreateFileW(wide, GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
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

// An ANSI path by directory search, as always; a wide one by its attributes
// (no wildcards there).
bool FindPath(const char* path, bool* isFolder, bool utf8) {
    DWORD attributes;
    if (const char* ansi = AnsiPath(path, utf8)) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(ansi, &found);
        if (search == INVALID_HANDLE_VALUE)
            return false;
        FindClose(search);
        attributes = found.dwFileAttributes;
    } else {
        const WCHAR* wide = WidePath(path, utf8);
        attributes = wide ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return false;
    }
    if (isFolder)
        *isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

bool CreateFolder(const char* path, bool utf8) {
    if (const char* ansi = AnsiPath(path, utf8))
        return CreateDirectoryA(ansi, nullptr);
    const WCHAR* wide = WidePath(path, utf8);
    return wide && CreateDirectoryW(wide, nullptr);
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

bool NameFitsSystem(const char* name, bool utf8) {
    return !utf8 || IsWindowsNt() || ExactAnsi(name);
}

uint32_t LongestPath() {
    // The system counts the long form's prefix within its 32,767.
    return IsWindowsNt() ? WidePathSize - 1 - 2 * 8 : MAX_PATH - 1;
}

// The folder is at most MAX_PATH characters; each takes at most 3 bytes.
// Code pages give no surrogates, so every character is one unit.
void AnsiToUtf8(const char* ansi, char* utf8, uint32_t size) {
    WCHAR wide[MAX_PATH + 1];
    if (!MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide, MAX_PATH + 1))
        wide[0] = 0;
    uint8_t* out = reinterpret_cast<uint8_t*>(utf8);
    uint8_t* last = out + size - 3; // room for one more character and the terminator
    for (const WCHAR* w = wide; *w && out < last; w++) {
        uint32_t c = *w;
        if (c < 0x80) {
            *out++ = static_cast<uint8_t>(c);
        } else {
            if (c < 0x800) {
                *out++ = static_cast<uint8_t>(0xC0 | c >> 6);
            } else {
                *out++ = static_cast<uint8_t>(0xE0 | c >> 12);
                *out++ = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
            }
            *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
        }
    }
    *out = 0;
}

// WC_NO_BEST_FIT_CHARS: a character the code page lacks shows as '?', never
// as a look-alike (the 95 family knows no such flag). A system whose ANSI
// code page is UTF-8 takes neither flags nor a default character.
void TextForDisplay(const char* text, bool utf8, char* shown, uint32_t size) {
    if (!utf8) {
        CopyText(shown, size, text);
        return;
    }
    Utf8ToWide(text, widePlain, WidePathSize);
    if (!WideCharToMultiByte(CP_ACP, IsWindowsNt() ? WC_NO_BEST_FIT_CHARS : 0, widePlain, -1, shown,
                             static_cast<int>(size), "?", nullptr) &&
        !WideCharToMultiByte(CP_ACP, 0, widePlain, -1, shown, static_cast<int>(size), nullptr, nullptr))
        shown[0] = 0;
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
