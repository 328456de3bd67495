// The Unzip command and what a run shows: status line, meter, cancel poll.
#pragma once
#include <windows.h>

// Runs one extraction; the dialog procedure's result for the command.
INT_PTR UnzipCommand(HWND window);
void OnMeterTimer(HWND window, WPARAM timerId);
