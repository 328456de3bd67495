// The password dialog, shown before a run over an encrypted archive. The
// password it keeps stays for the rest of the process, so a second run
// needs no second question unless the archive asks again.
#include "ui/password_dialog.h"
#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/recovery.h"
#include "common/messages.h"
#include "resources/packed_store.h"
#include "ui/dialog_state.h"

namespace {

const int ItemPassword = 402;
const int PasswordBufferSize = 255; // 254 characters and the terminator

void SendSubstituteFont(HWND window) {
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(dialog.substituteFont), TRUE);
}

void KeepPassword(HWND window) {
    char typed[PasswordBufferSize];
    GetDlgItemTextA(window, ItemPassword, typed, sizeof typed);
    if (!typed[0])
        return;
    FreeBlock(const_cast<char*>(extract.password));
    uint32_t length = TextLength(typed);
    char* kept = static_cast<char*>(AllocZeroed(length + 1));
    extract.password = kept;
    if (!kept)
        return;
    CopyText(kept, length + 1, typed);
    EndDialog(window, 1);
}

INT_PTR CALLBACK PasswordDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_SETFONT:
        if (dialog.farEastCodePage && dialog.substituteFont)
            if (HWND field = GetDlgItem(window, ItemPassword))
                SendSubstituteFont(field);
        return FALSE;
    case WM_INITDIALOG:
        if (dialog.farEastCodePage && dialog.substituteFont)
            SendSubstituteFont(window);
        CentreOnScreen(window);
        return TRUE;
    case WM_COMMAND:
        if (wParam == IDOK)
            KeepPassword(window);
        else if (wParam == IDCANCEL)
            EndDialog(window, 0);
        return FALSE;
    }
    return FALSE;
}

} // namespace

uint8_t AskPassword(HWND owner) {
    if (!extract.entryEncrypted)
        return 1;
    return static_cast<uint8_t>(DialogBoxIndirectParamA(
        instanceHandle, reinterpret_cast<LPCDLGTEMPLATEA>(PasswordTemplate()), owner, PasswordDialogProc, 0));
}
