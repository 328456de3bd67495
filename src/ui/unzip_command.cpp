// One extraction run from the dialog: the folder test, the password step,
// the progress display, the run itself and its report. During the run this
// file also answers the engine's call-backs (status text, progress, cancel).
#include "ui/unzip_command.h"
#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/output.h"
#include "engine/record_walk.h"
#include "engine/recovery.h"
#include "engine/run_feedback.h"
#include "common/messages.h"
#include "common/sfx_record.h"
#include "ui/default_folder.h"
#include "ui/dialog_state.h"
#include "ui/meter.h"
#include "ui/password_dialog.h"

namespace {

const UINT_PTR MeterTimerId = 69;
const UINT MeterTimerDelay = 500; // ms before a small archive's run gets the meter
// Archives whose end record lies this far into the file show the meter at once.
const int32_t LargeArchiveOffset = 0x80000;
// Milliseconds between two looks at the message queue during a run.
const DWORD PollInterval = 10;
// Milliseconds between two repaints of the status line, or of the meter,
// during a run. Setting the status text costs about 0.5 ms under Wine and a
// meter paint about 3 ms (it makes a display context and a font): once per
// file or per 64 KB step that was most of a run's time. Ten repaints a
// second still look continuous, and each shows the name current then.
const DWORD RepaintInterval = 100;

// Whether the status line owes the user the name of a newer entry, and when
// it and the meter were last repainted.
bool statusPending;
DWORD lastStatus;
DWORD lastProgressPaint;

void MakeCloseDefault(HWND window) {
    SendMessageA(window, DM_SETDEFID, ItemClose, 0);
    SendDlgItemMessageA(window, ItemUnzip, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageA(window, ItemClose, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

void ShowMeterInsteadOfStatus(HWND window) {
    if (HWND status = GetDlgItem(window, ItemStatus))
        ShowWindow(status, SW_HIDE);
    settings.meterShown = 1;
    ShowWindow(GetDlgItem(window, ItemMeter), SW_SHOW);
}

void PrepareProgress(HWND window) {
    settings.meterShown = 0;
    // The first name and the first step of a run are shown at once.
    statusPending = false;
    lastStatus = lastProgressPaint = GetTickCount() - RepaintInterval;
    HWND meter = GetDlgItem(window, ItemMeter);
    if (!meter)
        return;
    SendMessageA(meter, MeterSetPos, 0, 0);
    SendMessageA(meter, MeterSetRange, 100, 0);
    dialog.meterTimer = 0;
    if (static_cast<int32_t>(sfxRecord.endRecordOffset) < LargeArchiveOffset && !(sfxRecord.flags & FlagSpanned))
        dialog.meterTimer = SetTimer(window, MeterTimerId, MeterTimerDelay, nullptr);
    if (dialog.meterTimer == 0)
        ShowMeterInsteadOfStatus(window);
}

void TidyProgress(HWND window) {
    if (dialog.meterTimer)
        KillTimer(window, MeterTimerId);
    dialog.meterTimer = 0;
    HWND meter = GetDlgItem(window, ItemMeter);
    SendMessageA(meter, MeterSetPos, 100, 0);
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
    if (meter && settings.meterShown == 1)
        ShowWindow(meter, SW_HIDE);
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
    SetDlgItemTextA(window, ItemStatus, "");
}

int ExitCodeOf(int result) {
    return result == RunCompleted ? ExitDone : result == RunCancelled ? ExitCancelled : ExitFailed;
}

void Report(HWND window, int result) {
    dialog.exitCode = ExitCodeOf(result);
    if (result != RunCompleted) {
        SetDlgItemTextA(window, ItemStatus, MessageText(MsgUnzipAborted));
        EndDialog(window, 1);
        return;
    }
    char text[64];
    FormatText(text, sizeof text, MessageText(MsgFilesUnzipped), extract.filesExtracted);
    SetDlgItemTextA(window, ItemStatus, text);
    // The program to run comes next: the dialog makes way for it.
    if (dialog.autoMode == 1 || (sfxRecord.flags & FlagRunProgram))
        PostMessageA(window, WM_COMMAND, ItemClose, 0);
    else
        MessageBoxA(MainDialog(), text, appCaption, MB_OK);
}

bool IsQuestionInput(const MSG& message) {
    switch (message.message) {
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case 0x2E: // WM_VKEYTOCHAR
        return true;
    case WM_CHAR:
        return (message.lParam & 0x80000000) != 0;
    }
    return false;
}

// part x 100 / whole, exact, in 32-bit arithmetic: a 64-bit division would
// pull a runtime helper (and its unwind tables) into the stub.
uint32_t Percent(uint32_t part, uint32_t whole) {
    uint32_t percent = part / whole * 100;
    uint32_t rest = part % whole, carried = 0;
    for (int step = 0; step < 100; step++) {
        if (carried >= whole - rest) {
            carried -= whole - rest;
            percent++;
        } else {
            carried += rest;
        }
    }
    return percent;
}

bool AimsAtDialog(HWND target) {
    return target == MainDialog() || GetParent(target) == MainDialog();
}

// Sets the status line to the current entry's name when one is waiting and
// RepaintInterval has passed since the line was last set (at once when
// `now`). The line repaints when its paint message is dispatched.
void ShowPendingStatus(bool now) {
    DWORD tick = GetTickCount();
    if (!statusPending || (!now && tick - lastStatus < RepaintInterval))
        return;
    statusPending = false;
    lastStatus = tick;
    if (settings.meterShown == 1)
        return;
    char text[StatusTextSize];
    FormatStatusText(text);
    SetDlgItemTextA(MainDialog(), ItemStatus, text);
    InvalidateRect(GetDlgItem(MainDialog(), ItemStatus), nullptr, FALSE);
}

// Moves the meter to bytesWritten of totalBytes when it is shown (the
// control repaints at once) and updates the dialog, which repaints the
// status line or the meter with the name current now.
void PaintProgress(uint32_t bytesWritten, uint32_t totalBytes) {
    lastProgressPaint = GetTickCount();
    HWND meter = GetDlgItem(MainDialog(), ItemMeter);
    // A total of 0 would divide by zero: the meter then stays where it is.
    if (settings.meterShown && totalBytes)
        SendMessageA(meter, MeterSetPos, Percent(bytesWritten, totalBytes) & 0xFFFF, 0);
    else
        InvalidateRect(meter, nullptr, FALSE);
    UpdateWindow(MainDialog());
}

} // namespace

INT_PTR UnzipCommand(HWND window) {
    MakeCloseDefault(window);
    EnableWindow(GetDlgItem(window, ItemUnzip), FALSE);
    settings.overwriteAll = SendDlgItemMessageA(window, ItemOverwrite, BM_GETCHECK, 0, 0) == BST_CHECKED;
    GetDlgItemTextA(window, ItemFolder, settings.unzipFolder, sizeof settings.unzipFolder);
    if (!settings.unzipFolder[0]) {
        MessageBoxA(window, MessageText(MsgNoFolder), appCaption, MB_ICONERROR);
    } else if (FolderNameRefused(settings.unzipFolder)) {
        MessageBoxA(window, MessageText(MsgFolderRefused), appCaption, MB_ICONERROR);
    } else {
        SetDlgItemTextA(window, ItemStatus, "");
        if (!AskPassword(window)) {
            EnableWindow(GetDlgItem(window, ItemUnzip), TRUE);
            return TRUE;
        }
        PrepareProgress(window);
        extract.bytesWritten = extract.lastProgress = extract.filesExtracted = 0;
        int result = ExtractAll();
        TidyProgress(window);
        Report(window, result);
    }
    EnableWindow(GetDlgItem(window, ItemUnzip), TRUE);
    return FALSE;
}

void ProposeFolder() {
    if (!settings.unzipFolder[0])
        DefaultFolder(settings.unzipFolder);
    else if (settings.unzipFolder[0] == '.' && settings.unzipFolder[1] == 0)
        GetCurrentDirectoryA(sizeof settings.unzipFolder, settings.unzipFolder);
}

int UnzipSilently() {
    ProposeFolder();
    if (!settings.unzipFolder[0] || FolderNameRefused(settings.unzipFolder) || extract.entryEncrypted)
        return ExitFailed;
    extract.bytesWritten = extract.lastProgress = extract.filesExtracted = 0;
    return ExitCodeOf(ExtractAll());
}

// Decides once, at the first tick no popup hides, whether a small archive's
// run is slow enough to deserve the meter.
void OnMeterTimer(HWND window, WPARAM timerId) {
    if (timerId != MeterTimerId || GetLastActivePopup(window) != window)
        return;
    if (dialog.meterTimer)
        KillTimer(window, MeterTimerId);
    dialog.meterTimer = 0;
    HWND meter = GetDlgItem(window, ItemMeter);
    if (meter && settings.runInProgress == 1 && extract.bytesWritten < sfxRecord.totalUncompressed / 3) {
        ShowMeterInsteadOfStatus(window);
        InvalidateRect(meter, nullptr, FALSE);
    }
}

// The name goes to the status line at once, or at the first cancel poll
// after RepaintInterval: a run of small files names ten a second.
void ShowStatusText() {
    if (settings.meterShown == 1)
        return;
    statusPending = true;
    ShowPendingStatus(false);
}

// Keeps the dialog alive during a run: paints and timers are dispatched,
// clicks and keys on the dialog become the abort question and are never
// dispatched, mouse moves keep the wait cursor.
bool PollCancel() {
    // A look at the queue is a round trip to the window server (about 55 us
    // under Wine), which after every 2 KB block would cost more than the
    // decoding. Looking only once the tick count has moved on since the
    // last look keeps paints and timers flowing and still answers a click
    // at once to a person.
    static DWORD lastLook;
    DWORD now = GetTickCount();
    if (now - lastLook < PollInterval)
        return false;
    lastLook = now;
    ShowPendingStatus(false);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        switch (message.message) {
        case WM_SETCURSOR:
        case WM_MOUSEMOVE:
        case WM_NCMOUSEMOVE:
            SetCursor(waitCursor);
            continue;
        }
        if (IsQuestionInput(message)) {
            if (AimsAtDialog(message.hwnd)) {
                ShowDisplayNow();
                return MessageBoxA(MainDialog(), MessageText(MsgAskAbort), appCaption,
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
            }
            continue;
        }
        if (message.message == WM_CHAR)
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return false;
}

// At most once per RepaintInterval; the steps in between are left out.
void ShowProgress(uint32_t bytesWritten, uint32_t totalBytes) {
    if (GetTickCount() - lastProgressPaint < RepaintInterval)
        return;
    PaintProgress(bytesWritten, totalBytes);
}

void ShowDisplayNow() {
    if (settings.runInProgress != 1 || !MainDialog())
        return;
    ShowPendingStatus(true);
    PaintProgress(extract.bytesWritten, sfxRecord.totalUncompressed);
}

void ShowRunCursor(bool running) {
    SetCursor(running ? waitCursor : arrowCursor);
}
