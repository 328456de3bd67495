// The program that a self-extractor runs after a complete extraction: where
// the arguments passed on to it begin in the stub's own command line, and
// the exact program and command line to start. Kept apart from the Win32
// calls so that the host build tests it.
#pragma once
#include "common/sfx_record.h"
#include <stdint.h>

// Everything is composed in UTF-8: the run string is stored so, and a folder
// of 260 characters takes at most three bytes for each.
enum : uint32_t {
    RunStringMax = ParamRunMax, // the record's run string: "name" and fixed arguments
    RunFolderMax = 3 * 260,     // a destination or the system folder
    // The application's path: the destination, a separator and the name, or
    // the system folder and "\msiexec.exe".
    RunApplicationSize = RunFolderMax + 1 + RunStringMax + 1,
    // The command line as composed from the run string: the quoted
    // application, " /i " and the quoted program, the fixed arguments.
    RunFixedCommandSize = 2 * RunApplicationSize + 8 + RunStringMax,
    // The command line with the arguments passed on: the system's limit.
    RunCommandSize = 32767,
};

// The command line's program name as the process entry cuts it: a quoted
// name ends at the next quote, a plain one at the next blank, and the one
// character that ended it is stepped over. Returns the tail after it.
template <typename Char> Char* SkipProgramName(Char* line) {
    Char end = *line == '"' ? '"' : ' ';
    if (*line)
        line++;
    while (*line && *line != end)
        line++;
    if (*line)
        line++;
    return line;
}

// The mark " -- " in a command tail, after which everything belongs to the
// program run after the extraction: a "--" that begins the tail or follows
// a blank, and is followed by a blank or ends the tail. Returns the "--", or
// null when there is none.
template <typename Char> Char* FindPassOnMark(Char* tail) {
    for (Char* p = tail; *p; p++)
        if ((p == tail || p[-1] == ' ') && p[0] == '-' && p[1] == '-' && (p[2] == ' ' || p[2] == 0))
            return p;
    return nullptr;
}

// Appends to `command` (of `size` characters with its terminator) a blank
// and what follows the mark's blank in `tail`, verbatim: nothing when the
// tail has no mark or nothing follows it. False when it does not fit.
template <typename Char> bool AppendPassedOn(Char* command, uint32_t size, const Char* tail) {
    const Char* passed = FindPassOnMark(tail);
    if (!passed || !passed[2] || !passed[3])
        return true;
    uint32_t at = 0;
    while (command[at])
        at++;
    for (passed += 2; *passed; passed++) { // the mark's blank, then the rest
        if (at + 1 >= size)
            return false;
        command[at++] = *passed;
    }
    command[at] = 0;
    return true;
}

// Composes the program to start from the run string (`"name" fixed
// arguments`, the name an entry of the archive with either separator; an
// unquoted name ends at the first blank), the destination folder and the
// system folder, all UTF-8. An ".msi" (in any case) is started through
// msiexec.exe of the system folder with "/i"; anything else is started
// itself. Writes the application's path (RunApplicationSize) and the
// command line (RunFixedCommandSize): `"application" [/i "program"] [fixed
// arguments]`. False when the run string names no program, or an input is
// longer than its limit (RunStringMax, RunFolderMax): nothing is ever cut.
bool ComposeRunCommand(const char* run, const char* folder, const char* systemFolder, char* application,
                       char* command);
