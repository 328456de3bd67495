// The few operating-system services the engine uses, behind one small
// interface: the stub implements it over Win32 (platform_win32.cpp), the host
// build over POSIX (platform_host.cpp) so the engine runs under sanitizers,
// valgrind and fuzzers. Nothing else in src/engine touches the OS.
#pragma once
#include <stddef.h>
#include <stdint.h>

// A file handle as the simple Win32 file calls give it: -1 is the error
// value, 0 means "no file" in the state fields that hold one.
typedef intptr_t FileHandle;
enum : intptr_t { FileError = -1 };

// Opaque window handle; null before the main dialog exists.
typedef void* WindowHandle;

// Paths of entries are bytes of the system's ANSI code page, or UTF-8 where
// the entry says so (`utf8`); the destination folder is always ANSI, and the
// engine hands it over in UTF-8 with a UTF-8 name (AnsiToUtf8). The Win32
// side takes an ANSI path short enough for every plain call (247
// characters: CreateDirectory keeps room for an 8.3 name) to the ANSI calls,
// as always; every other path goes to the wide calls, in the \\?\ form when
// it is longer, and on the Windows 95 family (no wide calls) a UTF-8 path to
// the ANSI calls once converted exactly (NameFitsSystem).
FileHandle OpenFileForRead(const char* path);   // read access, writers locked out
FileHandle CreateFileForWrite(const char* path, bool utf8 = false); // create or truncate, normal attributes
int32_t ReadFile(FileHandle file, void* buffer, uint32_t count);        // count read, or -1
int32_t WriteFile(FileHandle file, const void* buffer, uint32_t count); // count written, or -1
enum SeekOrigin { SeekFromStart = 0, SeekFromCurrent = 1 };
int32_t SeekFile(FileHandle file, int32_t offset, SeekOrigin origin); // new position, or -1
void CloseFile(FileHandle file);

// Volume label of the drive whose root is given ("A:\"); false when the drive
// holds no readable disk. label gets at most labelSize bytes with terminator.
bool ReadVolumeLabel(const char* root, char* label, uint32_t labelSize);
// Drive type of a root such as "C:\": 0 unknown, 1 no such root, above 1 usable.
uint32_t GetDriveKind(const char* root);
// Existence test; *isFolder set to 1 for a folder.
bool FindPath(const char* path, bool* isFolder, bool utf8 = false);
bool CreateFolder(const char* path, bool utf8 = false); // true on success
// Stamp creation, access and write time from DOS local date and time.
void SetFileDosTime(FileHandle file, uint16_t dosDate, uint16_t dosTime);
// Times in 100 ns steps since 1 January 1601, UTC (the system's FILETIME).
struct FileTimes {
    uint64_t written, accessed, created;
};
// Stamps the three times as they are, whatever the time zone.
void SetFileExactTime(FileHandle file, const FileTimes* times);

// Whether the system can give a file this entry name (UTF-8 or ANSI bytes):
// false only on the Windows 95 family for a UTF-8 name that has no exact
// form in the ANSI code page.
bool NameFitsSystem(const char* name, bool utf8);
// The longest path, in UTF-16 units, that the file calls take: 32,767 on
// Windows NT less the \\?\UNC\ prefix of the long form, 259 on the 95 family.
uint32_t LongestPath();
// The ANSI text in UTF-8 (at most size bytes with terminator).
void AnsiToUtf8(const char* ansi, char* utf8, uint32_t size);
// A path or name for the user's eyes: UTF-8 becomes ANSI text with '?' for
// what the code page lacks (and for bytes that are no UTF-8); ANSI is copied.
void TextForDisplay(const char* text, bool utf8, char* shown, uint32_t size);

// Converts length bytes of text in place from the OEM to the ANSI code page.
void OemToAnsiInPlace(char* text, uint32_t length);

void* AllocZeroed(uint32_t size); // zero-filled block, null when out of memory
void FreeBlock(void* block);

// Message boxes. The style and the answer use the Win32 MB_ and ID values.
enum : uint32_t {
    BoxOk = 0x0, BoxOkCancel = 0x1, BoxAbortRetryIgnore = 0x2, BoxYesNoCancel = 0x3,
    BoxYesNo = 0x4, BoxIconError = 0x10, BoxIconQuestion = 0x20, BoxDefaultButton2 = 0x100,
    BoxTaskModal = 0x2000,
};
enum : int { AnswerOk = 1, AnswerCancel = 2, AnswerAbort = 3, AnswerRetry = 4,
             AnswerIgnore = 5, AnswerYes = 6, AnswerNo = 7 };
int ShowMessageBox(WindowHandle owner, const char* text, const char* caption, uint32_t style);
// The stub's silent run: set, every box is left unshown and answers 0, as
// one that could not be shown (an error ends the run, a file that exists is
// kept, a disk prompt ends the run as failed).
extern bool noWindows;
