// What the builder needs from the system it runs on, the one place where
// Linux and Windows differ: paths and the command line as UTF-8, file times,
// code pages, whether a stream is a terminal, reading a password from one,
// links, and writing a new file and putting it in place.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

// Paths travel through the builder as UTF-8 text; these turn them into the
// system's own form and back.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// The path as the file calls take it at any length: on Windows the full
// path in the \\?\ form (\\?\UNC\ for a share), the only one that passes
// MAX_PATH without the system's long-path setting; on Linux the path as it is.
std::filesystem::path LongFormPath(const std::filesystem::path& path);

// The names in a folder, without "." and ".."; false with the system's
// reason when it cannot be read. On Windows it takes a folder of any length
// in the long form (the C library's folder reading stops at MAX_PATH).
bool ListFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& names, std::string& why);

// The arguments after the program name, as UTF-8.
std::vector<std::string> CommandLineArgs(int argc, char** argv);

bool IsTerminal(FILE* stream);

// Reads a line from standard input, a terminal, without showing what is
// typed: `prompt` goes to standard error once echo is off, and echo comes
// back before the return (also when a signal ends the program meanwhile).
// The line is UTF-8, without its end; false when the input ended first or
// the terminal's echo could not be turned off.
bool ReadHiddenLine(const char* prompt, std::string& line);

// A moment as the file system keeps it: seconds since 1970-01-01 00:00 UTC
// (negative before) and the nanoseconds after that second.
struct FileTime {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
};

// The file's modification time; false when the file cannot be read.
bool ModifiedTime(const std::filesystem::path& path, FileTime& out);

// `seconds` (as in FileTime) as the local calendar time of the time zone the
// builder runs in; false when the system cannot convert it.
bool LocalCalendarTime(int64_t seconds, struct tm& out);

// Decodes `bytes` written in Windows code page `number` with the system's
// converters (glibc's iconv on Linux, Windows' own tables there). False when
// the bytes are not text of that code page, and `known` false besides when
// the system has no such code page.
bool DecodeCodePage(unsigned number, const std::string& bytes, std::u32string& out, bool& known);

// True when `path` itself is a symbolic link or, on Windows, any reparse
// point (a junction too); false when it is neither or missing.
bool IsLink(const std::filesystem::path& path);

// Creates `path` as a new file and writes `count` bytes to it, readable and
// executable by all. Never opens what is there already and never follows a
// link: any existing name, a dangling link too, fails with `exists` set.
// False with the system's reason; a file it created and could not fill is
// removed again.
bool WriteNewFile(const std::filesystem::path& path, const uint8_t* data, size_t count, bool& exists,
                  std::string& why);

// Puts `temp` in the place of `target`, replacing any file there; false
// with the system's reason.
bool RenameOver(const std::filesystem::path& temp, const std::filesystem::path& target, std::string& why);
