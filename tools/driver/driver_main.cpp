// lumbra-driver: runs inside Wine beside the program under test and lets the
// Python harness start it, watch its windows and act on them as a user would.
// One request per stdin line, one JSON answer per stdout line, in order.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "json_line.h"
#include "measure_hook.h"
#include "screen_capture.h"
#include "window_info.h"

namespace {

// Wine's own extension of the mount manager: define a drive letter as a Unix
// folder. Layout and code as in Wine 8's include/ddk/mountmgr.h.
constexpr DWORD kIoctlDefineUnixDrive =
    CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
struct MountmgrUnixDrive {
    ULONG size;
    ULONG type; // a DRIVE_* value; DRIVE_NO_ROOT_DIR removes the letter
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDev;
    WCHAR letter;
    USHORT mountPointOffset; // Unix path of the folder, a byte string
    USHORT deviceOffset;
    USHORT labelOffset;
};
static_assert(sizeof(MountmgrUnixDrive) == 32, "the layout Wine 8 expects");

// How often a wait looks again.
constexpr DWORD kPollMs = 50;
// Longest a screenshot waits for the window's pixels to settle.
constexpr DWORD kSettleMs = 2000;

// The program under test: the last one started.
PROCESS_INFORMATION target = {};
// Windows already handed out by wait_window, so the next wait reports a new one.
std::set<HWND> seen;

HWND HandleArg(const Request& req) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(req.Int("hwnd")));
}

// The window to act on: the child with "id" when given, else "hwnd" itself.
HWND TargetArg(const Request& req) {
    HWND window = HandleArg(req);
    return req.Has("id") ? GetDlgItem(window, static_cast<int>(req.Int("id"))) : window;
}

bool TargetExited(DWORD* exitCode) {
    if (!target.hProcess || WaitForSingleObject(target.hProcess, 0) != WAIT_OBJECT_0)
        return false;
    GetExitCodeProcess(target.hProcess, exitCode);
    return true;
}

DWORD ScopePid(const Request& req) {
    return req.Bool("any_process") ? 0 : target.dwProcessId;
}

// Every visible window of the scope, fully described: what a failing test
// shows about the screen it found.
void DescribeAll(JsonWriter& out, DWORD pid) {
    out.BeginArray("windows");
    for (HWND window : TopLevelWindows(pid, true))
        DescribeWindow(out, nullptr, window);
    out.EndArray();
    out.BeginArray("hidden");
    for (HWND window : TopLevelWindows(pid, false))
        if (!IsWindowVisible(window))
            SummarizeWindow(out, window);
    out.EndArray();
}

void Fail(JsonWriter& out, const std::string& message) {
    out.Bool("ok", false).Str("error", message);
}

void FailWin32(JsonWriter& out, const std::string& what) {
    Fail(out, what + " failed, error " + std::to_string(GetLastError()));
}

// Opens a file for the program's standard handles; inheritable, since
// that is how a child gets them. "" stands for the null device.
HANDLE OpenStdHandle(const std::wstring& path, bool forWriting) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.empty() ? L"NUL" : path.c_str(), forWriting ? FILE_APPEND_DATA : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, forWriting ? OPEN_ALWAYS : OPEN_EXISTING,
                       0, nullptr);
}

// Starts the program under test, ending the previous one if it still runs.
// Its standard handles go to the null device and to the file "log": left
// alone, Wine would hand it ours, and whatever it or the crash handler
// prints would break the answers on our stdout.
void Start(const Request& req, JsonWriter& out) {
    // A program left over from a failed step would cover the next one's
    // windows on the screen.
    if (target.hProcess) {
        TerminateProcess(target.hProcess, 255);
        WaitForSingleObject(target.hProcess, 5000);
        CloseHandle(target.hProcess);
        CloseHandle(target.hThread);
        target = {};
    }
    seen.clear();
    std::wstring commandLine = Wide(req.Str("cmdline"));
    std::wstring exe = Wide(req.Str("exe"));
    std::wstring cwd = Wide(req.Str("cwd"));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = OpenStdHandle(L"", false);
    startup.hStdOutput = OpenStdHandle(Wide(req.Str("log")), true);
    startup.hStdError = startup.hStdOutput;
    BOOL started = CreateProcessW(exe.empty() ? nullptr : exe.c_str(), &commandLine[0], nullptr, nullptr,
                                  TRUE, 0, nullptr, cwd.empty() ? nullptr : cwd.c_str(), &startup, &target);
    DWORD error = GetLastError();
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput})
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    if (!started) {
        target = {};
        SetLastError(error);
        FailWin32(out, "CreateProcess");
        return;
    }
    out.Bool("ok", true).Int("pid", target.dwProcessId);
}

void WaitWindow(const Request& req, JsonWriter& out) {
    DWORD pid = ScopePid(req);
    if (!pid && !req.Bool("any_process")) {
        Fail(out, "no program was started");
        return;
    }
    bool onlyNew = req.Bool("new", true);
    std::wstring wantClass = Wide(req.Str("class"));
    std::wstring wantCaption = Wide(req.Str("caption"));
    DWORD timeout = static_cast<DWORD>(req.Int("timeout_ms", 10000));
    DWORD start = GetTickCount();
    for (;;) {
        DWORD exitCode = 0;
        // Looked at before the windows so that a window shown just before
        // the exit is still reported.
        bool exited = pid && TargetExited(&exitCode);
        for (HWND window : TopLevelWindows(pid, true)) {
            if (onlyNew && seen.count(window))
                continue;
            if (!wantClass.empty() && ClassOf(window) != wantClass)
                continue;
            if (!wantCaption.empty() && WindowText(window) != wantCaption)
                continue;
            seen.insert(window);
            out.Bool("ok", true);
            DescribeWindow(out, "window", window);
            return;
        }
        if (exited) {
            Fail(out,
                 "the program exited with code " + std::to_string(exitCode) + " before the window appeared");
            out.Int("exit_code", exitCode);
            return;
        }
        if (GetTickCount() - start >= timeout) {
            Fail(out, "no such window appeared in " + std::to_string(timeout) + " ms");
            DescribeAll(out, pid);
            return;
        }
        Sleep(kPollMs);
    }
}

void WaitGone(const Request& req, JsonWriter& out) {
    HWND window = HandleArg(req);
    DWORD timeout = static_cast<DWORD>(req.Int("timeout_ms", 10000));
    DWORD start = GetTickCount();
    while (IsWindow(window) && IsWindowVisible(window)) {
        if (GetTickCount() - start >= timeout) {
            Fail(out, "the window is still shown after " + std::to_string(timeout) + " ms");
            DescribeWindow(out, "window", window);
            return;
        }
        Sleep(kPollMs);
    }
    out.Bool("ok", true);
}

void WaitExit(const Request& req, JsonWriter& out) {
    if (!target.hProcess) {
        Fail(out, "no program was started");
        return;
    }
    DWORD timeout = static_cast<DWORD>(req.Int("timeout_ms", 10000));
    // With "watch", every top-level window the program has while it runs,
    // shown or hidden, is noted (looked at every kPollMs).
    bool watch = req.Bool("watch");
    std::set<HWND> noted;
    std::vector<std::wstring> windows;
    DWORD start = GetTickCount();
    for (;;) {
        if (watch)
            for (HWND window : TopLevelWindows(target.dwProcessId, false))
                if (noted.insert(window).second)
                    windows.push_back(ClassOf(window) + L" " + WindowText(window) +
                                      (IsWindowVisible(window) ? L" (shown)" : L" (hidden)"));
        DWORD waited = GetTickCount() - start;
        if (WaitForSingleObject(target.hProcess, watch ? kPollMs : timeout) == WAIT_OBJECT_0)
            break;
        if (!watch || waited >= timeout) {
            Fail(out, "the program is still running after " + std::to_string(timeout) + " ms");
            DescribeAll(out, target.dwProcessId);
            return;
        }
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(target.hProcess, &exitCode);
    out.Bool("ok", true).Int("exit_code", exitCode);
    out.BeginArray("windows_seen");
    for (const std::wstring& window : windows)
        out.Str(nullptr, window);
    out.EndArray();
}

void Post(JsonWriter& out, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!window || !PostMessageW(window, message, wParam, lParam)) {
        FailWin32(out, "PostMessage");
        return;
    }
    out.Bool("ok", true);
}

// A key's virtual-key code from its name, or 0.
UINT VirtualKey(const std::string& name) {
    struct Named {
        const char* name;
        UINT vk;
    };
    static const Named keys[] = {
        {"escape", VK_ESCAPE}, {"return", VK_RETURN}, {"enter", VK_RETURN},  {"tab", VK_TAB},
        {"space", VK_SPACE},   {"left", VK_LEFT},     {"right", VK_RIGHT},   {"up", VK_UP},
        {"down", VK_DOWN},     {"f1", VK_F1},         {"delete", VK_DELETE}, {"back", VK_BACK},
    };
    for (const Named& key : keys)
        if (name == key.name)
            return key.vk;
    if (name.size() == 1) {
        SHORT scan = VkKeyScanA(name[0]);
        if (scan != -1)
            return LOBYTE(scan);
    }
    return 0;
}

// Presses and releases a key. Posted (the default) it goes to the control
// that has the focus inside the window, where the dialog manager looks for
// it; as input it goes through the system's input queue to whatever has the
// focus.
void Key(const Request& req, JsonWriter& out) {
    HWND window = TargetArg(req);
    UINT vk = req.Has("vk") ? static_cast<UINT>(req.Int("vk")) : VirtualKey(req.Str("key"));
    if (!vk) {
        Fail(out, "unknown key " + req.Str("key"));
        return;
    }
    if (req.Str("mode", "post") == "input") {
        SetForegroundWindow(window);
        INPUT input[2] = {};
        input[0].type = input[1].type = INPUT_KEYBOARD;
        input[0].ki.wVk = input[1].ki.wVk = static_cast<WORD>(vk);
        input[1].ki.dwFlags = KEYEVENTF_KEYUP;
        if (SendInput(2, input, sizeof(INPUT)) != 2) {
            FailWin32(out, "SendInput");
            return;
        }
        out.Bool("ok", true);
        return;
    }
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &gui);
    HWND receiver =
        gui.hwndFocus && (gui.hwndFocus == window || IsChild(window, gui.hwndFocus)) ? gui.hwndFocus : window;
    LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
    // lParam: repeat count 1, the scan code, and for the release the
    // previous-state and transition bits.
    if (!PostMessageW(receiver, WM_KEYDOWN, vk, 1 | scan)) {
        FailWin32(out, "PostMessage");
        return;
    }
    // The press may already have closed the window (Return or Escape ending
    // a dialog) before the release is posted: a real keyboard's release then
    // goes elsewhere, so a release with no window left to take it is fine.
    if (!PostMessageW(receiver, WM_KEYUP, vk, static_cast<LPARAM>(1 | scan | (1u << 30) | (1u << 31))) &&
        IsWindow(receiver)) {
        FailWin32(out, "PostMessage");
        return;
    }
    out.Bool("ok", true);
}

// A left click in the middle of a control (or at "x", "y" in its client
// area). Posted, the button messages land in the owner's queue like real
// input, where a loop that peeks only at input messages sees them; as input
// the click goes through the system at the same place on the screen.
void MouseClick(const Request& req, JsonWriter& out) {
    HWND window = TargetArg(req);
    RECT client;
    if (!window || !GetClientRect(window, &client)) {
        FailWin32(out, "GetClientRect");
        return;
    }
    POINT at = {static_cast<LONG>(req.Int("x", client.right / 2)),
                static_cast<LONG>(req.Int("y", client.bottom / 2))};
    if (req.Str("mode", "post") == "input") {
        RaiseWindow(GetAncestor(window, GA_ROOT));
        ClientToScreen(window, &at);
        SetCursorPos(at.x, at.y);
        INPUT input[2] = {};
        input[0].type = input[1].type = INPUT_MOUSE;
        input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        if (SendInput(2, input, sizeof(INPUT)) != 2) {
            FailWin32(out, "SendInput");
            return;
        }
        out.Bool("ok", true);
        return;
    }
    LPARAM where = MAKELPARAM(at.x, at.y);
    if (!PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where) ||
        !PostMessageW(window, WM_LBUTTONUP, 0, where)) {
        FailWin32(out, "PostMessage");
        return;
    }
    out.Bool("ok", true);
}

void SetText(const Request& req, JsonWriter& out) {
    HWND window = TargetArg(req);
    std::wstring text = Wide(req.Str("text"));
    DWORD_PTR result = 0;
    if (!window || !SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                                        SMTO_ABORTIFHUNG, 5000, &result)) {
        FailWin32(out, "WM_SETTEXT");
        return;
    }
    out.Bool("ok", true);
}

// The window as the screen shows it, once two looks in a row agree: raising
// it may uncover parts that its program has still to repaint.
void Screenshot(const Request& req, JsonWriter& out) {
    HWND window = HandleArg(req);
    RECT rect;
    Image image, again;
    RaiseWindow(window);
    if (!GetWindowRect(window, &rect) || !CaptureScreen(rect, image)) {
        FailWin32(out, "capturing the window");
        return;
    }
    DWORD start = GetTickCount();
    while (GetTickCount() - start < kSettleMs) {
        Sleep(kPollMs);
        if (!CaptureScreen(rect, again) || again.pixels == image.pixels)
            break;
        image = again;
    }
    if (!WriteBmp(Wide(req.Str("path")), image)) {
        FailWin32(out, "writing " + req.Str("path"));
        return;
    }
    out.Bool("ok", true).Int("width", image.width).Int("height", image.height);
}

// The measuring hook DLL (measure_hook.cpp), loaded from the driver's own
// folder on first use; null when it cannot be had.
HMODULE MeasureDll() {
    static HMODULE dll = [] {
        wchar_t path[MAX_PATH];
        DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring folder(path, length);
        folder.resize(folder.find_last_of(L'\\') + 1);
        return LoadLibraryW((folder + L"lumbra-measure.dll").c_str());
    }();
    return dll;
}

// How a static control lays out its text in its own font: the word-wrapped
// extent at the control's client width, the font's line height, and the
// client size the text has to fit in. Measured inside the control's process
// by the hook DLL, for a moment hooked into the control's thread.
void MeasureText(const Request& req, JsonWriter& out) {
    static WPARAM sequence = 0;
    HWND control = TargetArg(req);
    RECT client;
    if (!control || !GetClientRect(control, &client)) {
        FailWin32(out, "GetClientRect");
        return;
    }
    HMODULE dll = MeasureDll();
    HOOKPROC hookProc =
        dll ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(dll, "MeasureHook")))
            : nullptr;
    if (!hookProc) {
        FailWin32(out, "loading lumbra-measure.dll");
        return;
    }
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, hookProc, dll, GetWindowThreadProcessId(control, nullptr));
    if (!hook) {
        FailWin32(out, "SetWindowsHookEx");
        return;
    }
    ++sequence;
    DWORD_PTR ignored = 0;
    BOOL answered = SendMessageTimeoutW(control, RegisterWindowMessageW(kMeasureMessage), sequence, 0,
                                        SMTO_ABORTIFHUNG, 5000, &ignored);
    UnhookWindowsHookEx(hook);
    auto stored = [control](const wchar_t* name) {
        return static_cast<long long>(reinterpret_cast<INT_PTR>(GetPropW(control, name))) - 1;
    };
    if (!answered || stored(kMeasuredSequence) != static_cast<long long>(sequence)) {
        Fail(out, "the hook did not measure the control");
        return;
    }
    out.Bool("ok", true)
        .Int("width", stored(kMeasuredWidth))
        .Int("height", stored(kMeasuredHeight))
        .Int("line_height", stored(kMeasuredLineHeight))
        .Int("missing_glyphs", stored(kMeasuredMissingGlyphs))
        .Int("client_width", client.right)
        .Int("client_height", client.bottom);
}

// Points a drive letter at a Unix folder. Wine reads the folder's
// .windows-label as the volume label when the drive is (re)defined, which is
// how a test changes the disk in a drive while the program runs.
void DefineDrive(const Request& req, JsonWriter& out) {
    std::string letter = req.Str("letter");
    std::string type = req.Str("type", "floppy");
    std::string path = req.Str("path");
    ULONG driveType;
    if (type == "floppy" || type == "removable")
        driveType = DRIVE_REMOVABLE; // A: and B: become floppies
    else if (type == "fixed")
        driveType = DRIVE_FIXED;
    else if (type == "cdrom")
        driveType = DRIVE_CDROM;
    else if (type == "network")
        driveType = DRIVE_REMOTE;
    else if (type == "none")
        driveType = DRIVE_NO_ROOT_DIR;
    else {
        Fail(out, "unknown drive type " + type);
        return;
    }
    if (letter.size() != 1) {
        Fail(out, "a drive letter is one letter");
        return;
    }

    std::string buffer(sizeof(MountmgrUnixDrive), '\0');
    MountmgrUnixDrive header = {};
    header.type = driveType;
    header.letter = static_cast<WCHAR>(letter[0]);
    if (driveType != DRIVE_NO_ROOT_DIR) {
        header.mountPointOffset = static_cast<USHORT>(buffer.size());
        buffer += path;
        buffer += '\0';
    }
    header.size = static_cast<ULONG>(buffer.size());
    std::memcpy(&buffer[0], &header, sizeof header);

    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) {
        FailWin32(out, "opening the mount manager");
        return;
    }
    DWORD returned = 0;
    BOOL done = DeviceIoControl(manager, kIoctlDefineUnixDrive, &buffer[0], static_cast<DWORD>(buffer.size()),
                                nullptr, 0, &returned, nullptr);
    DWORD error = GetLastError();
    CloseHandle(manager);
    if (!done) {
        SetLastError(error);
        FailWin32(out, "defining the drive");
        return;
    }
    out.Bool("ok", true);
    // What the system now reports for the drive, as the program will see it.
    std::wstring root = Wide(letter) + L":\\";
    wchar_t label[64] = L"";
    out.Int("drive_type", GetDriveTypeW(root.c_str()));
    if (driveType != DRIVE_NO_ROOT_DIR &&
        GetVolumeInformationW(root.c_str(), label, 64, nullptr, nullptr, nullptr, nullptr, 0))
        out.Str("label", std::wstring(label));
    else
        out.Null("label");
}

// Makes Wine report another Windows version to one program, by its file name.
void SetVersion(const Request& req, JsonWriter& out) {
    std::wstring key = L"Software\\Wine\\AppDefaults\\" + Wide(req.Str("exe"));
    HKEY handle;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS) {
        FailWin32(out, "creating the registry key");
        return;
    }
    LONG status;
    if (req.Has("version")) {
        std::wstring version = Wide(req.Str("version"));
        status = RegSetValueExW(handle, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                                static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(handle, L"Version");
        if (status == ERROR_FILE_NOT_FOUND)
            status = ERROR_SUCCESS;
    }
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS) {
        Fail(out, "writing the version failed, error " + std::to_string(status));
        return;
    }
    out.Bool("ok", true);
}

// Sets a string value in the registry ("root" HKCU or HKCR, "key", "name",
// empty for the key's default value), or deletes the key with everything
// under it when no "value" is given. Tests use it for per-program DLL
// overrides and for the archiver's registered command.
void SetRegistry(const Request& req, JsonWriter& out) {
    HKEY root = req.Str("root") == "HKCR" ? HKEY_CLASSES_ROOT : HKEY_CURRENT_USER;
    std::wstring key = Wide(req.Str("key"));
    LONG status;
    if (!req.Has("value")) {
        status = RegDeleteTreeW(root, key.c_str());
        if (status == ERROR_SUCCESS)
            status = RegDeleteKeyW(root, key.c_str());
        if (status == ERROR_FILE_NOT_FOUND)
            status = ERROR_SUCCESS;
    } else {
        HKEY handle;
        status = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr);
        if (status == ERROR_SUCCESS) {
            std::wstring name = Wide(req.Str("name"));
            std::wstring value = Wide(req.Str("value"));
            status = RegSetValueExW(handle, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(handle);
        }
    }
    if (status != ERROR_SUCCESS) {
        Fail(out, "the registry change failed, error " + std::to_string(status));
        return;
    }
    out.Bool("ok", true);
}

void Kill(JsonWriter& out) {
    DWORD exitCode = 0;
    if (target.hProcess && !TargetExited(&exitCode)) {
        TerminateProcess(target.hProcess, 255);
        WaitForSingleObject(target.hProcess, 5000);
    }
    out.Bool("ok", true);
}

// Runs one request; false when the driver should end.
bool Handle(const std::string& line, JsonWriter& out) {
    Request req;
    out.BeginObject();
    if (!req.Parse(line)) {
        Fail(out, req.error());
        out.EndObject();
        return true;
    }
    std::string cmd = req.Str("cmd");
    bool more = true;
    if (cmd == "start")
        Start(req, out);
    else if (cmd == "wait_window")
        WaitWindow(req, out);
    else if (cmd == "wait_gone")
        WaitGone(req, out);
    else if (cmd == "wait_exit")
        WaitExit(req, out);
    else if (cmd == "describe") {
        HWND window = HandleArg(req);
        if (IsWindow(window)) {
            out.Bool("ok", true);
            DescribeWindow(out, "window", window);
        } else {
            Fail(out, "no such window");
        }
    } else if (cmd == "windows") {
        out.Bool("ok", true);
        DescribeAll(out, ScopePid(req));
    } else if (cmd == "click")
        Post(out, TargetArg(req), BM_CLICK, 0, 0);
    else if (cmd == "mouse_click")
        MouseClick(req, out);
    else if (cmd == "key")
        Key(req, out);
    else if (cmd == "close")
        Post(out, HandleArg(req), WM_CLOSE, 0, 0);
    else if (cmd == "close_box")
        Post(out, HandleArg(req), WM_SYSCOMMAND, SC_CLOSE, 0);
    else if (cmd == "set_text")
        SetText(req, out);
    else if (cmd == "screenshot")
        Screenshot(req, out);
    else if (cmd == "measure_text")
        MeasureText(req, out);
    else if (cmd == "define_drive")
        DefineDrive(req, out);
    else if (cmd == "set_version")
        SetVersion(req, out);
    else if (cmd == "set_registry")
        SetRegistry(req, out);
    else if (cmd == "kill")
        Kill(out);
    else if (cmd == "quit") {
        out.Bool("ok", true);
        more = false;
    } else
        Fail(out, "unknown command " + cmd);
    out.EndObject();
    return more;
}

bool ReadLine(std::string& line) {
    line.clear();
    char chunk[4096];
    while (std::fgets(chunk, sizeof chunk, stdin)) {
        line += chunk;
        if (!line.empty() && line.back() == '\n')
            return true;
    }
    return !line.empty();
}

} // namespace

int main() {
    // Answers are read as UTF-8 lines: no CR inserted before the LF.
    _setmode(_fileno(stdout), _O_BINARY);
    std::string line;
    bool more = true;
    while (more && ReadLine(line)) {
        if (line.find_first_not_of(" \t\r\n") == std::string::npos)
            continue;
        JsonWriter out;
        more = Handle(line, out);
        std::fputs(out.text().c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (target.hProcess) {
        CloseHandle(target.hProcess);
        CloseHandle(target.hThread);
    }
    return 0;
}
