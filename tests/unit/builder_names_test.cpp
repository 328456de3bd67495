// The builder's name rules: the shared table of names and verdicts that the
// stub is tested on too, Windows' case rules in every script, paths that
// become one on Windows, and how an archive's name bytes become text.
#include <gtest/gtest.h>

#include "bytes.h"
#include "entry_names.h"
#include "name_decoding.h"
#include "zip_reader.h"
#include "support/name_rules_table.h"

namespace {

Text U(const std::string& utf8) {
    Text text;
    EXPECT_TRUE(DecodeUtf8(utf8, text)) << utf8;
    return text;
}

// The verdict as the table words it: a name the builder cannot read is one
// the stub refuses as leading outside; one longer than a ZIP header holds is
// refused as too long, as a component over 255 units is.
std::string BuilderVerdict(const NameRuleRow& row) {
    NameEncoding cp1252;
    std::string why;
    EXPECT_TRUE(cp1252.Choose("1252", why)) << why;
    NameSource source;
    source.raw = row.name;
    source.flags = row.utf8 ? ZipFlagUtf8 : 0;
    Text text;
    if (!ReadEntryName(source, &cp1252, text, why))
        return "outside";
    if (EncodeUtf8(text).size() > kEntryNameMax)
        return "long";
    switch (CheckEntryName(text).fault) {
    case NameFault::None:
        return "ok";
    case NameFault::Outside:
        return "outside";
    case NameFault::Reserved:
        return "reserved";
    case NameFault::TooLong:
        return "long";
    case NameFault::Unusable:
        return "unusable";
    }
    return "?";
}

TEST(BuilderNames, EveryRowOfTheSharedTable) {
    for (const NameRuleRow& row : LoadNameRules()) {
        SCOPED_TRACE("name_rules.tsv:" + std::to_string(row.line) + " " + row.note);
        std::string got = BuilderVerdict(row);
        if (row.verdict == "builder")
            EXPECT_NE(got, "ok"); // refused, for whatever reason comes first
        else
            EXPECT_EQ(got, row.verdict);
    }
}

// The most serious fault is the one reported, as the stub's messages rank
// them: a name that leads outside is refused as such even when a device or
// an empty component comes first.
TEST(BuilderNames, TheMostSeriousFaultIsReported) {
    struct Row {
        const char* name;
        NameFault fault;
    } rows[] = {
        {"con/../x.txt", NameFault::Outside},
        {"a//b/c:d", NameFault::Outside},
        {"a//nul", NameFault::Reserved},
        {"./x?", NameFault::Reserved},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CheckEntryName(U(row.name)).fault, row.fault);
    }
    // 255 UTF-16 units are allowed; a character outside the BMP counts two.
    EXPECT_EQ(CheckEntryName(Text(255, U'a')).fault, NameFault::None);
    EXPECT_EQ(CheckEntryName(Text(256, U'a')).fault, NameFault::TooLong);
    EXPECT_EQ(CheckEntryName(Text(127, U'\U0001F389') + U"a").fault, NameFault::None);
    EXPECT_EQ(CheckEntryName(Text(128, U'\U0001F389')).fault, NameFault::TooLong);
}

// A deep path of short components, `units` UTF-16 units long: folders of
// 200 characters and a file name for the rest.
Text DeepName(size_t units) {
    Text name;
    while (name.size() + 201 < units)
        name += Text(200, U'd') + U"/";
    return name + Text(units - name.size(), U'f');
}

// The whole name must leave room for the longest destination folder in a
// Windows path; a character outside the BMP counts two units there too.
TEST(BuilderNames, ANameTooLongForEveryFolderIsRefused) {
    EXPECT_EQ(CheckEntryName(DeepName(kEntryNameUnitsMax)).fault, NameFault::None);
    NameCheck over = CheckEntryName(DeepName(kEntryNameUnitsMax + 1));
    EXPECT_EQ(over.fault, NameFault::TooLong);
    EXPECT_NE(over.why.find("32499 UTF-16 units"), std::string::npos) << over.why;
    EXPECT_NE(over.why.find("32498"), std::string::npos) << over.why;
    Text wide = DeepName(kEntryNameUnitsMax);
    wide.back() = U'\U0001F389';
    EXPECT_EQ(CheckEntryName(wide).fault, NameFault::TooLong);
    // One leading separator is dropped before the name is measured.
    EXPECT_EQ(CheckEntryName(U"/" + DeepName(kEntryNameUnitsMax)).fault, NameFault::None);
    // A component over 255 units is the fault told, when both are there.
    NameCheck both = CheckEntryName(Text(300, U'c') + U"/" + DeepName(kEntryNameUnitsMax));
    EXPECT_EQ(both.fault, NameFault::TooLong);
    EXPECT_NE(both.why.find("component"), std::string::npos) << both.why;
}

// Windows compares names after upper-casing each UTF-16 unit through its
// table: letters of every script with a case meet their capitals; what has no
// simple upper case (sharp s), characters outside the BMP and look-alikes
// (the Kelvin sign) stay apart.
TEST(BuilderNames, WindowsCaseRulesInEveryScript) {
    struct Row {
        const char* a;
        const char* b;
        bool same;
    } rows[] = {
        {"\u00c9.txt", "\u00e9.txt", true},                 // É é
        {"\u00ff", "\u0178", true},                         // ÿ Ÿ (outside Latin-1 in upper case)
        {"\u0416\u0443\u043a", "\u0436\u0423\u041a", true}, // Cyrillic
        {"\u03a3\u03bf\u03c6\u03af\u03b1", "\u03c3\u039f\u03a6\u038a\u0391", true}, // Greek, tonos
        {"\u03c2", "\u03c3", true},                                                 // final and medial sigma
        {"\u1f80", "\u1f88", true},                         // alpha with psili and ypogegrammeni
        {"\u01c5", "\u01c6", true},                         // the digraph dz with caron, title and small
        {"\u0531\u0562", "\u0561\u0532", true},             // Armenian
        {"\u13a0", "\uab70", true},                         // Cherokee
        {"\uff43\uff4f\uff4e", "\uff23\uff2f\uff2e", true}, // fullwidth letters
        {"\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e", true}, // no case: identical only
        {"\u65e5\u672c", "\u672c\u65e5", false},
        {"\u00df", "\u1e9e", false},         // sharp s has no simple upper case
        {"\u212a", "k", false},              // Kelvin sign against k
        {"\U00010400", "\U00010428", false}, // Deseret: outside the BMP, not mapped
        {"e\u0301", "\u00e9", false},        // no normalisation: two characters
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " / " + row.b);
        EXPECT_EQ(WindowsPathKeys(U(row.a)) == WindowsPathKeys(U(row.b)), row.same);
    }
}

// Paths as the stub composes them: a backslash is a separator, one leading
// separator is dropped, a folder's trailing one does not count.
TEST(BuilderNames, PathsThatBecomeOneOnWindows) {
    EXPECT_EQ(WindowsPathKeys(U("x\\y")), WindowsPathKeys(U("x/y")));
    EXPECT_EQ(WindowsPathKeys(U("\\top.txt")), WindowsPathKeys(U("top.txt")));
    EXPECT_EQ(WindowsPathKeys(U("/Dir/")), WindowsPathKeys(U("dir")));
    EXPECT_NE(WindowsPathKeys(U("x y")), WindowsPathKeys(U("x/y")));

    // A path that one name needs as a file and another as a folder.
    struct Row {
        std::vector<const char*> names;
        std::string clash; // shown name of the earlier entry, or empty
    } rows[] = {
        {{"x", "X\\y.txt"}, "x"},
        {{"\u00c9t\u00e9/a.txt", "\u00e9T\u00c9"}, "\u00c9t\u00e9/a.txt"},
        {{"a/b.txt", "A\\c.txt", "a/"}, ""},
        {{"dup.txt", "DUP.TXT"}, ""}, // the same file twice: no file-and-folder clash
    };
    for (const Row& row : rows) {
        NameTree tree;
        std::string clash;
        for (const char* name : row.names) {
            std::string found = tree.Add(U(name), name);
            if (clash.empty())
                clash = found;
        }
        EXPECT_EQ(clash, row.clash) << row.names[0];
    }
}

TEST(BuilderNames, CodePagesDecodeStrictly) {
    struct Row {
        const char* encoding;
        std::string bytes;
        bool ok;
        const char* text; // UTF-8
    } rows[] = {
        {"437", "\x81\x62\x65r\xfd", true, "\u00fcber\u00b2"},
        {"cp866", "\x8f\xe0\xa8\xa2\xa5\xe2", true, "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"932", "\x93\xfa\x96\x7b", true, "\u65e5\u672c"},
        // The second byte of this character is 0x5C, a backslash on its own.
        {"932", "\x95\x5c.txt", true, "\u8868.txt"},
        {"932", "COM\xb2", true, "COM\uff72"}, // a half-width katakana, no superscript
        {"932", "a\x81", false, ""},           // a lead byte without its trail
        {"1252", "com\xb9", true, "com\u00b9"},
        {"1252", "\x81", false, ""}, // no character in code page 1252
        {"UTF-8", "caf\xc3\xa9", true, "caf\u00e9"},
        {"utf-8", "caf\xe9", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.encoding) + " " + row.bytes);
        NameEncoding encoding;
        std::string why;
        ASSERT_TRUE(encoding.Choose(row.encoding, why)) << why;
        Text text;
        EXPECT_EQ(encoding.Decode(row.bytes, text), row.ok);
        if (row.ok) {
            EXPECT_EQ(EncodeUtf8(text), row.text);
        }
    }
    for (const char* bad : {"", "cp", "12a", "latin1", "99999"}) {
        NameEncoding encoding;
        std::string why;
        EXPECT_FALSE(encoding.Choose(bad, why)) << bad;
        EXPECT_FALSE(why.empty());
    }
}

// A local header's extra field holding an Info-ZIP Unicode path field for
// `raw` with the CRC given, naming `utf8`.
Bytes UnicodePathExtra(const std::string& raw, const std::string& utf8, int crcDelta = 0) {
    Bytes extra;
    auto put16 = [&](uint16_t v) {
        extra.push_back(uint8_t(v));
        extra.push_back(uint8_t(v >> 8));
    };
    put16(0x5455); // an extended-time field in front, passed over
    put16(5);
    extra.insert(extra.end(), {1, 0, 0, 0, 0});
    put16(0x7075);
    put16(uint16_t(5 + utf8.size()));
    extra.push_back(1);
    Append32(extra, ZipCrc(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()) + uint32_t(crcDelta));
    AppendText(extra, utf8);
    return extra;
}

TEST(BuilderNames, WhereANamesEncodingComesFrom) {
    const std::string cafeUtf8 = "caf\xc3\xa9.txt", cafe437 = "caf\x82.txt";
    NameEncoding cp866;
    std::string why;
    ASSERT_TRUE(cp866.Choose("866", why));
    Bytes extra = UnicodePathExtra(cafe437, "\xd1\x84.txt");
    Bytes stale = UnicodePathExtra(cafe437, "\xd1\x84.txt", 1);
    struct Row {
        const char* label;
        std::string raw;
        uint16_t flags, madeBy;
        const Bytes* extra;
        const NameEncoding* chosen;
        const char* text;
    } rows[] = {
        {"flag bit 11", cafeUtf8, ZipFlagUtf8, 0x0014, nullptr, nullptr, "caf\u00e9.txt"},
        {"flag bit 11 over the chosen code page", cafeUtf8, ZipFlagUtf8, 0x0014, nullptr, &cp866,
         "caf\u00e9.txt"},
        {"Unicode path field", cafe437, 0, 0x0014, &extra, nullptr, "\u0444.txt"},
        {"Unicode path field over the chosen code page", cafe437, 0, 0x0014, &extra, &cp866, "\u0444.txt"},
        {"a stale Unicode path field is passed over", cafe437, 0, 0x0014, &stale, nullptr, "caf\u00e9.txt"},
        {"made on Unix, valid UTF-8", cafeUtf8, 0, 0x031e, nullptr, nullptr, "caf\u00e9.txt"},
        {"made on Unix, not UTF-8", cafe437, 0, 0x031e, nullptr, nullptr, "caf\u00e9.txt"},
        {"made on DOS: code page 437 even when the bytes are UTF-8", cafeUtf8, 0, 0x0014, nullptr, nullptr,
         "caf\u251c\u2310.txt"},
        {"the chosen code page over the guess", "\xd1\x84.txt", 0, 0x031e, nullptr, &cp866,
         "\u2564\u0414.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Bytes in = row.extra ? *row.extra : Bytes();
        NameSource source;
        source.raw = row.raw;
        source.flags = row.flags;
        source.madeBy = row.madeBy;
        source.in = &in;
        source.extraLen = uint16_t(in.size());
        Text text;
        ASSERT_TRUE(ReadEntryName(source, row.chosen, text, why)) << why;
        EXPECT_EQ(EncodeUtf8(text), row.text);
    }
    // What the archive marks as UTF-8 must be UTF-8.
    NameSource bad;
    bad.raw = "caf\xe9";
    bad.flags = ZipFlagUtf8;
    Text text;
    EXPECT_FALSE(ReadEntryName(bad, nullptr, text, why));
    EXPECT_NE(why.find("not valid UTF-8"), std::string::npos);
}

} // namespace
