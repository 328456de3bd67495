// The byte source (memory and file mode, decryption on refill), name reads,
// read errors, disk labels and the disk prompts, through the host layer
// with scripted drives and answers.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/archive_input.h"
#include "engine/decrypt.h"
#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/record_walk.h"
#include "support/engine_fixture.h"
#include "engine/run_settings.h"

namespace {

const char missingDiskText2[] =
    "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number 2.";

class ArchiveInputTest : public EngineTest {
protected:
    // Puts `data` behind 10 bytes of something else and a sentinel after it,
    // and positions the archive at the data with entryRemaining = size.
    void UseData(const ByteVector& data, uint32_t entrySize) {
        ByteBuilder file;
        file.Fill(10, 0xEE).Raw(data).Fill(7, 0xDD);
        UseArchive(file.bytes);
        ASSERT_TRUE(SeekArchive(10));
        extract.entryRemaining = entrySize;
        extract.inCount = 0;
    }

    // A removable drive A: with one folder per disk, each labelled as given.
    void MakeDisks(const std::vector<std::string>& labels) {
        for (size_t i = 0; i < labels.size(); i++) {
            std::string disk = "disk" + std::to_string(i + 1);
            mkdir(Host(disk).c_str(), 0777);
            Put(disk + "/.windows-label", Bytes(labels[i]));
            Put(disk + "/SETUP.EXE", Bytes("exe part of " + disk));
            Put(disk + "/SETUP.ZIP", Bytes("zip part of " + disk));
        }
        HostMapDrive('A', Host("disk1"), 2);
        CopyText(extract.ownPath, sizeof extract.ownPath, "A:\\SETUP.EXE");
    }

    std::string PartText() {
        char text[64] = {};
        EXPECT_GT(ReadFile(extract.archiveFile, text, sizeof text - 1), 0);
        return text;
    }
};

TEST_F(ArchiveInputTest, MemoryModeDeliversTheBlockThenZeroWithoutTouchingTheArchive) {
    UseData(Bytes("archive bytes"), 13);
    const uint8_t block[] = {0x10, 0x20, 0xFF};
    extract.memoryMode = 1;
    extract.inPtr = const_cast<uint8_t*>(block);
    extract.inCount = sizeof block;
    uint16_t cell = 0xABCD;
    for (uint8_t expected : block) {
        ASSERT_EQ(NextByte(&cell), 8);
        EXPECT_EQ(cell, expected);
    }
    // Past the end: 0, the cell keeps its old value, again and again.
    for (int again = 0; again < 3; again++) {
        EXPECT_EQ(NextByte(&cell), 0);
        EXPECT_EQ(cell, 0xFF);
    }
    EXPECT_EQ(ArchivePosition(), 10);
    EXPECT_EQ(extract.entryRemaining, 13u);
}

// The refill hands out exactly the entry's data, in blocks of ReadAheadSize
// (a single archive), and the archive then stands right after it; the
// invariant on inCount holds at each step.
TEST_F(ArchiveInputTest, FileModeReadsTheEntryInBlocksAndStopsAtItsEnd) {
    struct Row {
        uint32_t size;
        std::vector<std::pair<uint32_t, int32_t>> inCountAfter; // after byte n: inCount
    };
    const int32_t B = ReadAheadSize;
    const Row rows[] = {
        {0, {}},
        {1, {{1, 0}}},
        {B - 1, {{1, B - 2}, {B - 1, 0}}},
        {B, {{1, B - 1}, {B, 0}}},
        {B + 1, {{1, B - 1}, {B, 0}, {B + 1, 0}}},
        {2 * B, {{1, B - 1}, {B, 0}, {B + 1, B - 1}, {2 * B, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        ByteVector data = Noise(row.size, row.size);
        UseData(data, row.size);
        ByteVector got;
        uint16_t cell = 0x1234;
        size_t check = 0;
        while (NextByte(&cell) == 8) {
            got.push_back(static_cast<uint8_t>(cell));
            if (check < row.inCountAfter.size() && row.inCountAfter[check].first == got.size()) {
                EXPECT_EQ(extract.inCount, row.inCountAfter[check].second) << "after byte " << got.size();
                check++;
            }
        }
        EXPECT_EQ(check, row.inCountAfter.size());
        EXPECT_EQ(got, data);
        EXPECT_EQ(extract.entryRemaining, 0u);
        EXPECT_EQ(ArchivePosition(), static_cast<int32_t>(10 + row.size));
        EXPECT_EQ(NextByte(&cell), 0);
        EXPECT_EQ(ArchivePosition(), static_cast<int32_t>(10 + row.size)) << "nothing read after the end";
        if (row.size == 0) {
            EXPECT_EQ(cell, 0x1234);
        }
    }
}

TEST_F(ArchiveInputTest, ShortDataIsReadErrorTwo) {
    struct Row {
        const char* name;
        uint32_t dataInFile;
        uint32_t entrySize;
        uint32_t bytesBeforeError;
    };
    const Row rows[] = {
        {"first block short", 100, 1000, 0},
        {"second block short", LargeBlockSize + 5, 2 * LargeBlockSize, LargeBlockSize},
        // The whole 2048-byte blocks of a short read come first, as a
        // read of 2048 at a time would have delivered them.
        {"short inside a large read", 2 * 2048 + 5, 3 * 2048, 2 * 2048},
        {"nothing at all", 0, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostBoxes().clear();
        // Without the sentinel: the file really ends.
        UseArchive(Noise(row.dataInFile));
        extract.entryRemaining = row.entrySize;
        extract.inCount = 0;
        uint32_t delivered = 0;
        int code = Guarded([&] {
            uint16_t cell;
            while (NextByte(&cell))
                delivered++;
        });
        EXPECT_EQ(code, RunFailed);
        EXPECT_EQ(delivered, row.bytesBeforeError);
        ASSERT_EQ(HostBoxes().size(), 1u);
        EXPECT_EQ(HostBoxes()[0].text, ReadErrorText(2));
        EXPECT_EQ(HostBoxes()[0].caption, "Lumbra Self-Extractor");
        EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
    }
}

TEST_F(ArchiveInputTest, ReadNameReadsExactlyTheCountOrFailsWithCodeOne) {
    UseArchive(Bytes("docs/readme.txtXYZ"));
    char name[PathBufferSize];
    memset(name, '#', sizeof name);
    EXPECT_EQ(Guarded([&] { ReadName(15, name); }), -1);
    EXPECT_STREQ(name, "docs/readme.txt");
    EXPECT_EQ(Guarded([&] { ReadName(0, name); }), -1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(Guarded([&] { ReadName(4, name); }), RunFailed); // only XYZ left
    ASSERT_EQ(HostBoxes().size(), 1u);
    EXPECT_EQ(HostBoxes()[0].text, ReadErrorText(1));
}

// The message names ownPath, whatever file is being read, and the longest
// own path still fits with its code.
TEST_F(ArchiveInputTest, ReadErrorNamesTheOwnPathAndTheCode) {
    for (int code : {1, 2, 3, 4, 6, 7, 8, 9, 14}) {
        HostBoxes().clear();
        EXPECT_EQ(Guarded([&] { ReadError(code); }), RunFailed);
        ASSERT_EQ(HostBoxes().size(), 1u);
        EXPECT_EQ(HostBoxes()[0].text, ReadErrorText(code));
    }
    std::string longPath = "D:\\" + std::string(257, 'p');
    CopyText(extract.ownPath, sizeof extract.ownPath, longPath.c_str());
    HostBoxes().clear();
    EXPECT_EQ(Guarded([&] { ReadError(14); }), RunFailed);
    EXPECT_EQ(HostBoxes()[0].text, ReadErrorText(14, longPath));
}

TEST_F(ArchiveInputTest, DiskNumberComesFromThePkbackLabel) {
    struct Row {
        const char* label; // null: no disk in the drive
        uint16_t number;
    };
    const Row rows[] = {
        {"PKBACK# 001", 1},      {"PKBACK# 012", 12},     {"PKBACK# 3", 3},
        {"PKBACK#.7", 7},        {"PKBACK# x9", 9},       {"PKBACK# 002B", 2},
        {"PKBACK# 65537", 1},    {"PKBACK# 65535", 0xFFFF}, // 65535 reads as "no label"
        {"PKBACK#001", 0xFFFF},  {"PKBACK# ", 0xFFFF},    {"PKBACK#", 0xFFFF},
        {"pkback# 001", 0xFFFF}, {"BACKUP 001", 0xFFFF},  {"", 0xFFFF},
        {nullptr, 0xFFFF},
    };
    mkdir(Host("disk").c_str(), 0777);
    CopyText(extract.ownPath, sizeof extract.ownPath, "A:\\SETUP.EXE");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label ? row.label : "(no disk)");
        if (row.label) {
            Put("disk/.windows-label", Bytes(row.label));
            HostMapDrive('A', Host("disk"), 2);
        } else {
            HostMapDrive('A', "");
        }
        EXPECT_EQ(ReadDiskNumber(), row.number);
    }
    // A stub started from a network path has no drive letter: no label.
    HostMapDrive('A', Host("disk"), 2);
    HostMapShare("\\\\srv\\pub", Host("disk"));
    CopyText(extract.ownPath, sizeof extract.ownPath, "\\\\srv\\pub\\SETUP.EXE");
    EXPECT_EQ(ReadDiskNumber(), 0xFFFF);
}

TEST_F(ArchiveInputTest, SwitchDiskOpensTheNamedPartAtItsStart) {
    MakeDisks({"PKBACK# 001", "PKBACK# 002"});
    EXPECT_EQ(Guarded([] { SwitchDisk(1, 1); }), -1);
    EXPECT_EQ(PartText(), "exe part of disk1");
    EXPECT_EQ(Guarded([] { SwitchDisk(1, 0); }), -1);
    EXPECT_EQ(PartText(), "zip part of disk1");
    EXPECT_EQ(extract.currentDisk, 1);
    EXPECT_TRUE(HostBoxes().empty());

    // An own path without an extension gets one.
    CopyText(extract.ownPath, sizeof extract.ownPath, "A:\\SETUP");
    EXPECT_EQ(Guarded([] { SwitchDisk(1, 0); }), -1);
    EXPECT_EQ(PartText(), "zip part of disk1");

    // A part that is not there is a corrupt header.
    unlink(Host("disk1/SETUP.ZIP").c_str());
    EXPECT_EQ(Guarded([] { SwitchDisk(1, 0); }), RunFailed);
    ASSERT_EQ(HostBoxes().size(), 1u);
    EXPECT_EQ(HostBoxes()[0].text,
              "Lumbra Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error");
    EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
    EXPECT_EQ(extract.archiveFile, 0);
}

// The missing-label prompt: Abort ends the run, Retry looks again, Ignore
// takes whatever disk is in the drive as the one wanted.
TEST_F(ArchiveInputTest, MissingLabelPromptAbortRetryIgnore) {
    MakeDisks({"PKBACK# 001", "PKBACK# 002", "no label"});
    settings.mainDialog = reinterpret_cast<WindowHandle>(0x1234);

    // No disk in the drive, then Abort.
    extract.archiveFile = OpenFileForRead("A:\\SETUP.EXE");
    HostInsertDisk('A', "");
    HostQueueAnswer(AnswerAbort);
    EXPECT_EQ(Guarded([] { SwitchDisk(2, 0); }), RunCancelled);
    ASSERT_EQ(HostBoxes().size(), 1u);
    EXPECT_EQ(HostBoxes()[0].text, missingDiskText2);
    EXPECT_EQ(HostBoxes()[0].caption, "Lumbra Self-Extractor");
    EXPECT_EQ(HostBoxes()[0].style, BoxAbortRetryIgnore | BoxIconQuestion);
    EXPECT_EQ(HostBoxes()[0].owner, settings.mainDialog);
    EXPECT_EQ(extract.archiveFile, 0) << "the part is closed after Abort";

    // Retry twice: first with the disk still missing, then with disk 2 in.
    HostBoxes().clear();
    HostQueueAnswer(AnswerRetry);
    HostQueueAnswer(AnswerRetry, [this] { HostInsertDisk('A', Host("disk2")); });
    EXPECT_EQ(Guarded([] { SwitchDisk(2, 0); }), -1);
    EXPECT_EQ(HostBoxes().size(), 2u);
    EXPECT_EQ(extract.currentDisk, 2);
    EXPECT_EQ(PartText(), "zip part of disk2");

    // Ignore with an unlabelled disk: accepted as disk 2 and read from.
    HostBoxes().clear();
    HostInsertDisk('A', Host("disk3"));
    HostQueueAnswer(AnswerIgnore);
    EXPECT_EQ(Guarded([] { SwitchDisk(2, 1); }), -1);
    EXPECT_EQ(HostBoxes().size(), 1u);
    EXPECT_EQ(extract.currentDisk, 2);
    EXPECT_EQ(PartText(), "exe part of disk3");
}

// A prompt that cannot be shown returns 0: the run ends instead of asking
// again for ever.
TEST_F(ArchiveInputTest, APromptThatCannotBeShownEndsTheRun) {
    MakeDisks({"PKBACK# 001", "PKBACK# 002"});
    HostInsertDisk('A', "");
    HostQueueAnswer(0);
    EXPECT_EQ(Guarded([] { SwitchDisk(1, 1); }), RunFailed);
    EXPECT_EQ(BoxTexts().size(), 1u);
    HostBoxes().clear();
    HostInsertDisk('A', Host("disk2"));
    HostQueueAnswer(0);
    EXPECT_EQ(Guarded([] { SwitchDisk(1, 1); }), RunFailed);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Please insert disk 1 in drive A:."});
}

TEST_F(ArchiveInputTest, WrongDiskPromptOkChecksAgainCancelEnds) {
    MakeDisks({"PKBACK# 001", "PKBACK# 002"});
    HostInsertDisk('A', Host("disk2"));

    HostQueueAnswer(AnswerCancel);
    EXPECT_EQ(Guarded([] { SwitchDisk(1, 1); }), RunCancelled);
    ASSERT_EQ(HostBoxes().size(), 1u);
    EXPECT_EQ(HostBoxes()[0].text, "Please insert disk 1 in drive A:.");
    EXPECT_EQ(HostBoxes()[0].style, BoxOkCancel);
    EXPECT_EQ(extract.currentDisk, 2) << "the number of the disk seen";

    // OK without changing the disk asks again; OK after changing it goes on.
    HostBoxes().clear();
    HostQueueAnswer(AnswerOk);
    HostQueueAnswer(AnswerOk, [this] { HostInsertDisk('A', Host("disk1")); });
    EXPECT_EQ(Guarded([] { SwitchDisk(1, 1); }), -1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(2, "Please insert disk 1 in drive A:."));
    EXPECT_EQ(extract.currentDisk, 1);
    EXPECT_EQ(PartText(), "exe part of disk1");
}

// A label prompt and then a wrong disk: both prompts, in that order.
TEST_F(ArchiveInputTest, MissingLabelThenWrongDisk) {
    MakeDisks({"PKBACK# 001", "PKBACK# 002"});
    HostInsertDisk('A', "");
    HostQueueAnswer(AnswerRetry, [this] { HostInsertDisk('A', Host("disk1")); });
    HostQueueAnswer(AnswerOk, [this] { HostInsertDisk('A', Host("disk2")); });
    EXPECT_EQ(Guarded([] { SwitchDisk(2, 0); }), -1);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{missingDiskText2, "Please insert disk 2 in drive A:."}));
    EXPECT_EQ(PartText(), "zip part of disk2");
}

TEST_F(ArchiveInputTest, AskOkCancel) {
    settings.mainDialog = reinterpret_cast<WindowHandle>(0x77);
    HostQueueAnswer(AnswerOk);
    HostQueueAnswer(AnswerCancel);
    EXPECT_TRUE(AskOkCancel("question"));
    EXPECT_FALSE(AskOkCancel("question"));
    ASSERT_EQ(HostBoxes().size(), 2u);
    EXPECT_EQ(HostBoxes()[0].style, BoxOkCancel);
    EXPECT_EQ(HostBoxes()[0].caption, "Lumbra Self-Extractor");
    EXPECT_EQ(HostBoxes()[0].owner, settings.mainDialog);
}

// The check byte comes from the CRC, or from the time with a descriptor;
// after a pass the refill decrypts the data with the keys the header left.
TEST_F(ArchiveInputTest, PasswordCheckAndDecryptingRefill) {
    struct Row {
        const char* name;
        bool descriptor;
        const char* password; // given to the engine; null for none
        bool pass;
    };
    const Row rows[] = {
        {"check byte from the CRC", false, "secret", true},
        {"check byte from the time", true, "secret", true},
        {"wrong password", false, "Secret", false},
        {"no password", false, nullptr, false},
    };
    ByteVector content = Noise(3000, 9);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZipEntry entry;
        entry.name = "s.bin";
        entry.content = content;
        entry.password = "secret";
        entry.descriptor = row.descriptor;
        entry.time = 0x9C00 | 0x21; // a time whose high byte differs from the CRC's
        ZipWriter zip;
        zip.Add(entry);
        ASSERT_NE(entry.time >> 8, Crc32(content) >> 24);
        UseArchive(zip.out.bytes);
        ASSERT_EQ(ReadFile(extract.archiveFile, extract.localHeader, 4), 4);
        ASSERT_EQ(ReadFile(extract.archiveFile, extract.localHeader, 26), 26);
        SeekArchive(static_cast<uint32_t>(zip.spans[0].dataStart - 12));
        extract.entryHasDescriptor = row.descriptor;
        extract.entryEncrypted = 1;
        extract.entryRemaining = static_cast<uint32_t>(content.size() + 12);
        extract.password = row.password;
        extract.inCount = 0;
        bool passed = false;
        EXPECT_EQ(Guarded([&] { passed = CheckPassword(); }), -1);
        EXPECT_EQ(passed, row.pass);
        if (!row.password) {
            EXPECT_EQ(ArchivePosition(),
                      static_cast<int32_t>(zip.spans[0].dataStart - 12)) << "nothing read";
            continue;
        }
        EXPECT_EQ(extract.entryRemaining, content.size());
        if (!row.pass)
            continue;
        ByteVector got;
        uint16_t cell;
        while (NextByte(&cell))
            got.push_back(static_cast<uint8_t>(cell));
        EXPECT_EQ(got, content);
    }
}

TEST_F(ArchiveInputTest, ShortEncryptionHeaderIsReadErrorFourteen) {
    UseArchive(ByteVector(11, 0x42));
    extract.password = "secret";
    extract.entryRemaining = 100;
    EXPECT_EQ(Guarded([] { CheckPassword(); }), RunFailed);
    ASSERT_EQ(HostBoxes().size(), 1u);
    EXPECT_EQ(HostBoxes()[0].text, ReadErrorText(14));
}

// Two encrypted entries in a row: the second starts from fresh keys.
TEST_F(ArchiveInputTest, EachEncryptedEntryStartsFromFreshKeys) {
    ZipWriter zip;
    ZipEntry first = StoredEntry("a.bin", Noise(700, 1));
    first.password = "pw";
    ZipEntry second = StoredEntry("b.bin", Noise(500, 2));
    second.password = "pw";
    zip.Add(first).Add(second);
    UseArchive(zip.out.bytes);
    extract.password = "pw";
    for (size_t i = 0; i < 2; i++) {
        const ZipEntry& entry = i == 0 ? first : second;
        SeekArchive(static_cast<uint32_t>(zip.spans[i].header + 4));
        ASSERT_EQ(ReadFile(extract.archiveFile, extract.localHeader, 26), 26);
        SeekArchive(static_cast<uint32_t>(zip.spans[i].dataStart - 12));
        extract.entryEncrypted = 1;
        extract.entryHasDescriptor = 0;
        extract.entryRemaining = static_cast<uint32_t>(entry.content.size() + 12);
        extract.inCount = 0;
        bool passed = false;
        Guarded([&] { passed = CheckPassword(); });
        ASSERT_TRUE(passed);
        ByteVector got;
        uint16_t cell;
        while (NextByte(&cell))
            got.push_back(static_cast<uint8_t>(cell));
        EXPECT_EQ(got, entry.content);
    }
}

} // namespace
