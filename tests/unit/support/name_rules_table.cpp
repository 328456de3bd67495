// Reads tests/data/name_rules.tsv: tab-separated, '#' lines are comments, the
// first other line names the columns.
#include "support/name_rules_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Returns the value 0 to 15 of one hex digit in either case, or -1 for any other character, which
// Unescape treats as a malformed escape.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "%XX" escapes to bytes; false for a '%' without two hex digits.
bool Unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" at the end gives i + 2 == size, so the row is
        // rejected.
        if (i + 2 >= text.size())
            return false;
        int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        // The two digits form one byte, high nibble first: "%2F" gives 2 * 16 + 15 = 47.
        out += char(high << 4 | low);
        // Skips the two digits; the loop's own i++ then moves past the escape.
        i += 2;
    }
    return true;
}

} // namespace

std::vector<NameRuleRow> LoadNameRules() {
    std::vector<NameRuleRow> rows;
    std::string path = std::string(LUMBRA_TEST_DATA_DIR) + "/name_rules.tsv";
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::string line;
    bool header = true;
    // Counts every physical line, including comments and blank lines, so `number` matches the
    // file's line numbers in messages.
    for (int number = 1; std::getline(in, line); number++) {
        if (line.empty() || line[0] == '#')
            continue;
        if (header) {
            EXPECT_EQ(line, "name\tutf8\tverdict\tnote") << path << ":" << number;
            header = false;
            continue;
        }
        std::vector<std::string> cells;
        std::stringstream split(line);
        std::string cell;
        // getline yields no cell after a final tab, so "a\t1\tok\t" with an empty note splits into
        // only three cells.
        while (std::getline(split, cell, '\t'))
            cells.push_back(cell);
        if (!line.empty() && line.back() == '\t')
            cells.push_back("");
        NameRuleRow row;
        row.line = number;
        bool ok = cells.size() == 4 && Unescape(cells[0], row.name) && (cells[1] == "0" || cells[1] == "1");
        // A malformed row fails the test but is skipped, so the rows after it are still loaded and
        // checked.
        EXPECT_TRUE(ok) << path << ":" << number << ": malformed row";
        if (!ok)
            continue;
        row.utf8 = cells[1] == "1";
        row.verdict = cells[2];
        row.note = cells[3];
        EXPECT_TRUE(row.verdict == "ok" || row.verdict == "outside" || row.verdict == "reserved" ||
                    row.verdict == "long" || row.verdict == "builder")
            << path << ":" << number << ": verdict " << row.verdict;
        rows.push_back(row);
    }
    // A table that yields no rows also fails the calling test.
    EXPECT_FALSE(rows.empty());
    return rows;
}
