// The one way the stub loads a DLL at run time: by its full path in the
// system folder, never by a bare name that a search could resolve to a file
// beside the self-extractor. Also the one way it looks up a function that
// older systems lack.
#pragma once
#include <windows.h>

// The system folder's copy of `name` ("Shell32.dll"), or null.
HMODULE LoadSystemLibrary(const char* name);

// A function of a library the process has loaded already ("kernel32.dll"),
// looked up by name where a system may lack it; null where it does.
void* SystemFunction(const char* library, const char* name);
