// What a run takes from whoever starts it: the destination folder, the
// overwrite choice and the owner of its message boxes; and what the user
// interface and the run tell each other while it lasts. The user interface
// and start-up fill it; the engine reads it and marks a run in progress.
#pragma once
#include "platform/platform.h"

struct RunSettings {
    WindowHandle mainDialog;     // owner of every box; null until the main dialog exists
    char unzipFolder[260 + 1];   // destination folder of a run (MaxFolder and terminator)
    int overwriteAll;            // replace existing files without the question
    int meterShown;              // the progress meter stands in for the status line
    int runInProgress;           // set by ExtractAll while a run lasts
};

extern RunSettings settings;
