// Builds the window descriptions that the harness's assertions read: one
// place that knows how Wine lays out message boxes and dialogs.
#include "window_info.h"

#include "screen_capture.h"

namespace {

// How long a description waits for an unresponsive owner or an unpainted icon.
constexpr UINT kMessageTimeoutMs = 2000;
constexpr DWORD kIconPaintWaitMs = 3000;

// Ids of the controls inside a message box, as Wine creates them.
constexpr int kMessageBoxTextId = 0xFFFF;
constexpr int kMessageBoxIconId = 1088;

struct EnumContext {
    DWORD pid;
    bool visibleOnly;
    std::vector<HWND>* out;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM param) {
    auto* ctx = reinterpret_cast<EnumContext*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    bool wanted = ctx->pid ? pid == ctx->pid : pid != GetCurrentProcessId();
    if (wanted && (!ctx->visibleOnly || IsWindowVisible(window)))
        ctx->out->push_back(window);
    return TRUE;
}

long long HandleValue(HWND window) {
    return static_cast<long long>(reinterpret_cast<uintptr_t>(window));
}

const char* ButtonName(int id) {
    switch (id) {
    case IDOK:
        return "ok";
    case IDCANCEL:
        return "cancel";
    case IDABORT:
        return "abort";
    case IDRETRY:
        return "retry";
    case IDIGNORE:
        return "ignore";
    case IDYES:
        return "yes";
    case IDNO:
        return "no";
    case IDHELP:
        return "help";
    case IDTRYAGAIN:
        return "try_again";
    case IDCONTINUE:
        return "continue";
    default:
        return nullptr;
    }
}

// Check boxes and radio buttons have a check state worth reporting.
bool HasCheckState(HWND control) {
    if (ClassOf(control) != L"Button")
        return false;
    switch (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return true;
    default:
        return false;
    }
}

bool SendTimed(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR& result) {
    result = 0;
    return SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                               &result) != 0;
}

// The icon a message box shows, by comparing its pixels on the screen with
// the system icons drawn here: another process's icon handle means nothing
// in ours. Pixels that look the same on black and on white are the icon's
// own; only those are compared.
const char* IconKind(HWND box) {
    HWND iconStatic = GetDlgItem(box, kMessageBoxIconId);
    DWORD_PTR handle = 0;
    if (!iconStatic || !IsWindowVisible(iconStatic))
        return "none";
    if (!SendTimed(iconStatic, STM_GETICON, 0, 0, handle))
        return "unknown";
    if (!handle)
        return "none";

    struct Candidate {
        const char* name;
        LPCWSTR resource;
    };
    static const Candidate candidates[] = {
        {"error", MAKEINTRESOURCEW(32513)},       // IDI_HAND
        {"question", MAKEINTRESOURCEW(32514)},    // IDI_QUESTION
        {"warning", MAKEINTRESOURCEW(32515)},     // IDI_EXCLAMATION
        {"information", MAKEINTRESOURCEW(32516)}, // IDI_ASTERISK
        {"application", MAKEINTRESOURCEW(32512)}, // IDI_APPLICATION
    };
    RaiseWindow(box);
    RECT area;
    GetWindowRect(iconStatic, &area);
    int width = area.right - area.left;
    int height = area.bottom - area.top;
    struct Reference {
        Image onBlack, onWhite;
    };
    std::vector<Reference> references;
    for (const Candidate& c : candidates) {
        HICON icon = LoadIconW(nullptr, c.resource);
        references.push_back(
            {RenderIcon(icon, width, height, 0x000000), RenderIcon(icon, width, height, 0xFFFFFF)});
    }

    // The box may be visible before it has painted its icon: look again
    // until one matches or the wait is over.
    DWORD start = GetTickCount();
    do {
        Image shown;
        if (CaptureScreen(area, shown)) {
            for (size_t k = 0; k < references.size(); ++k) {
                const Reference& ref = references[k];
                if (ref.onBlack.pixels.size() != shown.pixels.size())
                    continue;
                size_t own = 0, differing = 0;
                for (size_t i = 0; i < shown.pixels.size(); ++i) {
                    if (ref.onBlack.pixels[i] != ref.onWhite.pixels[i])
                        continue;
                    ++own;
                    if (ref.onBlack.pixels[i] != shown.pixels[i])
                        ++differing;
                }
                if (own > 0 && differing == 0)
                    return candidates[k].name;
            }
        }
        Sleep(50);
    } while (GetTickCount() - start < kIconPaintWaitMs);
    return "unknown";
}

void DescribeControl(JsonWriter& out, HWND dialog, HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    LONG style = GetWindowLongW(control, GWL_STYLE);
    out.BeginObject()
        .Int("hwnd", HandleValue(control))
        .Int("id", static_cast<unsigned short>(GetDlgCtrlID(control)))
        .Str("class", ClassOf(control))
        .Str("text", WindowText(control))
        .Int("style", static_cast<unsigned long>(style))
        .Bool("visible", (style & WS_VISIBLE) != 0)
        .Bool("enabled", IsWindowEnabled(control) != FALSE);
    DWORD_PTR check = 0;
    if (HasCheckState(control) && SendTimed(control, BM_GETCHECK, 0, 0, check))
        out.Int("checked", static_cast<long long>(check));
    else
        out.Null("checked");
    // A static control's font handle. Another process gets no answer to
    // WM_GETFONT under Wine 8 (it returns 0), but Wine's static control keeps
    // the handle in its first window word, which any process may read. Only
    // the handle: two statics with the same one share a font.
    if (ClassOf(control) == L"Static")
        out.Int("font", static_cast<long long>(static_cast<uintptr_t>(GetWindowLongPtrW(control, 0))));
    else
        out.Null("font");
    out.Rect("rect", rect.left, rect.top, rect.right, rect.bottom).EndObject();
}

} // namespace

std::vector<HWND> TopLevelWindows(DWORD pid, bool visibleOnly) {
    std::vector<HWND> windows;
    EnumContext ctx = {pid, visibleOnly, &windows};
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&ctx));
    return windows;
}

std::wstring WindowText(HWND window) {
    DWORD_PTR length = 0;
    if (SendTimed(window, WM_GETTEXTLENGTH, 0, 0, length)) {
        std::wstring text(length + 1, L'\0');
        DWORD_PTR copied = 0;
        if (SendTimed(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), copied)) {
            text.resize(copied);
            return text;
        }
    }
    wchar_t buffer[1024];
    int copied = GetWindowTextW(window, buffer, 1024);
    return std::wstring(buffer, static_cast<size_t>(copied > 0 ? copied : 0));
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256];
    int length = GetClassNameW(window, name, 256);
    return std::wstring(name, static_cast<size_t>(length > 0 ? length : 0));
}

void RaiseWindow(HWND window) {
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

bool IsMessageBox(HWND window) {
    HWND text = GetDlgItem(window, kMessageBoxTextId);
    return ClassOf(window) == L"#32770" && text && ClassOf(text) == L"Static";
}

void SummarizeWindow(JsonWriter& out, HWND window) {
    out.BeginObject()
        .Int("hwnd", HandleValue(window))
        .Str("class", ClassOf(window))
        .Str("caption", WindowText(window))
        .Bool("visible", IsWindowVisible(window) != FALSE)
        .EndObject();
}

void DescribeWindow(JsonWriter& out, const char* key, HWND window) {
    DWORD pid = 0;
    DWORD thread = GetWindowThreadProcessId(window, &pid);
    RECT rect, client;
    GetWindowRect(window, &rect);
    GetClientRect(window, &client);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    GetGUIThreadInfo(thread, &gui);
    bool isDialog = ClassOf(window) == L"#32770";
    bool isBox = IsMessageBox(window);

    out.BeginObject(key)
        .Int("hwnd", HandleValue(window))
        .Int("pid", pid)
        .Str("class", ClassOf(window))
        .Str("caption", WindowText(window))
        .Rect("rect", rect.left, rect.top, rect.right, rect.bottom)
        .Rect("client", client.left, client.top, client.right, client.bottom)
        .Int("style", static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)))
        .Int("exstyle", static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE)))
        .Bool("visible", IsWindowVisible(window) != FALSE)
        .Bool("enabled", IsWindowEnabled(window) != FALSE)
        .Int("owner", HandleValue(GetWindow(window, GW_OWNER)))
        .Bool("active", gui.hwndActive == window)
        .Bool("message_box", isBox);

    if (isBox) {
        out.Str("text", WindowText(GetDlgItem(window, kMessageBoxTextId))).Str("icon", IconKind(window));
        out.BeginArray("buttons");
        for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            const char* name = ButtonName(GetDlgCtrlID(child));
            if (name && IsWindowVisible(child) && ClassOf(child) == L"Button")
                out.Str(nullptr, name);
        }
        out.EndArray();
    }

    // The button drawn as the default one; Wine's message boxes report
    // IDOK through DM_GETDEFID whichever button that is.
    HWND defButton = nullptr;
    for (HWND child = GetWindow(window, GW_CHILD); child && !defButton; child = GetWindow(child, GW_HWNDNEXT))
        if (ClassOf(child) == L"Button" && IsWindowVisible(child) &&
            (GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            defButton = child;
    if (defButton)
        out.Int("default_button", static_cast<unsigned short>(GetDlgCtrlID(defButton)));
    else
        out.Null("default_button");

    DWORD_PTR defId = 0;
    if (isDialog && SendTimed(window, DM_GETDEFID, 0, 0, defId) && HIWORD(defId) == DC_HASDEFID)
        out.Int("default_id", LOWORD(defId));
    else
        out.Null("default_id");
    if (gui.hwndFocus && (gui.hwndFocus == window || IsChild(window, gui.hwndFocus)))
        out.Int("focus_id", static_cast<unsigned short>(GetDlgCtrlID(gui.hwndFocus)))
            .Int("focus_hwnd", HandleValue(gui.hwndFocus));
    else
        out.Null("focus_id").Null("focus_hwnd");

    out.BeginArray("controls");
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        DescribeControl(out, window, child);
    out.EndArray().EndObject();
}
