// The one instance of the dialog's state, the start-up handles the dialogs
// use, and the placement both dialogs share.
#include "ui/dialog_state.h"

DialogState dialog;
HINSTANCE instanceHandle;
HCURSOR waitCursor;
HCURSOR arrowCursor;

void CentreOnScreen(HWND window) {
    RECT box;
    GetWindowRect(window, &box);
    int x = (GetSystemMetrics(SM_CXSCREEN) - (box.right - box.left)) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - (box.bottom - box.top)) / 2;
    SetWindowPos(window, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}
