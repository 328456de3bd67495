// The main dialog's global state, its items, and what both dialogs share.
// Start-up fills most of it before the dialog runs; the settings a run reads
// (destination, overwrite choice, owner) are the engine's RunSettings.
#pragma once
#include <stdint.h>
#include <windows.h>
#include "common/sfx_record.h"
#include "engine/run_settings.h"

struct DialogState {
    int autoMode;
    char titleText[ParamTitleMax + 1]; // from the parameter strings
    uintptr_t meterTimer;
    int farEastCodePage;
    uint8_t fontCharset;      // the character set of the fonts the stub makes
    void* substituteFont;
    // folder browser entry points, each null when Shell32 lacks it
    void* browseForFolder;
    void* getMalloc;
    void* getPathFromIdList;
    int newShell;             // 1 on Windows 95 / NT 4 and later
    int exitCode;             // the last run's ExitCode; ExitCancelled before one ends
};

extern DialogState dialog;

// Set by start-up before any window exists.
extern HINSTANCE instanceHandle;
extern HCURSOR waitCursor;
extern HCURSOR arrowCursor;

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

// SetWindowPos to the centre of the screen, size kept, not activated.
void CentreOnScreen(HWND window);

// The dialog's handle as a window handle (the run settings keep it opaque).
inline HWND MainDialog() {
    return static_cast<HWND>(settings.mainDialog);
}
