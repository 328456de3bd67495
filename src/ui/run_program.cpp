// Starts the program that a self-extractor was built to run after a complete
// extraction, and keeps the temporary folder that it may unzip into: made
// new under TEMP, removed once the program and everything it started ended.
// No shell is involved: the program is started by its exact path.
#include "ui/run_program.h"
#include "common/messages.h"
#include "common/sfx_record.h"
#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/output.h"
#include "engine/recovery.h"
#include "engine/run_settings.h"
#include "platform/platform.h"
#include "ui/default_folder.h"
#include "ui/system_library.h"
#include <windows.h>

char runString[RunStringMax + 1];

namespace {

// Milliseconds between two looks at the job's count of running processes.
const DWORD JobPollInterval = 100;
// A Win32 path of up to 32,767 characters, as the wide calls take them.
const uint32_t WidePathSize = 32768;

// Everything RunProgram composes and converts, in one block: together far
// more than a stack frame of the stub may hold.
struct RunBuffers {
    char application[RunApplicationSize];
    char command[RunFixedCommandSize];
    char systemFolder[MAX_PATH + 1]; // ANSI
    char folder8[RunFolderMax + 1];  // the destination in UTF-8
    char system8[RunFolderMax + 1];  // the system folder in UTF-8
    wchar_t wideApplication[RunApplicationSize];
    wchar_t wideFolder[MaxFolder + 1];
    wchar_t wideCommand[RunCommandSize];
    char text[RunStringMax + 16]; // the box when it cannot be started
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION counts;
};

typedef HANDLE(WINAPI* CreateJobFunction)(LPSECURITY_ATTRIBUTES, LPCWSTR);
typedef BOOL(WINAPI* AssignJobFunction)(HANDLE, HANDLE);
typedef BOOL(WINAPI* QueryJobFunction)(HANDLE, JOBOBJECTINFOCLASS, LPVOID, DWORD, LPDWORD);
typedef BOOLEAN(WINAPI* RandomFunction)(PVOID, ULONG);

// Job objects came with Windows 2000: looked up (SystemFunction), so that
// the stub still starts where KERNEL32 lacks them.

// A job holding the (still suspended) program, so that every process it
// starts is counted too. Null where the system has no jobs, or where the
// program cannot join one (the stub itself runs in a job that allows none
// inside it): the wait is then for the program alone.
HANDLE JobAround(HANDLE process) {
    auto createJob = reinterpret_cast<CreateJobFunction>(SystemFunction("kernel32.dll", "CreateJobObjectW"));
    auto assign =
        reinterpret_cast<AssignJobFunction>(SystemFunction("kernel32.dll", "AssignProcessToJobObject"));
    HANDLE job = createJob && assign ? createJob(nullptr, nullptr) : nullptr;
    if (job && !assign(job, process)) {
        CloseHandle(job);
        job = nullptr;
    }
    return job;
}

// Returns once no process of the job runs any more.
void WaitForJob(HANDLE job, JOBOBJECT_BASIC_ACCOUNTING_INFORMATION* counts) {
    auto query =
        reinterpret_cast<QueryJobFunction>(SystemFunction("kernel32.dll", "QueryInformationJobObject"));
    while (query && query(job, JobObjectBasicAccountingInformation, counts, sizeof *counts, nullptr) &&
           counts->ActiveProcesses)
        Sleep(JobPollInterval);
}

// Empties the folder in `path` (a block of WidePathSize characters holding
// the folder) and removes it; `path` holds the folder again on return.
void RemoveTree(wchar_t* path) {
    uint32_t length = 0;
    while (path[length])
        length++;
    if (length + 2 + MAX_PATH >= WidePathSize)
        return;
    path[length] = '\\', path[length + 1] = '*', path[length + 2] = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const wchar_t* name = found.cFileName;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            uint32_t i = 0;
            for (; name[i]; i++)
                path[length + 1 + i] = name[i];
            path[length + 1 + i] = 0;
            DWORD attributes = found.dwFileAttributes;
            SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW(path);
            else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                RemoveDirectoryW(path);
            else
                RemoveTree(path);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    path[length] = 0;
    RemoveDirectoryW(path);
}

} // namespace

int RunProgram(bool waitForAll) {
    RunBuffers* b = static_cast<RunBuffers*>(AllocZeroed(sizeof(RunBuffers)));
    if (!b)
        return ExitFailed;
    int code = ExitFailed;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    UINT systemLength = GetSystemDirectoryA(b->systemFolder, MAX_PATH + 1);
    // Both folders are at most MAX_PATH characters, which RunFolderMax holds
    // in UTF-8 whole (the same conversion as the engine's paths).
    AnsiToUtf8(settings.unzipFolder, b->folder8, RunFolderMax + 1);
    AnsiToUtf8(b->systemFolder, b->system8, RunFolderMax + 1);
    // The system's Unicode command line: what follows " -- " is passed on
    // exactly as it was given, whatever its characters.
    const wchar_t* line = GetCommandLineW();
    // The run string is UTF-8, as the archive's names are; the folders come
    // in the ANSI code page and join it in UTF-8.
    if (systemLength && systemLength <= MAX_PATH &&
        MultiByteToWideChar(CP_ACP, 0, settings.unzipFolder, -1, b->wideFolder, MaxFolder + 1) &&
        ComposeRunCommand(runString, b->folder8, b->system8, b->application, b->command) &&
        MultiByteToWideChar(CP_UTF8, 0, b->application, -1, b->wideApplication, RunApplicationSize) &&
        MultiByteToWideChar(CP_UTF8, 0, b->command, -1, b->wideCommand, RunCommandSize) && line &&
        AppendPassedOn(b->wideCommand, RunCommandSize, SkipProgramName(line)) &&
        CreateProcessW(b->wideApplication, b->wideCommand, nullptr, nullptr, FALSE,
                       waitForAll ? CREATE_SUSPENDED : 0, nullptr, b->wideFolder, &startup, &started)) {
        HANDLE job = waitForAll ? JobAround(started.hProcess) : nullptr;
        ResumeThread(started.hThread);
        CloseHandle(started.hThread);
        code = ExitDone;
        if (waitForAll || !(sfxRecord.flags & FlagRunNoWait)) {
            WaitForSingleObject(started.hProcess, INFINITE);
            DWORD programCode = ExitFailed;
            GetExitCodeProcess(started.hProcess, &programCode);
            code = static_cast<int>(programCode);
            if (job)
                WaitForJob(job, &b->counts);
        }
        if (job)
            CloseHandle(job);
        CloseHandle(started.hProcess);
    } else {
        // Also where the system lacks the wide calls (the Windows 95 family).
        FormatText(b->text, sizeof b->text, MessageText(MsgCannotRun), runString);
        ShowMessageBox(nullptr, b->text, appCaption, BoxIconError);
    }
    FreeBlock(b);
    return code;
}

bool MakeTempFolder(char* folder) {
    // Room for "\lumbra-", sixteen digits and the terminator.
    if (!DefaultFolder(folder) || TextLength(folder) + 25 > MaxFolder)
        return false;
    uint32_t length = TextLength(folder);
    auto random = reinterpret_cast<RandomFunction>(SystemFunction("advapi32.dll", "SystemFunction036"));
    for (int attempt = 0; attempt < 16; attempt++) {
        // Without the system's generator the clock still differs from one
        // try to the next; the folder is made new either way.
        uint32_t bits[2] = {GetTickCount(), static_cast<uint32_t>(attempt)};
        if (random)
            random(bits, sizeof bits);
        folder[length] = 0;
        AppendBackslash(folder);
        FormatText(folder + TextLength(folder), 25, "lumbra-%08lx%08lx", bits[0], bits[1]);
        if (CreateDirectoryA(folder, nullptr))
            return true;
    }
    return false;
}

void RemoveTempFolder(const char* folder) {
    wchar_t* path = static_cast<wchar_t*>(AllocZeroed(WidePathSize * sizeof(wchar_t)));
    if (!path)
        return;
    if (folder[0] && MultiByteToWideChar(CP_ACP, 0, folder, -1, path, MaxFolder + 1))
        RemoveTree(path);
    FreeBlock(path);
}
