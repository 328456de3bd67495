// Start-up and shutdown: the process entry, the checks that run before any
// window exists, the command line, the modal main dialog and the teardown.
// Every way out returns an ExitCode, so that whoever started the
// self-extractor can tell success from an error or a cancel.
#include "startup/stub_main.h"
#include "engine/archive_input.h"
#include "engine/crc32.h"
#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/output.h"
#include "engine/record_walk.h"
#include "engine/recovery.h"
#include "common/messages.h"
#include "common/sfx_record.h"
#include "startup/stub_image.h"
#include "resources/packed_store.h"
#include "ui/dialog_state.h"
#include "ui/main_dialog.h"
#include "ui/meter.h"
#include "ui/run_program.h"
#include "ui/system_library.h"
#include "ui/unzip_command.h"

namespace {

HMODULE shellLibrary;
const char silentKeyword[] = "SILENT";
bool entryPointMatches;

// A zero-filled block kept for the whole run; start-up cannot go on without it.
char* AllocForRun(uint32_t size) {
    char* block = static_cast<char*>(AllocZeroed(size));
    if (!block)
        HeaderCorrupt();
    return block;
}

// The character set of a Far-East system's code page, 0 for any other. The
// fonts the stub makes ask for it: a font of another set draws names in the
// system's own script as empty boxes (a Korean name in a Japanese font).
uint8_t FarEastCharset(UINT codePage) {
    switch (codePage) {
    case 874:
        return THAI_CHARSET;
    case 932:
        return SHIFTJIS_CHARSET;
    case 936:
        return GB2312_CHARSET;
    case 949:
        return HANGUL_CHARSET;
    case 950:
        return CHINESEBIG5_CHARSET;
    }
    return 0;
}

// Lines of 12 pixels: the texts it is given have lines of 8 dialog units,
// the height of the dialog's font, which is 12 pixels for its 8 points at
// the standard 96 dots per inch.
void CreateSubstituteFont() {
    LOGFONTA font = {};
    font.lfHeight = 12;
    font.lfCharSet = dialog.fontCharset;
    font.lfClipPrecision = CLIP_LH_ANGLES | CLIP_STROKE_PRECIS;
    font.lfQuality = PROOF_QUALITY;
    font.lfPitchAndFamily = VARIABLE_PITCH;
    CopyText(font.lfFaceName, sizeof font.lfFaceName, "Helv");
    dialog.substituteFont = CreateFontIndirectA(&font);
}

// Before anything can load a library by name (a dialog, a message box, the
// shell), later loads are restricted to the system folder, so that a DLL
// placed beside the self-extractor (a Downloads folder) is never loaded in
// place of the system's. Both calls are looked up, since older systems lack
// them; where neither exists the search order stays as it is.
void RestrictDllSearch() {
    typedef BOOL(WINAPI * SetDefaultDirectories)(DWORD);
    typedef BOOL(WINAPI * SetDirectory)(LPCSTR);
    auto setDefault =
        reinterpret_cast<SetDefaultDirectories>(SystemFunction("kernel32.dll", "SetDefaultDllDirectories"));
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return;
    auto setDirectory = reinterpret_cast<SetDirectory>(SystemFunction("kernel32.dll", "SetDllDirectoryA"));
    if (setDirectory)
        setDirectory("");
}

enum : uint32_t { WidePathMax = 1024 }; // characters; far beyond any path a program starts from

// Reads the executable's wide path into ownWidePath. Systems without the
// wide calls (the Windows 95 family) leave it null. A path cut short is left
// empty, so that opening it fails rather than open whatever the cut names.
void ReadOwnWidePath() {
    ownWidePath = static_cast<wchar_t*>(AllocZeroed(WidePathMax * sizeof(wchar_t)));
    if (!ownWidePath)
        return;
    DWORD length = GetModuleFileNameW(nullptr, ownWidePath, WidePathMax);
    if (length == 0) {
        FreeBlock(ownWidePath);
        ownWidePath = nullptr;
    } else if (length >= WidePathMax) {
        ownWidePath[0] = 0;
    }
}

// Makes the folder that holds the executable the current folder, so that
// "." as a destination means that folder. Runs after FindOwnPath: without
// the wide calls the ANSI path it found names the folder.
void EnterOwnFolder() {
    // The folder with its backslash, so that a drive's root stays the root.
    if (ownWidePath) {
        wchar_t* name = ownWidePath;
        for (wchar_t* p = ownWidePath; *p; p++)
            if (*p == '\\')
                name = p + 1;
        wchar_t kept = *name;
        *name = 0;
        SetCurrentDirectoryW(ownWidePath);
        *name = kept;
        return;
    }
    char* name = BaseName(extract.ownPath);
    char kept = *name;
    *name = 0;
    SetCurrentDirectoryA(extract.ownPath);
    *name = kept;
}

void LoadShell() {
    shellLibrary = LoadSystemLibrary("Shell32.dll");
    if (!shellLibrary)
        return;
    dialog.browseForFolder = reinterpret_cast<void*>(GetProcAddress(shellLibrary, "SHBrowseForFolder"));
    dialog.getMalloc = reinterpret_cast<void*>(GetProcAddress(shellLibrary, "SHGetMalloc"));
    dialog.getPathFromIdList = reinterpret_cast<void*>(GetProcAddress(shellLibrary, "SHGetPathFromIDList"));
}

bool HasWildcard(const char* path) {
    for (; *path; path++)
        if (*path == '?' || *path == '*')
            return true;
    return false;
}

// The executable's path with its file name in long form; folders keep the
// form the system reported. ownPath names the file in messages and names the
// parts of a spanned set; the file itself is opened by the exact wide path
// where there is one. The long name comes from a search for that very path:
// a wide path holds no wildcard, while the ANSI form of a name outside the
// code page holds "?", which a search would match against other files.
void FindOwnPath() {
    extract.ownPath[0] = 0;
    if (ownWidePath && ownWidePath[0])
        WideCharToMultiByte(CP_ACP, 0, ownWidePath, -1, extract.ownPath, sizeof extract.ownPath, nullptr,
                            nullptr);
    if (!extract.ownPath[0])
        GetModuleFileNameA(nullptr, extract.ownPath, sizeof extract.ownPath);
    extract.ownPath[sizeof extract.ownPath - 1] = 0;
    char longName[2 * MAX_PATH];
    longName[0] = 0;
    if (ownWidePath) {
        WIN32_FIND_DATAW found;
        HANDLE search = ownWidePath[0] ? FindFirstFileW(ownWidePath, &found) : INVALID_HANDLE_VALUE;
        if (search == INVALID_HANDLE_VALUE)
            return;
        FindClose(search);
        if (!WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, longName, sizeof longName, nullptr, nullptr))
            return;
    } else {
        if (HasWildcard(extract.ownPath))
            return;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(extract.ownPath, &found);
        if (search == INVALID_HANDLE_VALUE)
            return;
        FindClose(search);
        CopyText(longName, sizeof longName, found.cFileName);
    }
    char* name = BaseName(extract.ownPath);
    uint32_t room = static_cast<uint32_t>(sizeof extract.ownPath - (name - extract.ownPath));
    CopyText(name, room, longName);
}

bool TailHasInfoOption(const char* tail) {
    for (; *tail; tail++)
        if (tail[0] == '-' && tail[1] == 'i' && tail[2] == 'n' && tail[3] == 'f' && tail[4] == 'o')
            return true;
    return false;
}

bool StartsWith(const char* text, const char* prefix) {
    while (*prefix)
        if (*text++ != *prefix++)
            return false;
    return true;
}

// The option word of the tail: the text after its first "-" or "/", or null.
char* FindOptionWord(char* tail) {
    while (*tail && *tail != '-' && *tail != '/')
        tail++;
    return *tail ? tail + 1 : nullptr;
}

// Whether the tail's option is SILENT (in any case), looked at without
// changing the tail: "-info" is looked for in it afterwards.
bool AsksSilence(char* tail) {
    char* word = FindOptionWord(tail);
    if (!word)
        return false;
    for (const char* keyword = silentKeyword; *keyword; keyword++)
        if ((*word++ & ~0x20) != *keyword)
            return false;
    return true;
}

// A start-up refusal: its box (none in a silent run) and the exit code.
int Refuse(const char* text, uint32_t style) {
    ShowMessageBox(nullptr, text, appCaption, style);
    return ExitFailed;
}

// Shows the builder's startup message; false when the user declined it.
bool ShowStartupMessage() {
    const char* caption = appCaption;
    if ((sfxRecord.flags & FlagTitleString) && dialog.titleText[0])
        caption = dialog.titleText;
    UINT buttons = MB_OK;
    if (sfxRecord.flags & FlagAskStartup)
        buttons = (sfxRecord.flags & FlagOkCancel) ? MB_OKCANCEL : MB_YESNO;
    int answer = MessageBoxA(nullptr, startupMessage, caption, buttons | MB_TASKMODAL);
    if (answer == IDNO || answer == IDCANCEL)
        return false;
    LocalFree(startupMessage);
    startupMessage = nullptr;
    return true;
}

// The dialog's ExitCode; ExitFailed when it could not be made (no window
// can be shown here).
int RunMainDialog() {
    // The dialog always ends with 1; -1 or 0 tell that it never came up.
    dialog.exitCode = ExitCancelled;
    if (DialogBoxIndirectParamA(instanceHandle, reinterpret_cast<LPCDLGTEMPLATEA>(MessageText(MsgMainDialog)),
                                nullptr, MainDialogProc, 0) == 1)
        return dialog.exitCode;
    return ExitFailed;
}

} // namespace

// The process entry: cuts the program name off the command line. A quoted
// name ends at the next quote, a plain one at the next blank; the one
// character that ended it is stepped over, nothing more.
extern "C" __attribute__((force_align_arg_pointer)) void StubEntry() {
    ExitProcess(StubMain(GetModuleHandleA(nullptr), nullptr, SkipProgramName(GetCommandLineA()), 0));
}

int StubMain(HINSTANCE module, HINSTANCE, char* commandTail, int) {
    RestrictDllSearch();
    ReadOwnWidePath();
    // Elsewhere the stub's fonts keep the Japanese set they always asked for.
    dialog.fontCharset = SHIFTJIS_CHARSET;
    if (uint8_t charset = FarEastCharset(GetACP())) {
        dialog.farEastCodePage = 1;
        dialog.fontCharset = charset;
        CreateSubstituteFont();
    }
    waitCursor = LoadCursorA(nullptr, IDC_WAIT);
    arrowCursor = LoadCursorA(nullptr, IDC_ARROW);
    instanceHandle = module;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    DWORD version = GetVersion();
    LoadShell();
    // Known before anything could show a box: a silent run shows none.
    noWindows = AsksSilence(commandTail);

    RecoveryPoint startup;
    if (ARM_RECOVERY(startup)) // a FatalError (its box was the last word) or Abort at a disk prompt
        return recoveryCode == RunCancelled ? ExitCancelled : ExitFailed;
    messageBuffer = AllocForRun(MessageBufferSize);
    FindOwnPath();
    EnterOwnFolder();
    InitStub();
    // A double-byte system's dialog font sets Latin text wider than the
    // password template was laid out for: its message then takes four lines.
    if (dialog.farEastCodePage)
        AddPasswordTextLine(PasswordTemplate());

    if (!entryPointMatches)
        return Refuse(MessageText(MsgDamaged), BoxIconError);
    // What follows " -- " belongs to the program run after the extraction.
    if (sfxRecord.flags & FlagRunProgram)
        if (char* mark = FindPassOnMark(commandTail))
            mark[mark > commandTail ? -1 : 0] = 0;
    // A silent run is there to unzip: "-info" inside its folder is no question.
    if (!noWindows && TailHasInfoOption(commandTail)) {
        MessageBoxA(nullptr, infoText, appCaption, MB_OK);
        return ExitDone;
    }
    dialog.newShell = 0;
    uint32_t major = version & 0xFF;
    if ((version & 0x80000000u) && major < 4)
        return Refuse(MessageText(MsgNeedsWindows95), BoxOk);
    if (major >= 4)
        dialog.newShell = 1;
    if (sfxRecord.complete == 0)
        return Refuse(MessageText(MsgIncomplete), BoxIconError);
    settings.overwriteAll = (sfxRecord.flags & FlagOverwrite) ? 1 : 0;
    extract.entryEncrypted = (sfxRecord.flags & FlagEncrypted) ? 1 : 0;
    RegisterMeterClass(module);
    if (startupMessage && !noWindows && !ShowStartupMessage())
        return ExitCancelled;
    if (sfxRecord.flags & FlagAuto)
        dialog.autoMode = 1;
    ParseOptions(commandTail);
    // A self-extractor built to run its program from a temporary folder
    // asks for no destination: it unzips at once into a new folder.
    bool temporary = (sfxRecord.flags & (FlagTempFolder | FlagRunProgram)) == (FlagTempFolder | FlagRunProgram);
    if (temporary) {
        if (!MakeTempFolder(settings.unzipFolder))
            return Refuse(MessageText(MsgNoTempFolder), BoxIconError);
        dialog.autoMode = 1;
    }
    int exitCode = noWindows ? UnzipSilently() : RunMainDialog();

    // The archive is closed before the program runs, which may read it.
    FreeEngineBuffers();
    if (exitCode == ExitDone && (sfxRecord.flags & FlagRunProgram))
        exitCode = RunProgram(temporary);
    if (temporary)
        RemoveTempFolder(settings.unzipFolder);
    FreeBlock(messageBuffer);
    FreeMessages();
    FreeBlock(ownWidePath);
    if (shellLibrary)
        FreeLibrary(shellLibrary);
    DISARM_RECOVERY(startup);
    return exitCode;
}

void InitStub() {
    FormSignatures();
    BuildCrcTable();
    OpenArchive();
    if (sfxRecord.stubCrc != 0)
        VerifyStubCrc(sfxRecord.archiveOffset, sfxRecord.stubCrc, sfxRecord.marker);
    // Read now, while archiveFile is still the own file (a spanned set
    // replaces it with disk 1's part); start-up answers it after the strings.
    entryPointMatches = VerifyEntryPoint();
    extract.spanned = (sfxRecord.flags & FlagSpanned) ? 1 : 0;
    extract.diskFileIsExe = (sfxRecord.flags & FlagExeParts) ? 1 : 0;
    extract.currentDisk = 1;
    if (!AllocateEngineBuffers())
        HeaderCorrupt();
    UnpackMessages();
    if (extract.spanned)
        SwitchDisk(1, 1);
    ReadParamStrings();
    VerifyEndRecord();
}

// The command tail's first option: "NOAUTO", or "AUTO" or "SILENT" with an
// optional folder. The word is upper-cased in place; the folder copy is cut
// at the folder field's size. SILENT is unattended too.
void ParseOptions(char* tail) {
    tail = FindOptionWord(tail);
    if (!tail || TextLength(tail) < 4)
        return;
    for (char* p = tail; *p && *p != ' '; p++)
        *p &= ~0x20;
    if (StartsWith(tail, MessageText(MsgKeywordNoAuto))) {
        dialog.autoMode = 0;
        return;
    }
    bool silent = StartsWith(tail, silentKeyword);
    if (!silent && !StartsWith(tail, MessageText(MsgKeywordAuto)))
        return;
    dialog.autoMode = 1;
    tail += silent ? 6 : 4;
    while (*tail == ' ')
        tail++;
    if (!*tail)
        return;
    if (*tail == '"') {
        CopyText(settings.unzipFolder, sizeof settings.unzipFolder, tail + 1);
        for (char* p = settings.unzipFolder; *p; p++)
            if (*p == '"') {
                *p = 0;
                break;
            }
    } else {
        CopyText(settings.unzipFolder, sizeof settings.unzipFolder, tail);
    }
}

void FreeEngineBuffers() {
    FreeBlock(extract.slideWindow);
    FreeBlock(extract.inBuffer);
    FreeBlock(extract.outBuffer);
    extract.slideWindow = extract.inBuffer = extract.outBuffer = nullptr;
    if (extract.archiveFile)
        CloseFile(extract.archiveFile);
    if (extract.outputFile)
        CloseFile(extract.outputFile);
    extract.archiveFile = extract.outputFile = 0;
}
