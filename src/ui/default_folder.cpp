// Where to unzip when nothing names a folder: TMP, TEMP, or the TEMP folder
// under the Windows folder (made when missing). Also the test that refuses
// names the file system would split inside a double-byte character.
#include "ui/default_folder.h"
#include <windows.h>
#include "engine/format.h"
#include "engine/output.h"
#include "common/messages.h"

namespace {

const DWORD CandidateSize = 261;
// Leaves room for "\TEMP" and the terminator in the candidate buffer.
const UINT WindowsFolderSize = 250;

bool TakeVariable(const char* name, char* candidate) {
    DWORD length = GetEnvironmentVariableA(name, candidate, CandidateSize);
    // A value that does not fit reports its needed size: treat it as unset.
    return length != 0 && length < CandidateSize && candidate[0] && !FolderNameRefused(candidate);
}

} // namespace

int DefaultFolder(char* destination) {
    char candidate[CandidateSize];
    if (!TakeVariable("TMP", candidate) && !TakeVariable("TEMP", candidate)) {
        UINT length = GetWindowsDirectoryA(candidate, WindowsFolderSize);
        if (length == 0 || length >= WindowsFolderSize || !EnsureWindowsTemp(candidate) ||
            FolderNameRefused(candidate))
            return 0;
    }
    TrimTrailingBackslash(candidate);
    CopyText(destination, CandidateSize, candidate);
    return 1;
}

int EnsureWindowsTemp(char* folder) {
    AppendBackslash(folder);
    AppendText(folder, CandidateSize, MessageText(MsgTempFolder));
    int isFolder = 0;
    if (!PathExists(folder, &isFolder))
        return MakeFolder(folder) ? 0 : 1;
    return isFolder ? 1 : 0;
}

int FolderNameRefused(const char* name) {
    if (!name)
        return 0;
    for (const char* p = name; *p;) {
        const char* next = CharNextA(p);
        if (next - p > 1 && (p[0] == '/' || p[0] == '\\' || p[1] == '/' || p[1] == '\\'))
            return 1;
        if (next == p)
            break;
        p = next;
    }
    return 0;
}

void TrimTrailingBackslash(char* text) {
    uint32_t length = TextLength(text);
    if (length > 2 && text[length - 1] == '\\' && text[length - 2] != '\\' && text[length - 2] != ':')
        text[length - 1] = 0;
}
