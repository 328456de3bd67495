// Entry names that would lead outside the destination folder (a ".." step
// with either separator, or a colon: a drive, or a stream of a file), and
// names Windows takes for a device or changes (NUL, COM1.txt, a trailing dot
// or blank). Such an entry ends the run before anything of it is made; every
// other name lands inside the destination.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/engine_state.h"
#include "engine/record_walk.h"
#include "support/engine_fixture.h"

namespace {

std::string RefusalText(const std::string& name) {
    return "Zip contains a file name that points outside the destination folder:\n" + name +
           "\nLumbra Self-Extractor cannot process this Zip file.";
}

std::string ReservedText(const std::string& name) {
    return "Zip contains a file name that Windows cannot give a file:\n" + name +
           "\nLumbra Self-Extractor cannot process this Zip file.";
}

class UnsafeNamesTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Anything made outside D:\Setup stops the test at once.
        mkdir(Host("D/Setup").c_str(), 0777);
        HostSetSandbox(Host("D/Setup"));
    }

    // Runs an archive of a plain entry and then `name`: the run stops at the
    // second entry with `text`, the entry before it stays, and of the
    // refused one nothing is made.
    void ExpectRefusedBeforeAnythingIsMade(const char* name, const std::string& text) {
        SCOPED_TRACE(name);
        TearDown();
        SetUp();
        ZipWriter zip;
        ZipEntry entry = StoredEntry(name, {});
        char last = name[strlen(name) - 1];
        if (last != '/' && last != '\\')
            entry.content = Bytes("refused");
        zip.Add(StoredEntry("before.txt", Bytes("first"))).Add(entry);
        UseArchive(zip.Finish());
        EXPECT_EQ(Run(), RunFailed);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{text});
        EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
        EXPECT_EQ(HostBoxes()[0].caption, "Lumbra Self-Extractor");
        EXPECT_EQ(Tree("D"), (std::vector<std::string>{"SETUP.EXE", "Setup/", "Setup/before.txt"}));
        EXPECT_EQ(extract.filesExtracted, 1u);
    }
};

TEST_F(UnsafeNamesTest, NamesThatLeadOutsideAreRefusedBeforeAnythingIsMade) {
    const char* names[] = {
        "../evil.txt",      "docs/../../evil.txt", "..\\evil.txt",  "docs\\..\\..\\evil.txt",
        "a/..",             "..",                  "../",           "docs/../",
        "../../up/",        "/../evil.txt",        "a\\../b.txt",   "C:evil.txt",
        "C:/evil.txt",      "C:\\evil.txt",        "notes.txt:extra", "x:/",
        "dir/file:stream/", "\\\\?\\C:\\evil.txt",
    };
    for (const char* name : names)
        ExpectRefusedBeforeAnythingIsMade(name, RefusalText(name));
}

// Windows opens the device for these in any folder and with any extension,
// and drops a trailing dot or blank: the overwrite question would name a
// device, or the file would get another name than the entry's.
TEST_F(UnsafeNamesTest, NamesWindowsTakesForADeviceOrChangesAreRefused) {
    const char* names[] = {
        "NUL",          "nul.txt",       "docs/CON",        "docs/con.tar.gz", "aux",
        "Prn.log",      "COM1",          "lpt9.log",        "com\xb9.txt",    "conin$",
        "CONOUT$.x",    "NUL /x.txt",    "nul.d/",          "CON/readme.txt",  "a/.../b.txt",
        "readme.",      "readme.txt ",   "folder./x.txt",   "folder /",        "docs\\lpt1\\x",
        "a../b.txt",
    };
    for (const char* name : names)
        ExpectRefusedBeforeAnythingIsMade(name, ReservedText(name));
}

// Names that only look alike, and leading or doubled separators: all of
// them land inside the destination (the sandbox would stop anything else).
TEST_F(UnsafeNamesTest, OtherNamesStayInside) {
    struct Row {
        const char* name;
        const char* landsAt; // under D/Setup
    };
    const Row rows[] = {
        {"..a/b.txt", "..a/b.txt"},
        {"a/...b/c.txt", "a/...b/c.txt"},
        {"console.txt", "console.txt"},
        {"com10.txt", "com10.txt"},
        {"lpt0", "lpt0"},
        {"nul_/x.txt", "nul_/x.txt"},
        {"auxiliary/x.txt", "auxiliary/x.txt"},
        {"./a.txt", "a.txt"},
        {".hidden", ".hidden"},
        {"/abs.txt", "abs.txt"},
        // Only one leading separator is dropped; the second one is an empty
        // step inside the destination, never the start of a network path.
        {"//two.txt", "two.txt"},
        {"\\\\srv\\share\\x.txt", "srv/share/x.txt"},
        {"/folder/", "folder/"},
        {"a//b.txt", "a/b.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        ZipWriter zip;
        std::string name = row.name;
        bool folder = name.back() == '/';
        zip.Add(StoredEntry(name, folder ? ByteVector() : Bytes("inside")));
        UseArchive(zip.Finish());
        EXPECT_EQ(Run(), RunCompleted);
        EXPECT_TRUE(HostBoxes().empty()) << (HostBoxes().empty() ? "" : HostBoxes()[0].text);
        if (folder) {
            EXPECT_TRUE(IsFolder(std::string("D/Setup/") + row.landsAt));
        } else {
            EXPECT_EQ(Get(std::string("D/Setup/") + row.landsAt), Bytes("inside"));
        }
    }
}

// A zero byte inside a name ends the name there for every later step; the
// entry is judged by that text, so the part after the zero byte can neither
// make it a folder entry nor take it outside. (Found by the fuzz target: a
// name "d/PK..\\" with a zero byte was taken for a folder entry by its last
// byte and then made as the relative path "d".)
TEST_F(UnsafeNamesTest, AZeroByteInANameEndsTheName) {
    struct Row {
        std::string name;
        const char* landsAt;
        bool folder;
    };
    const Row rows[] = {
        {std::string("d/PK\0x\\", 7), "d/PK", false},
        {std::string("sub/\0tail", 9), "sub/", true},
        {std::string("ok.txt\0/../../evil", 18), "ok.txt", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.landsAt);
        TearDown();
        SetUp();
        ZipWriter zip;
        zip.Add(StoredEntry(row.name, row.folder ? ByteVector() : Bytes("data")));
        UseArchive(zip.Finish());
        EXPECT_EQ(Run(), RunCompleted);
        EXPECT_TRUE(HostBoxes().empty()) << (HostBoxes().empty() ? "" : HostBoxes()[0].text);
        if (row.folder) {
            EXPECT_TRUE(IsFolder(std::string("D/Setup/") + row.landsAt));
        } else {
            EXPECT_EQ(Get(std::string("D/Setup/") + row.landsAt), Bytes("data"));
        }
    }
}

// A file entry with an empty name composes to the destination itself; it
// cannot be created as a file, and nothing is made outside.
TEST_F(UnsafeNamesTest, AnEmptyNameMakesNothingOutside) {
    ZipWriter zip;
    zip.Add(StoredEntry("", Bytes("x")));
    UseArchive(zip.Finish());
    EXPECT_EQ(Run(), RunFailed);
    ASSERT_EQ(HostBoxes().size(), 1u);
    EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
}

} // namespace
