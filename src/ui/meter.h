// The progress meter: a bar with the status text across it.
#pragma once
#include <windows.h>

enum MeterMessage {
    MeterSetRange = WM_USER,     // wParam: range (low 16 bits kept)
    MeterGetRange = WM_USER + 1,
    MeterSetPos = WM_USER + 2,   // wParam: position (low 16 bits kept)
    MeterGetPos = WM_USER + 3,
};

void RegisterMeterClass(HINSTANCE module);
// "Unzipping <name>" into a buffer of at least StatusTextSize bytes: the
// status line, and the text across the meter.
enum { StatusTextSize = 292 };
void FormatStatusText(char* buffer);
