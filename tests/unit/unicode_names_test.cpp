// Entries whose flag bit 11 says their names are UTF-8: they are written
// under those names (the host's names are bytes, so the UTF-8 lands as it
// is), and a name that is no strict UTF-8 or breaks a name rule once
// decoded ends the run before anything of it is made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/engine_state.h"
#include "engine/record_walk.h"
#include "support/engine_fixture.h"
#include "support/name_rules_table.h"

namespace {

const uint16_t utf8Flag = 0x0800;

ZipEntry Utf8Entry(const std::string& name, const ByteVector& content) {
    ZipEntry entry = StoredEntry(name, content);
    entry.moreFlags = utf8Flag;
    return entry;
}

std::string UnsafeText(const std::string& name) {
    return "Zip contains a file name that points outside the destination folder:\n" + name +
           "\nLumbra Self-Extractor cannot process this Zip file.";
}

std::string ReservedText(const std::string& name) {
    return "Zip contains a file name that Windows cannot give a file:\n" + name +
           "\nLumbra Self-Extractor cannot process this Zip file.";
}

class UnicodeNamesTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        mkdir(Host("D/Setup").c_str(), 0777);
        HostSetSandbox(Host("D/Setup"));
    }
};

TEST_F(UnicodeNamesTest, NamesInEveryScriptAreWrittenAsTheyAre) {
    const std::vector<std::string> names = {
        "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt",                                      // Cyrillic
        "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC/a.txt",   // Greek folder
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE3\x83\x89\xE3\x82\xAD.txt",        // Japanese
        "\xE4\xB8\xAD\xE6\x96\x87.txt",                                              // Chinese
        "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4.txt",                                  // Korean
        "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA.txt",                              // Hebrew
        "emoji \xF0\x9F\x8E\x89.txt",                                                // beyond the BMP
        "a\xEF\xBC\x8F..\xEF\xBC\x8F" "b.txt",                                       // fullwidth solidus
        "c\xE2\x88\x95" "d.txt",                                                     // division slash
    };
    ZipWriter zip;
    for (size_t i = 0; i < names.size(); i++)
        zip.Add(Utf8Entry(names[i], Bytes("file " + std::to_string(i))));
    UseArchive(zip.Finish());
    EXPECT_EQ(Run(), RunCompleted);
    EXPECT_TRUE(HostBoxes().empty()) << (HostBoxes().empty() ? "" : HostBoxes()[0].text);
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(Get("D/Setup/" + names[i]), Bytes("file " + std::to_string(i))) << names[i];
    EXPECT_EQ(extract.filesExtracted, names.size());
    // The status line names the file (the host shows UTF-8 as it is).
    ASSERT_FALSE(hostFeedback.statusNames.empty());
    EXPECT_EQ(hostFeedback.statusNames[0], "D:\\Setup\\" + names[0]);
}

// Each hostile name follows a plain entry: the run stops at it with its
// message, and nothing of it is made, inside the destination or out.
TEST_F(UnicodeNamesTest, HostileNamesAreRefusedBeforeAnythingIsMade) {
    struct Row {
        const char* what;
        std::string name;
        bool outside; // else: Windows cannot give it a file
    };
    const Row rows[] = {
        {"overlong slash", "x\xC0\xAF..\xC0\xAF..\xC0\xAF" "evil.txt", true},
        {"overlong dots", "\xC0\xAE\xC0\xAE/evil.txt", true},
        {"encoded NUL", "ok.txt\xC0\x80/../../evil.txt", true},
        {"zero byte", std::string("ok.txt\0/../../evil.txt", 22), true},
        {"lone surrogate", "a\xED\xA0\x80/b.txt", true},
        {"a code page byte", "caf\xE9/x.txt", true},
        {"parent folder", "sub/../../evil.txt", true},
        {"a forbidden character", "sub/why?.txt", false},
        {"a control character", "sub/a\x01.txt", false},
        {"superscript COM", "sub/COM\xC2\xB9.txt", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        ZipWriter zip;
        zip.Add(Utf8Entry("before.txt", Bytes("first"))).Add(Utf8Entry(row.name, Bytes("refused")));
        UseArchive(zip.Finish());
        EXPECT_EQ(Run(), RunFailed);
        // The host shows the name's bytes as they are, up to a zero byte.
        std::string shown = row.name.c_str();
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{row.outside ? UnsafeText(shown) : ReservedText(shown)});
        EXPECT_EQ(Tree("D"), (std::vector<std::string>{"SETUP.EXE", "Setup/", "Setup/before.txt"}));
    }
}

// Every name of the table the builder's tests share, in an archive
// embedded as it is: the run gives the row's verdict, and nothing is made
// outside the destination (the sandbox would end the test), also for the
// names only the builder refuses.
TEST_F(UnicodeNamesTest, TheSharedTableOfNames) {
    const std::string tooLong = "Zip contains filenames longer than are allowed by\nWindows. Lumbra Self-Extractor "
                                "cannot process this\nZip file.";
    for (const NameRuleRow& row : LoadNameRules()) {
        SCOPED_TRACE("name_rules.tsv line " + std::to_string(row.line) + ": " + row.note);
        TearDown();
        SetUp();
        ZipWriter zip;
        bool folder = !row.name.empty() && (row.name.back() == '/' || row.name.back() == '\\');
        ZipEntry entry = StoredEntry(row.name, folder ? ByteVector() : Bytes("data"));
        entry.moreFlags = row.utf8 ? utf8Flag : 0;
        zip.Add(entry);
        UseArchive(zip.Finish());
        int result = Run();
        std::string shown = row.name.c_str();
        if (row.verdict == "ok") {
            EXPECT_EQ(result, RunCompleted);
            EXPECT_TRUE(HostBoxes().empty()) << (HostBoxes().empty() ? "" : HostBoxes()[0].text);
        } else if (row.verdict == "outside") {
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{UnsafeText(shown)});
        } else if (row.verdict == "reserved") {
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{ReservedText(shown)});
        } else if (row.verdict == "long") {
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{tooLong});
        }
        if (row.verdict != "ok" && row.verdict != "builder") {
            EXPECT_EQ(result, RunFailed);
            EXPECT_EQ(Tree("D/Setup"), std::vector<std::string>{}) << "nothing of a refused entry is made";
        }
    }
}

} // namespace
