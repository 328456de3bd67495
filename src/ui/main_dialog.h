// The main dialog: the stub's one window of its own.
#pragma once
#include <windows.h>
#include "ui/dialog_state.h"

enum DialogItem {
    ItemUnzip = 1,
    ItemClose = 2,
    ItemDescription = 101,
    ItemOverwrite = 102,
    ItemEmptyText = 103,
    ItemHelp = 104,
    ItemFolderLabel = 105,
    ItemFolder = 106,
    ItemStatus = 109,
    ItemHiddenCheck = 111,
    ItemAbout = 112,
    ItemRunArchiver = 113,
    ItemBrowse = 115,
    ItemMeter = 201,
};

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// SetWindowPos to the centre of the screen, size kept, not activated.
void CentreOnScreen(HWND window);

// The dialog's handle as a window handle (the shared state keeps it opaque).
inline HWND MainDialog() {
    return static_cast<HWND>(dialog.mainDialog);
}
