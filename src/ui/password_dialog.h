// Asking for the password of an encrypted archive before a run.
#pragma once
#include <stdint.h>
#include <windows.h>

// 1 to go on (no password needed, or one was confirmed), 0 when cancelled.
uint8_t AskPassword(HWND owner);
