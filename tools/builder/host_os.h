// What the builder needs from the system it runs on, the one place where
// Linux and Windows differ: paths and the command line as UTF-8, where the
// program lies, file times, whether output goes to a terminal, and replacing
// a file in one step.
#pragma once
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

// Paths travel through the builder as UTF-8 text; these turn them into the
// system's own form and back.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// The arguments after the program name, as UTF-8.
std::vector<std::string> CommandLineArgs(int argc, char** argv);

// The folder that holds the running program; empty when unknown.
std::filesystem::path ProgramFolder();

bool IsTerminal(FILE* stream);

// The file's modification time as the local calendar time; false when the
// file cannot be read or the time cannot be converted.
bool ModifiedLocalTime(const std::filesystem::path& path, struct tm& out);

// Puts `temp` in the place of `target`, replacing any file there; false
// with the system's reason.
bool RenameOver(const std::filesystem::path& temp, const std::filesystem::path& target, std::string& why);
