// The stub's spine: entry, start-up checks, the main dialog, teardown.
#pragma once
#include <windows.h>

extern "C" void StubEntry();
int StubMain(HINSTANCE module, HINSTANCE unused, char* commandTail, int showState);
void InitStub();
void ParseOptions(char* tail);
void FreeEngineBuffers();
