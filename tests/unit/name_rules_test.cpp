// Strict UTF-8 decoding and the rules every entry name passes before the
// stub makes anything of it, as tables: each row a name as stored, whether
// the entry says UTF-8 (flag bit 11), and the verdict.
#include <gtest/gtest.h>

#include <string>

#include "common/name_rules.h"
#include "support/name_rules_table.h"

namespace {

// Each row holds the bytes offered, the length DecodeUtf8 must return and the code point it must
// store. Accepted rows sit at the edges: the lowest value of each sequence length, U+10FFFF, and
// U+D7FF and U+E000 on either side of the surrogates. Refused rows cover overlong forms, a zero
// byte whether literal or encoded, lone surrogates, values past U+10FFFF, bad lead or stray
// continuation bytes, and sequences cut short.
TEST(DecodeUtf8Test, TakesStrictUtf8Only) {
    struct Row {
        const char* name;
        std::string bytes;
        uint32_t length; // 0: refused
        uint32_t character;
    };
    const Row rows[] = {
        {"ASCII", "A", 1, 'A'},
        {"two bytes", "\xC3\xA9", 2, 0xE9},
        {"three bytes", "\xE2\x88\x95", 3, 0x2215},
        {"four bytes", "\xF0\x9F\x8E\x89", 4, 0x1F389},
        {"lowest two-byte", "\xC2\x80", 2, 0x80},
        {"lowest three-byte", "\xE0\xA0\x80", 3, 0x800},
        {"lowest four-byte", "\xF0\x90\x80\x80", 4, 0x10000},
        {"highest", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"last before the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
        {"first after the surrogates", "\xEE\x80\x80", 3, 0xE000},
        {"overlong slash", "\xC0\xAF", 0, 0},
        {"overlong slash, three bytes", "\xE0\x80\xAF", 0, 0},
        {"overlong dot, four bytes", "\xF0\x80\x80\xAE", 0, 0},
        {"encoded NUL", "\xC0\x80", 0, 0},
        {"a zero byte", std::string(1, '\0'), 0, 0},
        {"lone high surrogate", "\xED\xA0\x80", 0, 0},
        {"lone low surrogate", "\xED\xBF\xBF", 0, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", 0, 0},
        {"stray continuation", "\x80", 0, 0},
        {"lead without continuation", "\xC3" "A", 0, 0},
        {"cut short by the end", "\xE2\x88", 0, 0},
        {"cut short by a terminator", std::string("\xE2\0\x95", 3), 0, 0},
        {"byte FF", "\xFF", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Seeded with a value no row expects, so an accepted row whose character was never stored
        // fails instead of matching by chance.
        uint32_t character = 0xDEAD;
        // The size is passed explicitly, so rows holding a zero byte hand that byte to the decoder
        // instead of ending early.
        uint32_t length = DecodeUtf8(reinterpret_cast<const uint8_t*>(row.bytes.data()),
                                     static_cast<uint32_t>(row.bytes.size()), &character);
        EXPECT_EQ(length, row.length);
        // For refused rows only the length is checked; the character is not compared.
        if (row.length) {
            EXPECT_EQ(character, row.character);
        }
    }
}

// One verdict case: the stored name bytes, whether flag bit 11 marks them as UTF-8, and the
// NameVerdict expected; `what` only labels the row in failure output.
struct NameRow {
    const char* what;
    std::string name;
    bool utf8;
    NameVerdict verdict;
};

// Passes the full byte count so zero bytes inside a name reach JudgeEntryName. The unit count it
// writes is ignored here and checked in CountsUtf16Units. On failure the name is printed beside
// the row label.
void Check(const NameRow& row) {
    SCOPED_TRACE(row.what);
    uint32_t units = 0;
    EXPECT_EQ(JudgeEntryName(row.name.data(), static_cast<uint32_t>(row.name.size()), row.utf8, &units),
              row.verdict)
        << row.name;
}

// 255 letters, the longest component accepted; the 256-letter rows in the too-long test sit one
// past it.
const std::string longPart(255, 'a');

// Names the rules accept: every script, look-alikes of separators and dots
// (characters of their own to the wide calls), and what was always taken.
TEST(JudgeEntryNameTest, AcceptsNamesWindowsWritesAsTheyAre) {
    // Under bit 11, look-alike slashes, dots, colons and letters are characters of their own, not
    // separators. With bit 11 clear the bytes are not held to UTF-8: '?' and '*' pass although the
    // UTF-8 rows refuse them, and a zero byte ends the name, so the '/../x' after it is never
    // judged. The emoji row is 253 letters plus a surrogate pair, exactly 255 units.
    const NameRow rows[] = {
        {"Cyrillic", "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", true, NameAccepted},
        {"Greek in a folder", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC/a.txt", true, NameAccepted},
        {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE3\x83\x89.txt", true, NameAccepted},
        {"emoji", "emoji \xF0\x9F\x8E\x89.txt", true, NameAccepted},
        {"fullwidth solidus", "a\xEF\xBC\x8F..\xEF\xBC\x8F" "b.txt", true, NameAccepted},
        {"division slash", "a\xE2\x88\x95.." "\xE2\x88\x95" "b.txt", true, NameAccepted},
        {"fullwidth dots", "\xEF\xBC\x8E\xEF\xBC\x8E/x.txt", true, NameAccepted},
        {"fullwidth colon", "C\xEF\xBC\x9A" "x.txt", true, NameAccepted},
        {"fullwidth NUL", "\xEF\xBC\xAE\xEF\xBC\xB5\xEF\xBC\xAC.txt", true, NameAccepted},
        {"COM with a superscript four", "COM\xE2\x81\xB4.txt", true, NameAccepted},
        {"a folder entry", "docs/", true, NameAccepted},
        {"one leading separator", "/docs/a.txt", true, NameAccepted},
        {"a component of 255", longPart + "/x", true, NameAccepted},
        {"255 units with an emoji", std::string(253, 'a') + "\xF0\x9F\x8E\x89", true, NameAccepted},
        {"code page: '|' as a second byte (Shift-JIS)", "\x83\x7C.txt", false, NameAccepted},
        {"code page: '?' and '*' as always", "a?b*.txt", false, NameAccepted},
        {"code page: a zero byte ends the name", std::string("ok.txt\0/../x", 12), false, NameAccepted},
        {"code page: cp1252 letters", "caf\xE9.txt", false, NameAccepted},
    };
    for (const NameRow& row : rows)
        Check(row);
}

// Leading outside covers parent components with either separator, any colon, and, under bit 11,
// any byte that is not strict UTF-8, so an overlong slash or dot is refused rather than decoded.
// The zero-byte name accepted with bit 11 clear is refused here. The last row shows this verdict
// winning over a device name.
TEST(JudgeEntryNameTest, RefusesNamesThatLeadOutsideOrAreNoUtf8) {
    const NameRow rows[] = {
        {"parent folder", "../x.txt", true, NameLeadsOutside},
        {"parent folder, backslash", "a\\..\\..\\x.txt", true, NameLeadsOutside},
        {"parent folder entry", "a/../", true, NameLeadsOutside},
        {"drive", "C:x.txt", true, NameLeadsOutside},
        {"stream", "a.txt:s", true, NameLeadsOutside},
        {"overlong slash", "..\xC0\xAF" "x.txt", true, NameLeadsOutside},
        {"overlong dots", "\xC0\xAE\xC0\xAE/x.txt", true, NameLeadsOutside},
        {"encoded NUL", "ok.txt\xC0\x80/../x", true, NameLeadsOutside},
        {"a zero byte in a UTF-8 name", std::string("ok.txt\0/../x", 12), true, NameLeadsOutside},
        {"lone surrogate", "a\xED\xA0\x80.txt", true, NameLeadsOutside},
        {"Latin-1 byte under bit 11", "caf\xE9.txt", true, NameLeadsOutside},
        {"code page: parent folder", "../x.txt", false, NameLeadsOutside},
        {"code page: colon", "C:\\x.txt", false, NameLeadsOutside},
        {"parent folder beats a device", "../nul", true, NameLeadsOutside},
    };
    for (const NameRow& row : rows)
        Check(row);
}

// A component is refused if it is a device name, bare or with an extension or a trailing blank, or
// COM/LPT followed by superscript one or three, while superscript four passed above. Trailing dots
// or blanks, three dots, reserved punctuation and control characters are also refused. With bit 11
// clear the same checks run on code-page bytes.
TEST(JudgeEntryNameTest, RefusesNamesWindowsCannotGiveAFile) {
    const NameRow rows[] = {
        {"device", "NUL", true, NameNotForWindows},
        {"device with an extension", "docs/con.tar.gz", true, NameNotForWindows},
        {"device as a folder", "com1/x.txt", true, NameNotForWindows},
        {"device with a blank", "NUL /x.txt", true, NameNotForWindows},
        {"COM with superscript one", "COM\xC2\xB9.txt", true, NameNotForWindows},
        {"LPT with superscript three", "lpt\xC2\xB3", true, NameNotForWindows},
        {"trailing dot", "notes.", true, NameNotForWindows},
        {"trailing blank", "docs /x.txt", true, NameNotForWindows},
        {"three dots", "a/.../b.txt", true, NameNotForWindows},
        {"question mark", "why?.txt", true, NameNotForWindows},
        {"star", "a*.txt", true, NameNotForWindows},
        {"less than", "a<b", true, NameNotForWindows},
        {"greater than", "a>b", true, NameNotForWindows},
        {"quote", "a\"b", true, NameNotForWindows},
        {"bar", "a|b", true, NameNotForWindows},
        {"control character", "a\x01" "b.txt", true, NameNotForWindows},
        {"tab", "a\tb.txt", true, NameNotForWindows},
        {"code page: device", "nul.txt", false, NameNotForWindows},
        {"code page: superscript one of 1252", "com\xB9.txt", false, NameNotForWindows},
        {"code page: trailing dot", "readme.", false, NameNotForWindows},
    };
    for (const NameRow& row : rows)
        Check(row);
}

// For UTF-8 names, length is counted per component in UTF-16 units: 254 letters plus a two-unit
// emoji make 256, one over. With bit 11 clear each byte is one unit.
TEST(JudgeEntryNameTest, RefusesAComponentOver255Units) {
    const NameRow rows[] = {
        {"256 letters", std::string(256, 'a') + ".txt", true, NameTooLong},
        {"256 letters in a folder", "x/" + std::string(256, 'a') + "/y", true, NameTooLong},
        {"254 letters and an emoji (two units)", std::string(254, 'a') + "\xF0\x9F\x8E\x89", true, NameTooLong},
        {"code page: 256 bytes", std::string(256, 'a'), false, NameTooLong},
    };
    for (const NameRow& row : rows)
        Check(row);
}

// The table the builder's tests hold their rules to: every row with a
// verdict for both sides gets that verdict here. (The builder's own rows,
// names it never writes, are run through the engine in unicode_names_test.)
TEST(JudgeEntryNameTest, GivesTheVerdictsOfTheSharedTable) {
    // Maps the table's verdict words to enum values; rows with any other word match no entry and
    // are skipped.
    const struct {
        const char* word;
        NameVerdict verdict;
    } verdicts[] = {{"ok", NameAccepted},
                    {"outside", NameLeadsOutside},
                    {"reserved", NameNotForWindows},
                    {"long", NameTooLong}};
    int checked = 0;
    for (const NameRuleRow& row : LoadNameRules()) {
        for (const auto& v : verdicts) {
            if (row.verdict != v.word)
                continue;
            // Names the table line and its note, so a failure points at the row in the shared
            // file.
            SCOPED_TRACE("name_rules.tsv line " + std::to_string(row.line) + ": " + row.note);
            uint32_t units = 0;
            EXPECT_EQ(JudgeEntryName(row.name.data(), static_cast<uint32_t>(row.name.size()), row.utf8, &units),
                      v.verdict);
            checked++;
        }
    }
    // Fails if the table loads empty or its words no longer match, which would otherwise let the
    // test pass with nothing checked.
    EXPECT_GT(checked, 50);
}

TEST(JudgeEntryNameTest, CountsUtf16Units) {
    uint32_t units = 0;
    const std::string name = "\xD1\x84/\xF0\x9F\x8E\x89.txt"; // 1 + 1 + 2 + 4
    EXPECT_EQ(JudgeEntryName(name.data(), static_cast<uint32_t>(name.size()), true, &units), NameAccepted);
    EXPECT_EQ(units, 8u);
    const std::string legacy = "caf\xE9.txt";
    EXPECT_EQ(JudgeEntryName(legacy.data(), static_cast<uint32_t>(legacy.size()), false, &units), NameAccepted);
    // With bit 11 clear each byte is one unit: 3 + 1 + 4 = 8. Getting the same 8 again shows the
    // count is replaced, not added to.
    EXPECT_EQ(units, 8u);
}

} // namespace
