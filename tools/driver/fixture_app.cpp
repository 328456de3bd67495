// A tiny Win32 program with known windows, so the driver and the harness can
// be checked without the stub: each mode shows fixed message boxes or the
// fixture dialog and ends with an exit code that records what the user did.
//
// Modes (the command tail):
//   (empty)    the question "Open the dialog?", then the dialog on Yes;
//              exit code: the answer's id on No or Cancel, else the dialog's
//   /icons     one message box per icon kind, each with other buttons
//   /version   the version GetVersion reports, in hexadecimal
//   /label X   the volume label of drive X, read again on each OK
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "fixture_ids.h"

namespace {

const char kCaption[] = "Lumbra Fixture";

// Exit codes of the dialog: OK gives kOkBase, plus kRememberBonus when the
// check box is ticked, plus the length of the name; Cancel gives kCancelled.
constexpr int kOkBase = 100;
constexpr int kRememberBonus = 50;
constexpr int kCancelled = 3;

int pings = 0;

void SetStatus(HWND dialog, const char* text) {
    SetDlgItemTextA(dialog, IDC_STATUS, text);
}

// Works until a left button press on Cancel arrives, looking only at button
// presses: like a long job's cancel poll, it never sees a posted BM_CLICK.
void BusyUntilCancelClicked(HWND dialog) {
    SetStatus(dialog, "Working");
    HWND cancel = GetDlgItem(dialog, IDCANCEL);
    for (;;) {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE) && msg.hwnd == cancel &&
            MessageBoxA(dialog, "Stop working?", kCaption, MB_YESNO | MB_ICONQUESTION) == IDYES)
            break;
        Sleep(10);
    }
    SetStatus(dialog, "Stopped");
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED)
        return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK: {
        char name[64];
        int length = GetDlgItemTextA(dialog, IDC_NAME, name, sizeof name);
        bool remember = IsDlgButtonChecked(dialog, IDC_REMEMBER) == BST_CHECKED;
        EndDialog(dialog, kOkBase + (remember ? kRememberBonus : 0) + length);
        return TRUE;
    }
    case IDCANCEL:
        EndDialog(dialog, kCancelled);
        return TRUE;
    case IDC_PING: {
        MessageBoxA(dialog, "Pong", kCaption, MB_OK | MB_ICONINFORMATION);
        char status[32];
        std::snprintf(status, sizeof status, "Pinged %d", ++pings);
        SetStatus(dialog, status);
        return TRUE;
    }
    case IDC_BUSY:
        BusyUntilCancelClicked(dialog);
        return TRUE;
    default:
        return FALSE;
    }
}

int QuestionThenDialog(HINSTANCE instance) {
    int answer = MessageBoxA(nullptr, "Open the dialog?\nThe second line.", kCaption,
                             MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer != IDYES)
        return answer;
    return static_cast<int>(DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_FIXTURE), nullptr, DialogProc, 0));
}

int IconBoxes() {
    static const struct {
        const char* text;
        UINT style;
    } boxes[] = {
        {"box 1", MB_OK | MB_ICONERROR},
        {"box 2", MB_OKCANCEL | MB_ICONWARNING},
        {"box 3", MB_ABORTRETRYIGNORE | MB_ICONINFORMATION},
        {"box 4", MB_YESNO | MB_ICONQUESTION},
        {"box 5", MB_RETRYCANCEL},
    };
    for (const auto& box : boxes)
        MessageBoxA(nullptr, box.text, kCaption, box.style);
    return 0;
}

int ShowVersion() {
    char text[64];
    std::snprintf(text, sizeof text, "version %08lx", GetVersion());
    MessageBoxA(nullptr, text, kCaption, MB_OK);
    return 0;
}

int ShowLabels(const char* drive) {
    char root[] = "?:\\";
    root[0] = drive[0];
    for (;;) {
        char label[64] = "";
        char text[128];
        if (GetVolumeInformationA(root, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0))
            std::snprintf(text, sizeof text, "label [%s] type %u", label, GetDriveTypeA(root));
        else
            std::snprintf(text, sizeof text, "no label, type %u", GetDriveTypeA(root));
        if (MessageBoxA(nullptr, text, kCaption, MB_OKCANCEL) != IDOK)
            return 0;
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR tail, int) {
    if (std::strcmp(tail, "/icons") == 0)
        return IconBoxes();
    if (std::strcmp(tail, "/version") == 0)
        return ShowVersion();
    if (std::strncmp(tail, "/label ", 7) == 0)
        return ShowLabels(tail + 7);
    return QuestionThenDialog(instance);
}
