// The Run Lumbra button: the archiver's registered open command, with the
// self-extractor's path behind it, or a word on where to get the archiver.
#include "ui/launch.h"
#include <windows.h>
#include "engine/engine_state.h"
#include "engine/recovery.h"
#include "common/messages.h"
#include "common/sfx_record.h"
#include "ui/archiver_command.h"
#include "ui/dialog_state.h"

namespace {

bool IsExistingFile(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

// The program is started by its exact path, named as the application, so
// that no search of the command line can start another program.
bool RunArchiver() {
    char value[ArchiverValueMax + 1];
    LONG size = sizeof value;
    char program[ArchiverProgramSize];
    char command[ArchiverCommandSize];
    bool zipPart = (sfxRecord.flags & FlagSpanned) && !(sfxRecord.flags & FlagExeParts);
    if (GetKeyState(VK_SHIFT) >= 0 &&
        RegQueryValueA(HKEY_CLASSES_ROOT, "lumbra\\shell\\open\\command", value, &size) == ERROR_SUCCESS) {
        value[sizeof value - 1] = 0;
        if (ComposeArchiverCommand(value, extract.ownPath, zipPart, IsExistingFile, program, command)) {
            STARTUPINFOA startup = {};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESHOWWINDOW;
            startup.wShowWindow = SW_SHOWNORMAL;
            PROCESS_INFORMATION started;
            if (!CreateProcessA(program, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                &started))
                return false;
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
            return true;
        }
    }
    MessageBoxA(MainDialog(), MessageText(MsgArchiverMissing), appCaption, MB_OK);
    return false;
}
