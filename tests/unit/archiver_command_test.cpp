// The command that hands the self-extractor to the archiver: the program is
// the registered one exactly, quoted or not, never a program that a shorter
// part of an unquoted path with blanks happens to name.
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "ui/archiver_command.h"

namespace {

// Paths that IsFile reports as present. Each test points this at its own local set before it calls
// ComposeArchiverCommand.
const std::set<std::string>* existing;

// IsFile is the existence check handed to ComposeArchiverCommand, so each row decides which
// candidate paths count as files without touching the disk.
bool IsFile(const char* path) {
    return existing->count(path) != 0;
}

TEST(ArchiverCommandTest, TheRegisteredProgramAndTheQuotedPath) {
    const std::string longValue = "C:\\" + std::string(250, 'x') + "\\a.exe"; // 259 characters
    // C:\Program.exe is listed so that the planted-program row can show that a shorter part of an
    // unquoted path is not taken when the full path is missing.
    const std::set<std::string> files = {
        "C:\\Program Files\\Lumbra\\lumbra.exe", "C:\\Program.exe", "C:\\Tools\\lumbra.exe",
        "C:\\Lumbra Tools\\bin\\lumbra", longValue,
    };
    existing = &files;
    // One case per row. Every row composes a command for the same own path,
    // C:\Downloads\SETUP.EXE.
    struct Row {
        const char* name;
        std::string value;
        // When true, the last three characters of the own path are replaced by "zip", so SETUP.EXE
        // is handed over as SETUP.zip.
        bool zipPart;
        const char* program; // null: not found
        // Null means the expected command is built from the program, as in the 259-character row,
        // which would otherwise need a long literal.
        const char* command;
    };
    const Row rows[] = {
        {"unquoted path with blanks and a placeholder", "C:\\Program Files\\Lumbra\\lumbra.exe %1", false,
         "C:\\Program Files\\Lumbra\\lumbra.exe",
         "\"C:\\Program Files\\Lumbra\\lumbra.exe\" \"C:\\Downloads\\SETUP.EXE\""},
        {"unquoted path with blanks alone", "C:\\Program Files\\Lumbra\\lumbra.exe", false,
         "C:\\Program Files\\Lumbra\\lumbra.exe",
         "\"C:\\Program Files\\Lumbra\\lumbra.exe\" \"C:\\Downloads\\SETUP.EXE\""},
        {"quoted path with a quoted placeholder", "\"C:\\Program Files\\Lumbra\\lumbra.exe\" \"%1\"", false,
         "C:\\Program Files\\Lumbra\\lumbra.exe",
         "\"C:\\Program Files\\Lumbra\\lumbra.exe\" \"C:\\Downloads\\SETUP.EXE\""},
        {"quoted path alone", "\"C:\\Tools\\lumbra.exe\"", false, "C:\\Tools\\lumbra.exe",
         "\"C:\\Tools\\lumbra.exe\" \"C:\\Downloads\\SETUP.EXE\""},
        {"bare path without blanks", "C:\\Tools\\lumbra.exe", false, "C:\\Tools\\lumbra.exe",
         "\"C:\\Tools\\lumbra.exe\" \"C:\\Downloads\\SETUP.EXE\""},
        {"path, placeholder and more arguments", "C:\\Tools\\lumbra.exe /open %1 /x", false,
         "C:\\Tools\\lumbra.exe", "\"C:\\Tools\\lumbra.exe\" \"C:\\Downloads\\SETUP.EXE\""},
        {"leading and doubled blanks", "  C:\\Tools\\lumbra.exe   %1", false, "C:\\Tools\\lumbra.exe",
         "\"C:\\Tools\\lumbra.exe\" \"C:\\Downloads\\SETUP.EXE\""},
        {"the longest part that names a file wins", "C:\\Lumbra Tools\\bin\\lumbra %1", false,
         "C:\\Lumbra Tools\\bin\\lumbra", "\"C:\\Lumbra Tools\\bin\\lumbra\" \"C:\\Downloads\\SETUP.EXE\""},
        {"a spanned set of .ZIP parts is handed over by its first part", "C:\\Tools\\lumbra.exe %1", true,
         "C:\\Tools\\lumbra.exe", "\"C:\\Tools\\lumbra.exe\" \"C:\\Downloads\\SETUP.zip\""},
        {"a 259-character program", longValue + " %1", false, longValue.c_str(), nullptr},
        // The registered program is missing: a planted C:\Program.exe is
        // never taken for it, since no extension is added to a part.
        {"missing program behind a planted shorter one", "C:\\Program Files\\Other\\other.exe %1", false,
         nullptr, nullptr},
        {"quoted path that does not exist", "\"C:\\Program Files\\Other\\other.exe\" %1", false, nullptr,
         nullptr},
        {"quoted path without its closing quote", "\"C:\\Tools\\lumbra.exe %1", false, nullptr, nullptr},
        {"empty quotes", "\"\" C:\\Tools\\lumbra.exe", false, nullptr, nullptr},
        {"empty value", "", false, nullptr, nullptr},
        {"blanks only", "   ", false, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The "untouched" fill shows whether a failed call wrote to the buffers at all.
        char program[ArchiverProgramSize] = "untouched";
        char command[ArchiverCommandSize] = "untouched";
        bool found = ComposeArchiverCommand(row.value.c_str(), "C:\\Downloads\\SETUP.EXE", row.zipPart, IsFile,
                                            program, command);
        // On failure only the program buffer is checked. The command buffer is left unchecked.
        if (!row.program) {
            EXPECT_FALSE(found);
            EXPECT_STREQ(program, "untouched");
            continue;
        }
        // ASSERT rather than EXPECT, so that a failed call stops this row before its buffers are
        // compared with the expected strings.
        ASSERT_TRUE(found);
        EXPECT_STREQ(program, row.program);
        // Without an explicit command, the expected one is the quoted program, a blank, then the
        // quoted own path.
        if (row.command)
            EXPECT_STREQ(command, row.command);
        else
            EXPECT_EQ(std::string(command), "\"" + std::string(row.program) + "\" \"C:\\Downloads\\SETUP.EXE\"");
    }
}

// The buffers hold the longest value the registry read allows and the
// longest own path; nothing is written past them.
TEST(ArchiverCommandTest, TheLongestProgramAndPathFit) {
    // A path of exactly ArchiverValueMax characters: "C:\" plus ArchiverValueMax - 3 letters.
    const std::string program = "C:\\" + std::string(ArchiverValueMax - 3, 'p');
    // An own path of 260 characters. With zipPart set, its last three letters become "zip", so its
    // length is unchanged.
    const std::string ownPath = "D:\\" + std::string(257, 'o');
    const std::set<std::string> files = {program};
    existing = &files;
    // Eight spare bytes past each declared size give room to catch an overrun.
    char programOut[ArchiverProgramSize + 8];
    char command[ArchiverCommandSize + 8];
    // The 0x55 fill lets the loop below see whether any byte past ArchiverCommandSize was written.
    memset(command, 0x55, sizeof command);
    ASSERT_TRUE(ComposeArchiverCommand(program.c_str(), ownPath.c_str(), true, IsFile, programOut, command));
    std::string expected = "\"" + program + "\" \"" + ownPath.substr(0, ownPath.size() - 3) + "zip\"";
    EXPECT_EQ(std::string(command), expected);
    // The expected command plus its terminator exactly fills ArchiverCommandSize, so this case is
    // the largest output the buffer must hold.
    EXPECT_EQ(expected.size() + 1, size_t(ArchiverCommandSize));
    for (size_t i = ArchiverCommandSize; i < sizeof command; i++)
        EXPECT_EQ(static_cast<uint8_t>(command[i]), 0x55);
}

} // namespace
