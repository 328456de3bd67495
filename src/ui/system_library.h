// The one way the stub loads a DLL at run time: by its full path in the
// system folder, never by a bare name that a search could resolve to a file
// beside the self-extractor.
#pragma once
#include <windows.h>

// The system folder's copy of `name` ("Shell32.dll"), or null.
HMODULE LoadSystemLibrary(const char* name);
