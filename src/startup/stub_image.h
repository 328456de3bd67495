// Checks of the stub's own file and reading of its parameter strings.
#pragma once

extern char infoText[];      // the "-info" text
extern char* startupMessage; // 514-byte block, or null when there is none
// The executable's path as the system reports it in full, or null on systems
// without the wide calls (the Windows 95 family), where ownPath is exact.
extern wchar_t* ownWidePath;

void OpenArchive();
void VerifyStubCrc(uint32_t length, uint32_t expectedCrc, const uint8_t* marker);
void ReadParamStrings();
void VerifyEndRecord();
bool VerifyEntryPoint();
