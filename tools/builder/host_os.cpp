// The Linux and the Windows side of host_os.h.
#include "host_os.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <iconv.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// The first call, given -1 as the length, asks for the size including the terminating null. The
// string is sized to that, filled, then cut by one to drop the null: L"ab" gives n = 3 and a
// result of length 2. A conversion that fails (n <= 0) yields an empty string.
std::string WideToUtf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(size_t(n - 1));
    return out;
}

// Works the same way as WideToUtf8 in the other direction: it measures including the null, fills,
// and drops the null. Text that cannot be converted comes back empty.
std::wstring Utf8ToWide(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    out.resize(size_t(n - 1));
    return out;
}

// The system allocates the message buffer itself, which is why it is released with LocalFree. When
// no message exists for the code, text stays null and the result is "error N".
std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = text ? WideToUtf8(text) : "error " + std::to_string(code);
    LocalFree(text);
    // Trailing line ends and full stops are stripped, so that callers can put the reason in the
    // middle of their own sentence.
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

fs::path LongFormPath(const fs::path& path) {
    const std::wstring& text = path.native();
    if (text.rfind(L"\\\\?\\", 0) == 0 || text.rfind(L"\\\\.\\", 0) == 0)
        return path;
    DWORD n = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    // The sizing call counts the terminating null, and the filling call returns the length without
    // it. A result not smaller than the buffer, or zero, means the call failed, so the path is
    // returned unchanged.
    if (n == 0 || (n = GetFullPathNameW(text.c_str(), n, &full[0], nullptr)) == 0 || n >= full.size())
        return path;
    full.resize(n);
    // A share path \\server\share\x loses its two leading backslashes and becomes
    // \\?\UNC\server\share\x.
    if (full.rfind(L"\\\\", 0) == 0)
        return fs::path(L"\\\\?\\UNC\\" + full.substr(2));
    return fs::path(L"\\\\?\\" + full);
}

bool ListFolder(const fs::path& folder, std::vector<fs::path>& names, std::string& why) {
    names.clear();
    WIN32_FIND_DATAW found;
    // The \* pattern enumerates every entry. FindFirstFileW already returns the first entry, which
    // is why the loop is a do-while.
    HANDLE find = FindFirstFileW((folder.native() + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        why = SystemMessage(GetLastError());
        return false;
    }
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(fs::path(name));
    } while (FindNextFileW(find, &found));
    // The loop ends when FindNextFileW fails. Only ERROR_NO_MORE_FILES means the listing is
    // complete, and the code is read before FindClose, which could change it.
    DWORD code = GetLastError();
    FindClose(find);
    if (code != ERROR_NO_MORE_FILES) {
        why = SystemMessage(code);
        return false;
    }
    return true;
}

// argc and argv are ignored here. The wide command line is parsed again so that the arguments keep
// characters outside the narrow code page. Index 0 is the program name and is skipped, and a
// failed parse (wide null) gives an empty list.
std::vector<std::string> CommandLineArgs(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; i++)
        args.push_back(WideToUtf8(wide[i]));
    LocalFree(wide);
    return args;
}

bool IsTerminal(FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

// If stdin is not a console, GetConsoleMode fails and nothing is prompted. Echo is cleared and
// line input is kept, so the characters arrive after Enter.
bool ReadHiddenLine(const char* prompt, std::string& line) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(in, &mode) ||
        !SetConsoleMode(in, (mode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT))
        return false;
    fputs(prompt, stderr);
    fflush(stderr);
    std::wstring wide;
    wchar_t c;
    DWORD got = 0;
    bool ended = false;
    // Reads one wide character at a time. A \r is dropped and \n ends the line. An empty line
    // ended by Enter still returns true.
    while (ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1) {
        if (c == L'\n') {
            ended = true;
            break;
        }
        if (c != L'\r')
            wide += c;
    }
    SetConsoleMode(in, mode);
    fputc('\n', stderr);
    line = WideToUtf8(wide.c_str());
    return ended || !line.empty();
}

bool ModifiedTime(const fs::path& path, FileTime& out) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    // 100-nanosecond units since 1601-01-01 UTC, which lies 11,644,473,600
    // seconds before 1970.
    uint64_t ticks = uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    // Ticks divided by 10^7 give seconds since 1601, and subtracting the offset moves them to
    // 1970. For example, ticks of 116444736000000000 give 0 seconds and 0 nanoseconds.
    out.seconds = int64_t(ticks / 10000000) - 11644473600;
    out.nanoseconds = uint32_t(ticks % 10000000) * 100;
    return true;
}

bool LocalCalendarTime(int64_t seconds, struct tm& out) {
    __time64_t t = seconds;
    // _localtime64_s returns 0 on success.
    return _localtime64_s(&out, &t) == 0;
}

bool DecodeCodePage(unsigned number, const std::string& bytes, std::u32string& out, bool& known) {
    known = IsValidCodePage(number) != 0;
    out.clear();
    if (!known)
        return false;
    if (bytes.empty())
        return true;
    // Some code pages (the ISO-2022 family and others) take no flags at all.
    DWORD flags = MB_ERR_INVALID_CHARS;
    // A sizing call is made first. If the code page rejects MB_ERR_INVALID_CHARS, the call is
    // repeated with no flags, and that conversion no longer refuses invalid bytes.
    int n = MultiByteToWideChar(number, flags, bytes.data(), int(bytes.size()), nullptr, 0);
    if (n == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        flags = 0;
        n = MultiByteToWideChar(number, flags, bytes.data(), int(bytes.size()), nullptr, 0);
    }
    if (n <= 0)
        return false;
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(number, flags, bytes.data(), int(bytes.size()), &wide[0], n);
    // Turns UTF-16 into code points. A high surrogate followed by a low one is combined: 0xD83D
    // 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Any unpaired surrogate fails the
    // decode.
    for (size_t i = 0; i < wide.size(); i++) {
        char32_t c = char16_t(wide[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (char16_t(wide[++i]) - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            return false;
        out += c;
    }
    return true;
}

bool IsLink(const fs::path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // FILE_ATTRIBUTE_REPARSE_POINT covers symbolic links and junctions alike. A missing path
    // yields INVALID_FILE_ATTRIBUTES and so false.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool WriteNewFile(const fs::path& path, const uint8_t* data, size_t count, bool& exists, std::string& why) {
    // CREATE_NEW fails on any existing name; FILE_FLAG_OPEN_REPARSE_POINT
    // keeps a link planted there from being followed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        why = SystemMessage(code);
        return false;
    }
    exists = false;
    bool ok = true;
    while (ok && count) {
        // WriteFile takes a DWORD count, so the data goes in chunks of at most 0x40000000 bytes. A
        // short write counts as a failure.
        DWORD step = count > 0x40000000u ? 0x40000000u : DWORD(count), done = 0;
        ok = WriteFile(file, data, step, &done, nullptr) && done == step;
        data += step;
        count -= step;
    }
    // The reason is captured before CloseHandle can change the last error. A failure to close is
    // only reported when every write succeeded.
    if (!ok) why = SystemMessage(GetLastError());
    if (!CloseHandle(file) && ok) {
        ok = false;
        why = SystemMessage(GetLastError());
    }
    if (!ok) DeleteFileW(path.c_str());
    return ok;
}

bool RenameOver(const fs::path& temp, const fs::path& target, std::string& why) {
    // MOVEFILE_REPLACE_EXISTING lets the move overwrite an existing target.
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    why = SystemMessage(GetLastError());
    return false;
}

#else

fs::path PathFromUtf8(const std::string& utf8) {
    // The UTF-8 bytes are taken as the native path unchanged.
    return fs::path(utf8);
}

std::string PathToUtf8(const fs::path& path) {
    return path.string();
}

fs::path LongFormPath(const fs::path& path) {
    return path;
}

// directory_iterator leaves out "." and ".." itself. The error_code forms keep it from throwing,
// and an error while advancing stops the loop and becomes the reason. Only the last component of
// each path is kept.
bool ListFolder(const fs::path& folder, std::vector<fs::path>& names, std::string& why) {
    names.clear();
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename());
    if (ec) why = ec.message();
    return !ec;
}

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
    // Skips argv[0], the program name.
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool IsTerminal(FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

namespace {

// The terminal's settings before the password prompt turned echo off, and
// the signals that must not leave it off when they end the program.
struct termios savedTerminal;
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Puts the saved terminal settings back, restores the signal's default action and raises the
// signal again. The process therefore still ends by that signal, with echo on.
void RestoreTerminalAndEnd(int sig) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

bool ReadHiddenLine(const char* prompt, std::string& line) {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        return false;
    // The previous actions are saved in before[] and put back after the read whatever its outcome.
    // The handlers go in before echo is turned off, so a signal at any point from then on restores
    // the terminal.
    struct sigaction ending = {}, before[sizeof kEndingSignals / sizeof kEndingSignals[0]];
    ending.sa_handler = RestoreTerminalAndEnd;
    sigemptyset(&ending.sa_mask);
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; i++)
        sigaction(kEndingSignals[i], &ending, &before[i]);
    struct termios quiet = savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // TCSAFLUSH also discards input typed before the switch.
    bool ok = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    bool ended = false;
    if (ok) {
        fputs(prompt, stderr);
        fflush(stderr);
        int c;
        // Bytes are kept as they arrive until newline or end of input. A trailing \r, as sent by
        // some terminals, is removed afterwards.
        while ((c = fgetc(stdin)) != EOF) {
            if (c == '\n') {
                ended = true;
                break;
            }
            line += char(c);
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        fputc('\n', stderr);
    }
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; i++)
        sigaction(kEndingSignals[i], &before[i], nullptr);
    // False when echo could not be turned off, or when input ended before anything was typed.
    return ok && (ended || !line.empty());
}

bool ModifiedTime(const fs::path& path, FileTime& out) {
    struct stat st;
    // stat follows links, so a link reports its target's time. st_mtim carries the nanoseconds.
    if (stat(path.c_str(), &st) != 0)
        return false;
    out.seconds = st.st_mtim.tv_sec;
    out.nanoseconds = uint32_t(st.st_mtim.tv_nsec);
    return true;
}

bool LocalCalendarTime(int64_t seconds, struct tm& out) {
    time_t t = time_t(seconds);
    // time_t may be narrower than 64 bits. The round trip rejects seconds that do not fit instead
    // of converting a truncated value.
    return int64_t(t) == seconds && localtime_r(&t, &out) != nullptr;
}

bool DecodeCodePage(unsigned number, const std::string& bytes, std::u32string& out, bool& known) {
    out.clear();
    // glibc names Windows' code pages CP437, CP866, CP932, CP1251 and so on.
    std::string name = "CP" + std::to_string(number);
    iconv_t cd = iconv_open("UTF-32LE", name.c_str());
    known = cd != iconv_t(-1);
    if (!known)
        return false;
    // A copy is made because iconv takes a non-const input pointer.
    std::string in = bytes;
    // Reserves four bytes of UTF-32 per input byte, plus 16 spare.
    std::string wide(in.size() * 4 + 16, '\0');
    char* from = &in[0];
    size_t fromLeft = in.size();
    char* to = &wide[0];
    size_t toLeft = wide.size();
    // Strict: an invalid or incomplete sequence stops the conversion.
    bool ok = in.empty() || iconv(cd, &from, &fromLeft, &to, &toLeft) != size_t(-1);
    iconv_close(cd);
    if (!ok || fromLeft != 0)
        return false;
    size_t produced = wide.size() - toLeft;
    // Assembles each little-endian group of four bytes into one code point.
    for (size_t i = 0; i + 4 <= produced; i += 4) {
        char32_t c = char32_t(uint8_t(wide[i])) | char32_t(uint8_t(wide[i + 1])) << 8 |
                     char32_t(uint8_t(wide[i + 2])) << 16 | char32_t(uint8_t(wide[i + 3])) << 24;
        out += c;
    }
    return true;
}

bool IsLink(const fs::path& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool WriteNewFile(const fs::path& path, const uint8_t* data, size_t count, bool& exists, std::string& why) {
    // O_CREAT with O_EXCL fails on any existing name, a dangling link included. Mode 0600 keeps
    // the file private while it is filled, and 0755 is applied only after the data is complete.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        exists = errno == EEXIST;
        why = strerror(errno);
        return false;
    }
    exists = false;
    bool ok = true;
    while (ok && count) {
        ssize_t done = write(fd, data, count);
        // Writes interrupted by a signal are retried. A write of zero bytes is treated as failure,
        // so the loop cannot spin.
        if (done < 0 && errno == EINTR) continue;
        ok = done > 0;
        if (!ok) why = done < 0 ? strerror(errno) : "write error (is the disk full?)";
        else {
            data += done;
            count -= size_t(done);
        }
    }
    // The mode goes on through the open file, never by the name.
    if (ok && fchmod(fd, 0755) != 0) {
        ok = false;
        why = strerror(errno);
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        why = strerror(errno);
    }
    // A file created here but not completely written is removed, so no partial output stays
    // behind.
    if (!ok) unlink(path.c_str());
    return ok;
}

bool RenameOver(const fs::path& temp, const fs::path& target, std::string& why) {
    // rename replaces an existing target in one step. It fails when the two paths are on different
    // file systems.
    if (rename(temp.c_str(), target.c_str()) == 0)
        return true;
    why = strerror(errno);
    return false;
}

#endif
