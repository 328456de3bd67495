// The program run after an extraction: the exact application and the command
// line composed from the run string, and the arguments passed on after
// " -- " in the self-extractor's own command line, verbatim.
#include <gtest/gtest.h>
#include <string>

#include "ui/run_command.h"

namespace {

// Each row composes against the fixed system folder "C:\Windows\system32". The msiexec rows
// therefore expect the application to be that folder plus "\msiexec.exe", with "/i" and the quoted
// package path ahead of the run string's arguments.
TEST(RunCommandTest, ApplicationAndCommandFromTheRunString) {
    struct Row {
        const char* name;
        const char* run;
        const char* folder;
        const char* application; // null: refused
        const char* command;
    };
    const Row rows[] = {
        {"quoted name, fixed arguments", "\"setup.exe\" /quiet", "C:\\Target", "C:\\Target\\setup.exe",
         "\"C:\\Target\\setup.exe\" /quiet"},
        {"no arguments", "\"setup.exe\"", "C:\\Target", "C:\\Target\\setup.exe", "\"C:\\Target\\setup.exe\""},
        {"blanks in the name and the folder, quotes in the arguments", "\"bin\\my setup.exe\" /log=\"a b\" x",
         "D:\\My Target", "D:\\My Target\\bin\\my setup.exe",
         "\"D:\\My Target\\bin\\my setup.exe\" /log=\"a b\" x"},
        {"slashes become backslashes", "\"bin/sub/setup.exe\"", "C:\\T", "C:\\T\\bin\\sub\\setup.exe",
         "\"C:\\T\\bin\\sub\\setup.exe\""},
        {"a folder that ends in a separator gets no second one", "\"setup.exe\"", "C:\\", "C:\\setup.exe",
         "\"C:\\setup.exe\""},
        {"blanks between the name and the arguments are one", "\"setup.exe\"    /a  /b ", "C:\\T",
         "C:\\T\\setup.exe", "\"C:\\T\\setup.exe\" /a  /b "},
        {"an unquoted name ends at the first blank", "setup.exe /quiet", "C:\\T", "C:\\T\\setup.exe",
         "\"C:\\T\\setup.exe\" /quiet"},
        {"a package goes through msiexec", "\"pkg\\App.MSI\" /qn", "C:\\T",
         "C:\\Windows\\system32\\msiexec.exe",
         "\"C:\\Windows\\system32\\msiexec.exe\" /i \"C:\\T\\pkg\\App.MSI\" /qn"},
        {"msi in lower case, no arguments", "\"a.msi\"", "C:\\T", "C:\\Windows\\system32\\msiexec.exe",
         "\"C:\\Windows\\system32\\msiexec.exe\" /i \"C:\\T\\a.msi\""},
        {"a name ending in msi without the dot is a program", "\"setupmsi\"", "C:\\T", "C:\\T\\setupmsi",
         "\"C:\\T\\setupmsi\""},
        {"an empty name is refused", "\"\" /quiet", "C:\\T", nullptr, nullptr},
        {"an empty string is refused", "", "C:\\T", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both buffers start as "untouched". Only a successful compose compares them, so a refused
        // row checks nothing but the return value.
        char application[RunApplicationSize] = "untouched";
        char command[RunFixedCommandSize] = "untouched";
        bool composed = ComposeRunCommand(row.run, row.folder, "C:\\Windows\\system32", application, command);
        // A row is refused exactly when its expected application is null. ASSERT stops the row
        // here so that a wrong result never reaches the string comparisons.
        ASSERT_EQ(composed, row.application != nullptr);
        if (!composed)
            continue;
        EXPECT_STREQ(application, row.application);
        EXPECT_STREQ(command, row.command);
    }
}

// The longest inputs fill the buffers without being cut.
TEST(RunCommandTest, TheLongestInputsFit) {
    std::string folder = "C:\\" + std::string(257, 'f');                                // 260 characters
    std::string run = "\"" + std::string(200, 'n') + ".msi\" " + std::string(304, 'a'); // 511
    // The run string is 1 + 200 + 6 + 304 = 511 characters, exactly RunStringMax.
    ASSERT_EQ(run.size(), RunStringMax);
    std::string system = "C:\\" + std::string(257, 's');
    char application[RunApplicationSize];
    char command[RunFixedCommandSize];
    ASSERT_TRUE(ComposeRunCommand(run.c_str(), folder.c_str(), system.c_str(), application, command));
    // The folder does not end in a separator, so one backslash joins it to the name taken from
    // inside the quotes.
    std::string program = folder + "\\" + std::string(200, 'n') + ".msi";
    EXPECT_EQ(std::string(application), system + "\\msiexec.exe");
    // The command is the quoted msiexec path, " /i ", the quoted package path, one blank, and then
    // the 304 argument characters unchanged.
    EXPECT_EQ(std::string(command),
              "\"" + system + "\\msiexec.exe\" /i \"" + program + "\" " + std::string(304, 'a'));

    // A folder of 260 characters of three UTF-8 bytes each still fits; a
    // longer input is refused rather than cut.
    std::string wide;
    // Each pass appends one three-byte sequence, giving 780 bytes but 260 characters.
    for (int i = 0; i < 260; i++)
        wide += "\xE6\x97\xA5";
    // The same wide string serves as both the target folder and the system folder, so both reach
    // their longest accepted form at once.
    EXPECT_TRUE(ComposeRunCommand(run.c_str(), wide.c_str(), wide.c_str(), application, command));
    EXPECT_EQ(std::string(application), wide + "\\msiexec.exe");
    // One byte more in the folder is refused.
    EXPECT_FALSE(ComposeRunCommand(run.c_str(), (wide + "x").c_str(), system.c_str(), application, command));
    // A run string of 512 characters, one over RunStringMax, is also refused.
    EXPECT_FALSE(ComposeRunCommand((run + "a").c_str(), folder.c_str(), system.c_str(), application, command));
}

TEST(RunCommandTest, WhatFollowsTheMarkIsPassedOnVerbatim) {
    struct Row {
        const char* name;
        const wchar_t* line; // the whole command line, program name first
        const wchar_t* passed;
    };
    const Row rows[] = {
        {"quoted folder, then the mark", L"\"C:\\x\\setup.exe\" /AUTO \"C:\\Target\" -- /quiet \"two words\"",
         L" /quiet \"two words\""},
        {"unquoted program name, the mark first", L"setup.exe -- /quiet", L" /quiet"},
        {"quoted program name, the mark first", L"\"setup.exe\" -- /quiet", L" /quiet"},
        {"blanks after the mark's blank are kept", L"setup.exe --   x  ", L"   x  "},
        {"Unicode and quotes as they are", L"s.exe /AUTO C:\\T -- caf\u00e9 \u65e5\u672c \"\"",
         L" caf\u00e9 \u65e5\u672c \"\""},
        {"nothing after the mark", L"setup.exe /AUTO C:\\T --", L""},
        {"the mark and a blank only", L"setup.exe -- ", L""},
        {"no mark", L"setup.exe /AUTO C:\\T", L""},
        {"a longer dash word is no mark", L"setup.exe /AUTO C:\\T --x -x-- a--", L""},
        {"a mark inside the quoted program name does not count", L"\"C:\\a -- b\\setup.exe\" /AUTO", L""},
        {"the first mark counts", L"setup.exe -- a -- b", L" a -- b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::wstring line = row.line;
        // AppendPassedOn appends after the text already in the buffer. The 64 here is the whole
        // buffer's size in wide characters.
        wchar_t command[64] = L"\"C:\\T\\setup.exe\" /fixed";
        // The text after the first "--" that stands as its own word beyond the program name is
        // appended as it is, leading blank included. A lone blank after the mark appends nothing.
        ASSERT_TRUE(AppendPassedOn(command, 64, SkipProgramName(&line[0])));
        EXPECT_EQ(std::wstring(command), std::wstring(L"\"C:\\T\\setup.exe\" /fixed") + row.passed);
    }
    // What fits exactly is taken; what does not is refused, not cut.
    std::wstring line = L"a.exe -- 1234";
    wchar_t fits[16] = L"\"a.exe\"";
    // "\"a.exe\" 1234" is 12 characters. The size of 13 counts the terminator, so this is the
    // smallest buffer accepted.
    EXPECT_TRUE(AppendPassedOn(fits, 13, SkipProgramName(&line[0])));
    EXPECT_EQ(std::wstring(fits), L"\"a.exe\" 1234");
    wchar_t small[16] = L"\"a.exe\"";
    // One short of what the result needs. The call fails instead of storing a cut copy.
    EXPECT_FALSE(AppendPassedOn(small, 12, SkipProgramName(&line[0])));
}

// The stub cuts its own tail at the mark, so that an unquoted /AUTO folder
// ends before it.
TEST(RunCommandTest, TheTailEndsBeforeTheMark) {
    struct Row {
        const char* tail;
        // The expected offsets point at the first dash, not the blank before it. In the first row,
        // "/AUTO " (6) plus "C:\Target" (9) plus the blank makes 16.
        long markAt; // -1: none
    };
    const Row rows[] = {
        {"/AUTO C:\\Target -- /quiet", 16}, {"-- /quiet", 0},
        {"/AUTO C:\\my--dir x", -1},        {"/AUTO C:\\T --", 11},
        {"/AUTO C:\\T\t-- x", -1},
    };
    // The rows show that a mark needs a blank before it, or the start of the tail. A tab does not
    // count, and the end of the string may follow the dashes.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tail);
        std::string tail = row.tail;
        char* mark = FindPassOnMark(&tail[0]);
        // A null result is turned into -1 so that rows without a mark compare against it.
        EXPECT_EQ(mark ? mark - &tail[0] : -1, row.markAt);
    }
}

} // namespace
