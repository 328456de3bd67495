// The main dialog's global state. Start-up fills most of it before the
// dialog runs; the engine reads the destination and the overwrite option.
#pragma once
#include <stdint.h>
#include "platform/platform.h"

struct DialogState {
    WindowHandle mainDialog;  // null until the dialog is initialised; owner of every box after
    char unzipFolder[260 + 1];
    int overwriteAll;
    int autoMode;
    char* titleText;          // 65-byte block from start-up
    int runInProgress;
    int meterShown;
    uintptr_t meterTimer;
    int farEastCodePage;
    void* substituteFont;
    // folder browser entry points, each null when Shell32 lacks it
    void* browseForFolder;
    void* getMalloc;
    void* getPathFromIdList;
    int newShell;             // 1 on Windows 95 / NT 4 and later
};

extern DialogState dialog;
