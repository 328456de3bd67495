// The Run Lumbra button: the archiver's registered open command, with the
// self-extractor's path behind it, or a word on where to get the archiver.
#include "ui/launch.h"
#include <windows.h>
#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/recovery.h"
#include "common/messages.h"
#include "common/sfx_record.h"
#include "ui/dialog_state.h"

bool RunArchiver() {
    char value[261];
    LONG size = sizeof value;
    if (GetKeyState(VK_SHIFT) >= 0 &&
        RegQueryValueA(HKEY_CLASSES_ROOT, "lumbra\\shell\\open\\command", value, &size) == ERROR_SUCCESS) {
        value[sizeof value - 1] = 0;
        // The program part ends at the first blank, which it keeps.
        char command[261 + 1 + 262 + 1];
        uint32_t length = 0;
        while (value[length] && value[length] != ' ')
            length++;
        CopyText(command, length + 1, value);
        AppendText(command, sizeof command, " ");
        uint32_t quoteAt = TextLength(command);
        char quoted[262 + 1];
        FormatText(quoted, sizeof quoted, "\"%s\"", extract.ownPath);
        AppendText(command, sizeof command, quoted);
        // A spanned set of .ZIP parts is opened through its first part's name.
        uint32_t pathLength = TextLength(extract.ownPath);
        if ((sfxRecord.flags & FlagSpanned) && !(sfxRecord.flags & FlagExeParts) && pathLength >= 3) {
            char* extension = command + quoteAt + 1 + pathLength - 3;
            extension[0] = 'z', extension[1] = 'i', extension[2] = 'p';
        }
        return WinExec(command, SW_SHOWNORMAL) != 0;
    }
    MessageBoxA(MainDialog(), MessageText(MsgArchiverMissing), appCaption, MB_OK);
    return false;
}
