// A stand-in for the program a self-extractor runs after unzipping. It
// appends to a log (UTF-8) its command line exactly as it got it, its
// working folder and its own path, and then does what its arguments ask:
//   /log=PATH    the log (required; a Wine path without blanks)
//   /exit=N      end with exit code N (default 0)
//   /child=MS    start a copy of itself that outlives it by MS milliseconds
//                and then logs whether its own file still exists
// The copy is started as `"<own path>" /sleep=MS /log=PATH`.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring Option(const wchar_t* line, const wchar_t* name) {
    const wchar_t* at = std::wcsstr(line, name);
    if (!at)
        return L"";
    at += std::wcslen(name);
    const wchar_t* end = at;
    while (*end && *end != L' ' && *end != L'"')
        end++;
    return std::wstring(at, end);
}

void Log(const std::wstring& path, const std::wstring& line) {
    HANDLE log = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE)
        return;
    std::wstring text = line + L"\n";
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &bytes[0], size, nullptr, nullptr);
    DWORD written;
    WriteFile(log, bytes.data(), static_cast<DWORD>(bytes.size() - 1), &written, nullptr);
    CloseHandle(log);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const wchar_t* line = GetCommandLineW();
    std::wstring log = Option(line, L"/log=");
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring sleep = Option(line, L"/sleep=");
    if (!sleep.empty()) {
        Sleep(static_cast<DWORD>(_wtoi(sleep.c_str())));
        bool exists = GetFileAttributesW(self) != INVALID_FILE_ATTRIBUTES;
        Log(log, std::wstring(L"child-end ") + (exists ? L"1" : L"0"));
        return 0;
    }
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    Log(log, std::wstring(L"cmdline ") + line);
    Log(log, std::wstring(L"cwd ") + folder);
    Log(log, std::wstring(L"exe ") + self);
    std::wstring child = Option(line, L"/child=");
    if (!child.empty()) {
        std::wstring command = L"\"" + std::wstring(self) + L"\" /sleep=" + child + L" /log=" + log;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started;
        if (CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &started)) {
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
            Log(log, L"child-start");
        }
    }
    std::wstring code = Option(line, L"/exit=");
    int exitCode = code.empty() ? 0 : _wtoi(code.c_str());
    Log(log, L"exit " + std::to_wstring(exitCode));
    return exitCode;
}
