// The Linux and the Windows side of host_os.h.
#include "host_os.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

std::string WideToUtf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(size_t(n - 1));
    return out;
}

std::wstring Utf8ToWide(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    out.resize(size_t(n - 1));
    return out;
}

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = text ? WideToUtf8(text) : "error " + std::to_string(code);
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
        out.pop_back();
    return out;
}

} // namespace

fs::path PathFromUtf8(const std::string& utf8) {
    return fs::path(Utf8ToWide(utf8));
}

std::string PathToUtf8(const fs::path& path) {
    return WideToUtf8(path.wstring().c_str());
}

std::vector<std::string> CommandLineArgs(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; i++)
        args.push_back(WideToUtf8(wide[i]));
    LocalFree(wide);
    return args;
}

fs::path ProgramFolder() {
    wchar_t self[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, self, DWORD(sizeof self / sizeof self[0]));
    if (n == 0 || n >= sizeof self / sizeof self[0])
        return fs::path();
    return fs::path(self).parent_path();
}

bool IsTerminal(FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

bool ModifiedLocalTime(const fs::path& path, struct tm& out) {
    struct _stat64 st;
    if (_wstat64(path.c_str(), &st) != 0)
        return false;
    __time64_t t = st.st_mtime;
    return _localtime64_s(&out, &t) == 0;
}

bool RenameOver(const fs::path& temp, const fs::path& target, std::string& why) {
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    why = SystemMessage(GetLastError());
    return false;
}

#else

fs::path PathFromUtf8(const std::string& utf8) {
    return fs::path(utf8);
}

std::string PathToUtf8(const fs::path& path) {
    return path.string();
}

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

fs::path ProgramFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

bool IsTerminal(FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

bool ModifiedLocalTime(const fs::path& path, struct tm& out) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    time_t t = st.st_mtime;
    return localtime_r(&t, &out) != nullptr;
}

bool RenameOver(const fs::path& temp, const fs::path& target, std::string& why) {
    if (rename(temp.c_str(), target.c_str()) == 0)
        return true;
    why = strerror(errno);
    return false;
}

#endif
