// The Unzip command and what a run shows: status line, meter, cancel poll.
#pragma once
#include <windows.h>

// Runs one extraction; the dialog procedure's result for the command.
INT_PTR UnzipCommand(HWND window);
void OnMeterTimer(HWND window, WPARAM timerId);

// The destination as a run takes it: the default folder when none is given,
// the self-extractor's own folder for ".".
void ProposeFolder();

// The silent run: the proposed folder, no window at all. Returns the
// ExitCode: ExitFailed also when there is no usable folder or the archive
// needs a password, which no one is there to type.
int UnzipSilently();
