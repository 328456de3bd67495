// What the harness learns about a window of the program under test: the
// fields a user would see (caption, texts, icon, buttons, check marks, focus)
// plus handles and ids to act on them.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "json_line.h"

// Top-level windows of a process (all processes but ours when pid is 0), in
// z-order from the top.
std::vector<HWND> TopLevelWindows(DWORD pid, bool visibleOnly);

// A window's text, asked for by message so that edit fields report what
// they hold now; the stored caption when the owner does not answer in time.
std::wstring WindowText(HWND window);

std::wstring ClassOf(HWND window);

// A message box: a dialog with the text static (id 0xFFFF) that the system's
// message box carries.
bool IsMessageBox(HWND window);

// Puts a window above the others without activating it, so that what the
// screen shows at its place is its own content, not another test's window.
void RaiseWindow(HWND window);

// Writes the full description of a window under key (null inside an array).
void DescribeWindow(JsonWriter& out, const char* key, HWND window);

// Short form for listings: handle, class, caption, visibility.
void SummarizeWindow(JsonWriter& out, HWND window);
