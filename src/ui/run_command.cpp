// The command line of the program run after an extraction, composed from
// the record's run string and the destination.
#include "ui/run_command.h"
#include "engine/format.h"
#include "engine/output.h"

bool ComposeRunCommand(const char* run, const char* folder, const char* systemFolder, char* application,
                       char* command) {
    // Every buffer below is sized from these limits, so any longer input returns false before
    // either output is written.
    if (TextLength(run) > RunStringMax || TextLength(folder) > RunFolderMax ||
        TextLength(systemFolder) > RunFolderMax)
        return false;
    char name[RunStringMax + 1];
    CopyText(name, sizeof name, run + (*run == '"'));
    // A quoted name ends at its closing quote, an unquoted one at its first blank: `"my setup.exe"
    // /q` gives the name "my setup.exe" and the arguments "/q".
    char close = *run == '"' ? '"' : ' ';
    char* arguments = name;
    while (*arguments && *arguments != close)
        arguments++;
    uint32_t nameLength = static_cast<uint32_t>(arguments - name);
    // With no closing character, arguments stays on the terminator and none are passed.
    if (*arguments)
        *arguments++ = 0;
    while (*arguments == ' ')
        arguments++;
    // An empty name, as from `""` or a leading blank, names no program.
    if (nameLength == 0)
        return false;

    // The program inside the destination, with backslashes only.
    char program[RunApplicationSize];
    CopyText(program, sizeof program, folder);
    AppendBackslash(program);
    AppendText(program, sizeof program, name);
    for (char* p = program; *p; p++)
        if (*p == '/')
            *p = '\\';

    const char* extension = name + nameLength - 4;
    // OR-ing 0x20 lowers the letters, so "SETUP.MSI" matches too; at least one character must come
    // before ".msi".
    bool msi = nameLength > 4 && extension[0] == '.' && (extension[1] | 0x20) == 'm' &&
               (extension[2] | 0x20) == 's' && (extension[3] | 0x20) == 'i';
    if (msi) {
        FormatText(application, RunApplicationSize, "%s\\msiexec.exe", systemFolder);
        // A package is installed through msiexec from the system folder, with /i and the package's
        // quoted path.
        FormatText(command, RunFixedCommandSize, "\"%s\" /i \"%s\"", application, program);
    } else {
        CopyText(application, RunApplicationSize, program);
        FormatText(command, RunFixedCommandSize, "\"%s\"", program);
    }
    if (*arguments) {
        AppendText(command, RunFixedCommandSize, " ");
        AppendText(command, RunFixedCommandSize, arguments);
    }
    return true;
}
