// The command line that hands the self-extractor to the archiver program,
// composed from the archiver's registered open command. Kept apart from the
// Win32 calls so that the host build tests it.
#pragma once
#include <stdint.h>

enum : uint32_t {
    ArchiverValueMax = 260,                                 // registered value, characters
    ArchiverProgramSize = ArchiverValueMax + 1,             // the program's path and terminator
    ArchiverCommandSize = 1 + ArchiverValueMax + 3 + 260 + 1 + 1, // "program" "ownPath" and terminator
};

// Finds the program in `value`: a quoted path is taken whole up to its
// closing quote; an unquoted one is the longest leading part, ending at a
// blank or at the end, for which isFile is true, so that a blank inside an
// unquoted path never lets a program named by a shorter part run instead.
// Arguments after the program (placeholders) are dropped. Writes the
// program's path and the command line, both quoted paths: `"program"
// "ownPath"`, with ownPath's last three characters replaced by "zip" when
// zipPart is set. False when no existing program is named (nothing is
// written then).
bool ComposeArchiverCommand(const char* value, const char* ownPath, bool zipPart,
                            bool (*isFile)(const char* path), char* program, char* command);
