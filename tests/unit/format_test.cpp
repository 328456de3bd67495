// The bounded formatter: our texts' placeholders, and never a byte past the
// buffer however long the path put into a message.
#include <gtest/gtest.h>
#include <string>
#include "engine/format.h"

namespace {

TEST(FormatText, FormatsThePlaceholdersOurTextsUse) {
    struct Row {
        const char* name;
        std::string expected;
        std::string actual;
    };
    char buffer[200];
    auto format = [&](auto... args) {
        FormatText(buffer, sizeof buffer, args...);
        return std::string(buffer);
    };
    const Row rows[] = {
        {"decimal", "Please insert disk 3 in drive A:.", format("Please insert disk %d in drive %s.", 3, "A:")},
        {"negative", "-42", format("%d", -42)},
        {"int minimum", "-2147483648", format("%d", INT32_MIN)},
        {"crc with leading zeros", "Bad CRC 0000abcd (should be deadbeef)",
         format("Bad CRC %08lx (should be %08lx)", 0xABCDu, 0xDEADBEEFu)},
        {"unsigned", "4294967295", format("%u", 0xFFFFFFFFu)},
        {"read error suffix", "x <9>", format("%s <%d>", "x", 9)},
        {"percent", "100%", format("100%%")},
        {"unknown placeholder kept", "%q", format("%q")},
        {"trailing percent", "a%", format("a%")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.actual, row.expected);
    }
}

// A 461-character path in a 500-byte buffer: the text is cut, the guard after
// the buffer stays untouched, and the result is terminated.
TEST(FormatText, CutsAtTheBufferEnd) {
    std::string path(461, 'p');
    char buffer[500 + 8];
    memset(buffer, 0x5A, sizeof buffer);
    uint32_t length = FormatText(buffer, 500, "Error writing to %s.  Possible cause: disk full.", path.c_str());
    EXPECT_EQ(length, 499u);
    EXPECT_EQ(buffer[499], 0);
    for (int i = 500; i < 508; i++)
        EXPECT_EQ(buffer[i], 0x5A) << "byte " << i;
    EXPECT_EQ(std::string(buffer).substr(0, 17), "Error writing to ");
}

TEST(FormatText, SizeOneGivesAnEmptyText) {
    char buffer[2] = {'x', 'y'};
    EXPECT_EQ(FormatText(buffer, 1, "%s", "abc"), 0u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 'y');
}

TEST(CopyText, CopiesAndAppendsWithinTheTarget) {
    char target[8];
    memset(target, 0x5A, sizeof target);
    CopyText(target, 6, "abcdefgh");
    EXPECT_STREQ(target, "abcde");
    EXPECT_EQ(target[6], 0x5A);
    CopyText(target, 6, "ab");
    AppendText(target, 6, "cdefg");
    EXPECT_STREQ(target, "abcde");
    EXPECT_EQ(TextLength(target), 5u);
}

} // namespace
