// The program run after a complete extraction, and the temporary folder
// that a self-extractor built for it unzips into and removes afterwards.
#pragma once
#include "ui/run_command.h"

// The record's run string (`"name" fixed arguments`), read from the second
// parameter string when FlagRunProgram is set; empty otherwise.
extern char runString[RunStringMax + 1];

// Starts the program in the destination folder (unzipFolder) with the
// arguments passed on after " -- " in the stub's command line. Waits for it
// unless FlagRunNoWait is set; with `waitForAll`, also for every process it
// started. Returns its exit code, ExitDone when it was not waited for, or
// ExitFailed when it could not be started (after an error box).
int RunProgram(bool waitForAll);

// Makes a new folder of a fresh random name under the user's TEMP folder
// and writes its path into `folder` (MaxFolder + 1 bytes); false when none
// could be made. An existing folder is never taken.
bool MakeTempFolder(char* folder);

// Removes the folder and everything in it. A link to a folder elsewhere
// (a junction) is removed itself; what it points to is never entered.
void RemoveTempFolder(const char* folder);
