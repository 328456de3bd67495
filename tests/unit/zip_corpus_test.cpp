// The ZIP corpus through the engine, each archive embedded as it is
// (without the builder's checks): sound archives extract with their CRCs,
// damaged ones write their listed members before a clear message, and none
// crashes, hangs or writes outside the destination.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "engine/engine_state.h"
#include "engine/record_walk.h"
#include "common/sfx_record.h"
#include "support/engine_fixture.h"
#include "support/zip_corpus.h"
#include "engine/run_settings.h"

namespace {

struct Member {
    std::string name;
    uint32_t crc;
    uint32_t size;
};

struct Case {
    std::string file, expect, why;
    std::vector<Member> members;
};

std::vector<Case> ReadManifest() {
    std::vector<Case> cases;
    std::ifstream manifest(ZipCorpusFolder() + "/manifest.tsv");
    std::string line;
    std::getline(manifest, line); // header
    while (std::getline(manifest, line)) {
        std::vector<std::string> columns;
        std::stringstream split(line);
        std::string column;
        while (std::getline(split, column, '\t'))
            columns.push_back(column);
        columns.resize(4);
        Case c{columns[0], columns[1], columns[3], {}};
        std::stringstream members(columns[2]);
        std::string member;
        while (std::getline(members, member, ';')) {
            size_t second = member.rfind(':'), first = member.rfind(':', second - 1);
            c.members.push_back({member.substr(0, first),
                                 static_cast<uint32_t>(strtoul(member.substr(first + 1, 8).c_str(), nullptr, 16)),
                                 static_cast<uint32_t>(strtoul(member.substr(second + 1).c_str(), nullptr, 10))});
        }
        cases.push_back(c);
    }
    return cases;
}

bool Ascii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The stub walks an archive as it lies from its first byte, trusts the local
// headers' sizes and passes over 16 bytes after data flagged with a
// descriptor. These sound archives need the builder's rebuild before the
// stub can walk them; embedded as they are, they must end in a clear message.
const std::map<std::string, std::string> builderOnly = {
    {"descriptor-nosig.zip", "12-byte descriptors: the 16-byte skip lands inside the next header"},
    {"descriptor-streamed.zip", "sizes 0 in the local header: the data is taken for the next record"},
    {"prefix-junk-relative.zip", "4 KB of junk where the walk expects the first record"},
    {"prefix-junk-absolute.zip", "4 KB of junk where the walk expects the first record"},
};

class ZipCorpusTest : public EngineTest {};

TEST_F(ZipCorpusTest, EveryArchiveEmbeddedAsItIs) {
    std::vector<Case> cases = ReadManifest();
    ASSERT_GT(cases.size(), 50u) << "corpus not found at " << ZipCorpusFolder();
    bool large = getenv("LUMBRA_LARGE") != nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.why.find("LARGE") != std::string::npos && !large)
            continue; // set LUMBRA_LARGE=1 to include the 100 MB case
        TearDown();
        SetUp();
        std::ifstream file(ZipCorpusFolder() + "/files/" + c.file, std::ios::binary);
        ByteVector archive((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(archive.empty());
        mkdir(Host("D/Setup").c_str(), 0777);
        HostSetSandbox(Host("D/Setup")); // a write outside aborts the test
        if (c.why.find("[password: secret]") != std::string::npos)
            extract.password = "secret";
        sfxRecord.totalUncompressed = 1 << 20;
        // Replacing a file is answered Yes (the later duplicate must win).
        HostSetFallbackAnswer([](const HostBox& box) {
            return (box.style & 0xF) == BoxYesNoCancel ? AnswerYes : AnswerOk;
        });
        UseArchive(archive, 512);
        int result = Run();
        std::string message = HostBoxes().empty() ? "" : HostBoxes().back().text;
        printf("  %-38s %-8s result %d%s%s\n", c.file.c_str(), c.expect.c_str(), result,
               message.empty() ? "" : ": ", message.substr(0, message.find('\n')).c_str());

        // Whatever the outcome: no output file left open, and a failed run
        // said why in exactly one error box.
        EXPECT_EQ(extract.outputFile, 0);
        if (result != RunCompleted) {
            EXPECT_EQ(result, RunFailed);
            size_t errors = 0;
            for (const HostBox& box : HostBoxes())
                errors += (box.style & BoxIconError) != 0;
            EXPECT_EQ(errors, 1u);
        }

        bool mustExtract = c.expect == "extract" && !builderOnly.count(c.file);
        if (c.expect == "extract" && builderOnly.count(c.file)) {
            EXPECT_EQ(result, RunFailed) << builderOnly.at(c.file);
            continue;
        }
        if (mustExtract) {
            EXPECT_EQ(result, RunCompleted) << message;
        } else if (c.expect == "partial") {
            EXPECT_EQ(result, RunFailed);
        }
        if (!mustExtract && c.expect != "partial")
            continue;

        // The listed members, intact: by name where the name is ASCII (as
        // the host writes the archive's bytes), otherwise by CRC and size.
        std::vector<std::string> tree = Tree("D/Setup");
        std::map<std::string, ByteVector> files;
        for (const std::string& path : tree)
            if (path.back() != '/')
                files[path] = Get("D/Setup/" + path);
        std::map<std::string, const Member*> finalMembers; // later duplicates win
        for (const Member& m : c.members)
            finalMembers[m.name] = &m;
        for (const auto& entry : finalMembers) {
            const Member& m = *entry.second;
            SCOPED_TRACE(m.name);
            if (m.name.back() == '/') {
                if (Ascii(m.name)) {
                    EXPECT_TRUE(IsFolder("D/Setup/" + m.name));
                }
                continue;
            }
            if (Ascii(m.name)) {
                ASSERT_TRUE(files.count(m.name));
                EXPECT_EQ(files[m.name].size(), m.size);
                EXPECT_EQ(Crc32(files[m.name]), m.crc);
                continue;
            }
            bool found = false;
            for (const auto& f : files)
                found = found || (!Ascii(f.first) && f.second.size() == m.size && Crc32(f.second) == m.crc);
            EXPECT_TRUE(found);
        }
        if (mustExtract) {
            size_t fileMembers = 0;
            for (const auto& entry : finalMembers)
                fileMembers += entry.first.back() != '/';
            EXPECT_EQ(files.size(), fileMembers) << "no file besides the listed ones";
        }
    }
}

// The corpus's hostile names meet the refusal of names that lead outside,
// and its other refusals their own messages.
TEST_F(ZipCorpusTest, RefusalsNameTheirReason) {
    struct Row {
        const char* file;
        std::string message;
    };
    auto outside = [](const std::string& name) {
        return "Zip contains a file name that points outside the destination folder:\n" + name +
               "\nLumbra Self-Extractor cannot process this Zip file.";
    };
    const Row rows[] = {
        {"name-dotdot.zip", outside("../evil.txt")},
        {"name-dotdot-nested.zip", outside("docs/../../evil.txt")},
        {"name-backslash-dotdot.zip", outside("..\\evil.txt")},
        {"name-drive-relative.zip", outside("C:evil.txt")},
        {"name-drive-absolute.zip", outside("C:/evil.txt")},
        {"name-stream.zip", outside("notes.txt:extra")},
        {"method-bzip2.zip", "Unsupported compression method"},
        {"method-lzma.zip", "Unsupported compression method"},
        {"method-deflate64.zip", "Unsupported compression method"},
        {"zip64.zip", "Error reading D:\\SETUP.EXE.  Possible cause: bad disk or file transfer error. <2>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        TearDown();
        SetUp();
        std::ifstream file(ZipCorpusFolder() + "/files/" + row.file, std::ios::binary);
        ByteVector archive((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        mkdir(Host("D/Setup").c_str(), 0777);
        HostSetSandbox(Host("D/Setup"));
        UseArchive(archive);
        EXPECT_EQ(Run(), RunFailed);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{row.message});
    }
}

// A name of 201 bytes was once one over the stub's limit; Windows holds it
// (its one component is under 255 characters), so it is written.
TEST_F(ZipCorpusTest, A201ByteNameIsWritten) {
    std::ifstream file(ZipCorpusFolder() + "/files/name-201.zip", std::ios::binary);
    ByteVector archive((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(archive.empty());
    mkdir(Host("D/Setup").c_str(), 0777);
    HostSetSandbox(Host("D/Setup"));
    UseArchive(archive);
    EXPECT_EQ(Run(), RunCompleted);
    EXPECT_TRUE(HostBoxes().empty());
    std::vector<std::string> tree = Tree("D/Setup");
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].size(), 201u);
}

// The stamps of dos-times.zip, clamped where a field is out of range.
TEST_F(ZipCorpusTest, DosTimesAreStampedAsLocalTime) {
    std::ifstream file(ZipCorpusFolder() + "/files/dos-times.zip", std::ios::binary);
    ByteVector archive((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    UseArchive(archive);
    ASSERT_EQ(Run(), RunCompleted);
    struct Row {
        const char* name;
        int year, month, day, hour, minute, second;
    };
    const Row rows[] = {
        {"epoch.txt", 1980, 1, 1, 0, 0, 0},
        {"last.txt", 2107, 12, 31, 23, 59, 58},
        {"zero-date.txt", 1980, 1, 1, 0, 0, 58},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        struct stat info;
        ASSERT_EQ(stat(Host(std::string("D/Setup/") + row.name).c_str(), &info), 0);
        struct tm local;
        localtime_r(&info.st_mtime, &local);
        EXPECT_EQ(local.tm_year + 1900, row.year);
        EXPECT_EQ(local.tm_mon + 1, row.month);
        EXPECT_EQ(local.tm_mday, row.day);
        EXPECT_EQ(local.tm_hour, row.hour);
        EXPECT_EQ(local.tm_min, row.minute);
        EXPECT_EQ(local.tm_sec, row.second);
    }
}

// Archives made by Info-ZIP zip from a tree with folders and empty files:
// stored and deflated ones extract to the same tree, contents and times
// (to the two seconds of a DOS time). With forced data descriptors or a
// streamed entry the local headers hold no sizes, which only the builder's
// rebuild can mend; embedded as they are, they end in a clear message.
TEST_F(ZipCorpusTest, InfoZipArchives) {
    if (system("zip -v > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "Info-ZIP zip is not installed";
    std::string tree = Host("tree");
    std::string make = "mkdir -p " + tree + "/docs/sub " + tree + "/empty && cd " + tree +
                       " && printf 'hello\\n' > docs/a.txt && : > docs/empty.txt && head -c 70000 /dev/urandom > "
                       "docs/sub/r.bin && touch -d '2019-07-04 12:34:56' docs/a.txt";
    ASSERT_EQ(system(make.c_str()), 0);
    struct Row {
        const char* name;
        const char* command; // run in the tree, writes ../out.zip
        bool extracts;
    };
    const Row rows[] = {
        {"stored", "zip -q -r -0 ../out.zip .", true},
        {"deflated", "zip -q -r -9 ../out.zip .", true},
        {"forced descriptors", "zip -q -r -fd ../out.zip .", false},
        {"streamed", "cat docs/a.txt | zip -q ../out.zip -", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        unlink(Host("out.zip").c_str());
        ASSERT_EQ(system(("cd " + tree + " && " + row.command).c_str()), 0);
        if (extract.archiveFile)
            CloseFile(extract.archiveFile);
        extract.archiveFile = 0;
        system(("rm -rf " + Host("D/Setup")).c_str());
        mkdir(Host("D/Setup").c_str(), 0777);
        HostSetSandbox(Host("D/Setup"));
        HostBoxes().clear();
        UseArchive(Get("out.zip"), 4096);
        int result = Run();
        if (!row.extracts) {
            EXPECT_EQ(result, RunFailed);
            EXPECT_EQ(HostBoxes().size(), 1u);
            continue;
        }
        EXPECT_EQ(result, RunCompleted);
        EXPECT_TRUE(HostBoxes().empty());
        EXPECT_EQ(Tree("D/Setup"), Tree("tree"));
        for (const char* file : {"docs/a.txt", "docs/empty.txt", "docs/sub/r.bin"})
            EXPECT_EQ(Get(std::string("D/Setup/") + file), Get(std::string("tree/") + file)) << file;
        struct stat original, extracted;
        stat(Host("tree/docs/a.txt").c_str(), &original);
        stat(Host("D/Setup/docs/a.txt").c_str(), &extracted);
        EXPECT_LE(original.st_mtime - extracted.st_mtime, 1);
        EXPECT_GE(original.st_mtime - extracted.st_mtime, -1);
    }
}

} // namespace
