// The archiver's open command as the registry holds it, turned into the
// exact program to start and its command line.
#include "ui/archiver_command.h"
#include "engine/format.h"

bool ComposeArchiverCommand(const char* value, const char* ownPath, bool zipPart,
                            bool (*isFile)(const char* path), char* program, char* command) {
    while (*value == ' ')
        value++;
    char candidate[ArchiverProgramSize];
    bool found = false;
    if (*value == '"') {
        uint32_t length = 0;
        while (value[1 + length] && value[1 + length] != '"')
            length++;
        if (value[1 + length] == '"' && length > 0 && length < ArchiverProgramSize) {
            CopyText(candidate, length + 1, value + 1);
            found = isFile(candidate);
        }
    } else {
        // From the whole value down to its first blank: the longest part
        // that names a file wins.
        uint32_t end = TextLength(value);
        while (end > 0 && !found) {
            uint32_t length = end;
            while (length > 0 && value[length - 1] == ' ')
                length--;
            if (length > 0 && length < ArchiverProgramSize) {
                CopyText(candidate, length + 1, value);
                found = isFile(candidate);
            }
            do
                end--;
            while (end > 0 && value[end] != ' ');
        }
    }
    if (!found)
        return false;
    CopyText(program, ArchiverProgramSize, candidate);
    FormatText(command, ArchiverCommandSize, "\"%s\" \"%s\"", program, ownPath);
    // A spanned set of .ZIP parts is opened through its first part's name.
    uint32_t pathLength = TextLength(ownPath);
    if (zipPart && pathLength >= 3) {
        char* extension = command + TextLength(program) + 4 + pathLength - 3;
        extension[0] = 'z', extension[1] = 'i', extension[2] = 'p';
    }
    return true;
}
