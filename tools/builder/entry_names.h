// What an entry's name becomes on the user's disk. The stub hands the name's
// bytes to the ANSI file calls unchanged, so the builder decodes each name
// (code page 437, or UTF-8 when the entry says so), stores it in code page
// 1252, and refuses names Windows cannot create inside the destination.
#pragma once
#include <map>
#include <string>

// The name as UTF-8 for messages; never fails (bad bytes show as \xNN).
std::string DisplayName(const std::string& raw, bool utf8);

// The name in code page 1252. False, with `why`, when the UTF-8 is malformed
// or a character has no place in code page 1252.
bool NameTo1252(const std::string& raw, bool utf8, std::string& out, std::string& why);

// A command-line text (UTF-8) in code page 1252; false with `why` as above.
bool TextTo1252(const std::string& utf8, std::string& out, std::string& why);

// A code page 1252 name folded for comparisons as Windows makes them,
// without regard to case (ASCII and the letters of code page 1252).
std::string FoldCase(const std::string& name1252);

// Empty when Windows can create the name (code page 1252 bytes, one leading
// separator dropped as the stub drops it) inside the destination folder;
// otherwise why it cannot.
std::string WindowsNameProblem(const std::string& name);

// The files and folders that the names call for, compared as Windows compares
// names (without regard to case), to find a path that must be both.
class NameTree {
public:
    // Empty, or the display name of an earlier entry that `name` collides with.
    std::string Add(const std::string& name1252, const std::string& display);

private:
    std::map<std::string, std::string> files_, folders_;
};
