// The main dialog: names the archive, proposes the destination folder, and
// carries the commands. Unzip and the meter timer are in unzip_command.cpp.
#include "ui/main_dialog.h"
#include <shlobj.h>
#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/output.h"
#include "engine/recovery.h"
#include "common/messages.h"
#include "common/sfx_record.h"
#include "ui/dialog_state.h"
#include "ui/launch.h"
#include "ui/system_library.h"
#include "ui/unzip_command.h"

namespace {

// Names longer than this are described as "this self-extractor file".
const uint32_t DescribedNameMax = 24;

typedef LPITEMIDLIST(WINAPI* BrowseForFolderFunction)(LPBROWSEINFOA);
typedef HRESULT(WINAPI* GetMallocFunction)(IMalloc**);
typedef BOOL(WINAPI* GetPathFunction)(LPCITEMIDLIST, LPSTR);

void SendSubstituteFont(HWND window) {
    if (window)
        SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(dialog.substituteFont), TRUE);
}

bool UsesSubstituteFont() {
    return dialog.farEastCodePage == 1 && dialog.substituteFont;
}

bool BrowseAvailable() {
    return dialog.browseForFolder && dialog.getMalloc && dialog.getPathFromIdList && dialog.newShell;
}

void Initialise(HWND window) {
    if (UsesSubstituteFont())
        SendSubstituteFont(window);
    CentreOnScreen(window);
    if (!BrowseAvailable())
        DestroyWindow(GetDlgItem(window, ItemBrowse));
    SendDlgItemMessageA(window, ItemOverwrite, BM_SETCHECK, settings.overwriteAll, 0);
    if (HWND meter = GetDlgItem(window, ItemMeter))
        ShowWindow(meter, SW_HIDE);
    settings.runInProgress = 0;

    const char* name = BaseName(extract.ownPath);
    const char* described = TextLength(name) > DescribedNameMax ? MessageText(MsgThisFile) : name;
    char text[MaxFolder + 200]; // the own file's name (at most MaxFolder) and the text around it
    FormatText(text, sizeof text, MessageText(MsgDescription), described);
    SetDlgItemTextA(window, ItemDescription, text);
    FormatText(text, sizeof text, "%s - %s", appCaption, name);
    SetWindowTextA(window, text);
    if (sfxRecord.flags & FlagTitleBar)
        SetWindowTextA(window, dialog.titleText[0] ? dialog.titleText : MessageText(MsgSetupTitle));

    SendDlgItemMessageA(window, ItemFolder, EM_LIMITTEXT, MaxFolder, 0);
    ProposeFolder();
    SetDlgItemTextA(window, ItemFolder, settings.unzipFolder);
    settings.mainDialog = window;
    ShowWindow(GetDlgItem(window, ItemHiddenCheck), SW_HIDE);
    SetDlgItemTextA(window, ItemStatus, "");
    if (dialog.autoMode == 1)
        PostMessageA(window, WM_COMMAND, ItemUnzip, 0);
    SetForegroundWindow(window);
    SetActiveWindow(window);
}

void ShowHelp(HWND window) {
    // The help text with a base name of up to 260 characters.
    char text[600];
    FormatText(text, sizeof text, MessageText(MsgHelp), BaseName(extract.ownPath));
    MessageBoxA(window, text, appCaption, MB_OK);
}

// The folder browser's controls live in comctl32, which the shell loads on
// first use by its bare name, as a deferred import. Wine 8.0's loader does
// not apply start-up's restriction to deferred imports, so the system
// folder's copy is loaded first and that load finds it already there.
HMODULE browserControls;

void Browse(HWND window) {
    if (!browserControls)
        browserControls = LoadSystemLibrary("comctl32.dll");
    IMalloc* allocator;
    if (reinterpret_cast<GetMallocFunction>(dialog.getMalloc)(&allocator) != S_OK)
        return;
    char displayName[MAX_PATH + 1];
    BROWSEINFOA info = {};
    info.hwndOwner = window;
    info.pszDisplayName = displayName;
    info.lpszTitle = MessageText(MsgBrowseTitle);
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
    LPITEMIDLIST chosen = reinterpret_cast<BrowseForFolderFunction>(dialog.browseForFolder)(&info);
    if (chosen) {
        // The shell writes up to MAX_PATH characters: exactly our folder's room.
        if (reinterpret_cast<GetPathFunction>(dialog.getPathFromIdList)(chosen, settings.unzipFolder))
            SetDlgItemTextA(window, ItemFolder, settings.unzipFolder);
        allocator->Free(chosen);
    }
    allocator->Release();
}

} // namespace

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        Initialise(window);
        return TRUE;
    case WM_SETFONT:
        if (UsesSubstituteFont()) {
            SendSubstituteFont(GetDlgItem(window, ItemDescription));
            SendSubstituteFont(GetDlgItem(window, ItemStatus));
        }
        return FALSE;
    case WM_TIMER:
        OnMeterTimer(window, wParam);
        return FALSE;
    case WM_COMMAND:
        switch (wParam) {
        case ItemUnzip:
            return UnzipCommand(window);
        case ItemClose:
            EndDialog(window, 1);
            return TRUE;
        case ItemHelp:
            ShowHelp(window);
            return FALSE;
        case ItemAbout:
            MessageBoxA(window, MessageText(MsgAbout), appCaption, MB_OK);
            return FALSE;
        case ItemRunArchiver:
            // Handed over: the archiver does what was asked.
            if (RunArchiver()) {
                dialog.exitCode = ExitDone;
                EndDialog(window, 1);
            }
            return FALSE;
        case ItemBrowse:
            Browse(window);
            return FALSE;
        }
        return FALSE;
    }
    return FALSE;
}
