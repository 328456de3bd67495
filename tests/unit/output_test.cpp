// The output side: composed paths, folder creation on drives and network
// shares, the overwrite question, file creation, the 2048-byte sink in file
// and memory mode with its progress steps, write checks, and time stamps.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "engine/crc32.h"
#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/output.h"
#include "engine/record_walk.h"
#include "common/sfx_record.h"
#include "support/engine_fixture.h"
#include "engine/run_settings.h"

namespace {

// Fixture over EngineTest that drives the output routines through the shared extract and settings
// state. Its helpers copy names into the fixed buffers, push bytes through the sink and open a
// fresh output file.
class OutputTest : public EngineTest {
protected:
    void SetEntry(const std::string& name) {
        // Copies with the buffer's own size as the bound; ComposeOutputPath later rewrites this
        // same buffer in place.
        CopyText(extract.entryName, sizeof extract.entryName, name.c_str());
    }
    void SetFolder(const std::string& folder) {
        CopyText(settings.unzipFolder, sizeof settings.unzipFolder, folder.c_str());
    }
    // Feeds `data` through the sink as the stored-entry copy does.
    void Feed(const ByteVector& data) {
        for (uint8_t byte : data) {
            *extract.outPtr++ = byte;
            // Each time the count reaches IoBlockSize, the block is handed to FlushOutput, which
            // restarts the count. A tail shorter than a block stays in the buffer, as the 100
            // leftover bytes in the 64K test show.
            if (++extract.outCount == IoBlockSize)
                FlushOutput();
        }
    }
    // Points the sink at the start of the buffer with an empty count and the CRC-32 preset of all
    // ones, then creates the file. ASSERT stops the test if creation ends the run.
    void StartFile(const std::string& path) {
        SetEntry(path);
        extract.outPtr = extract.outBuffer;
        extract.outCount = 0;
        extract.crcRegister = 0xFFFFFFFF;
        // Guarded yields -1 when the call returns, otherwise the code the run ended with.
        ASSERT_EQ(Guarded([] { CreateOutputFile(); }), -1);
    }
};

// The rows show the joining rules. Exactly one backslash goes between folder and name, whether the
// folder ends in a backslash, a slash or a bare drive. Forward slashes become backslashes, and
// only the first leading separator of the name is dropped.
TEST_F(OutputTest, ComposeOutputPathJoinsFolderAndName) {
    struct Row {
        const char* folder;
        const char* name;
        const char* expected;
    };
    const Row rows[] = {
        {"D:\\Setup", "docs/readme.txt", "D:\\Setup\\docs\\readme.txt"},
        {"D:\\", "/a.txt", "D:\\a.txt"},
        {"D:\\Setup\\", "a.txt", "D:\\Setup\\a.txt"},
        {"D:\\Setup", "/x/y.txt", "D:\\Setup\\x\\y.txt"},
        {"D:\\Setup/", "a", "D:\\Setup\\a"},
        {"D:", "a", "D:\\a"},
        {"D:\\Setup", "\\win\\style.txt", "D:\\Setup\\win\\style.txt"},
        // Only one leading separator is dropped: the rest stays under the folder.
        {"D:\\Setup", "//x", "D:\\Setup\\\\x"},
        {"D:\\Setup", "\\\\srv\\share\\x", "D:\\Setup\\\\srv\\share\\x"},
    };
    // Each row overwrites entryName with its result, so SetEntry must run again before the next
    // compose.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetFolder(row.folder);
        SetEntry(row.name);
        EXPECT_TRUE(ComposeOutputPath());
        EXPECT_STREQ(extract.entryName, row.expected);
    }
}

// 260 characters of folder, a separator and the longest name a header can
// give (65,535 bytes): 65,796 and the terminator.
TEST_F(OutputTest, TheLongestComposedPathFits) {
    std::string folder = "D:\\" + std::string(257, 'f');
    std::string name(MaxEntryName, 'n');
    SetFolder(folder);
    SetEntry(name);
    // The return value is not checked; the test only asserts that the full path lands whole in
    // entryName.
    ComposeOutputPath();
    EXPECT_EQ(std::string(extract.entryName), folder + "\\" + name);
    EXPECT_EQ(strlen(extract.entryName), 65796u);
}

// File entries are composed first, and their last component is the file, which gets no folder.
// Folder entries go in as read, yet the rows show the unzip folder still placed in front of them.
// Every level missing along the way is made.
TEST_F(OutputTest, CreateParentFoldersMakesEveryMissingLevel) {
    struct Row {
        const char* folder;
        const char* entry; // a file entry composed, a folder entry as read
        bool compose;
        std::vector<std::string> tree; // under D/ afterwards
    };
    const Row rows[] = {
        {"D:\\Setup", "docs/readme.txt", true, {"Setup/", "Setup/docs/"}},
        {"D:\\Setup", "a.txt", true, {"Setup/"}},
        {"D:\\Setup\\deep\\er", "x/y/z.txt", true,
         {"Setup/", "Setup/deep/", "Setup/deep/er/", "Setup/deep/er/x/", "Setup/deep/er/x/y/"}},
        {"D:\\Setup", "docs/sub/", false, {"Setup/", "Setup/docs/", "Setup/docs/sub/"}},
        {"D:\\Setup\\", "docs\\sub\\", false, {"Setup/", "Setup/docs/", "Setup/docs/sub/"}},
        {"D:\\", "top/", false, {"top/"}},
        // Doubled and leading separators are empty steps, not errors.
        {"D:\\Setup", "/docs/", false, {"Setup/", "Setup/docs/"}},
        {"D:\\Setup", "a//b/c.txt", true, {"Setup/", "Setup/a/", "Setup/a/b/"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        // Starts each row on a fresh host drive, so folders from earlier rows do not appear in
        // Tree.
        TearDown();
        SetUp();
        SetFolder(row.folder);
        SetEntry(row.entry);
        if (row.compose)
            ComposeOutputPath();
        EXPECT_EQ(Guarded([] { CreateParentFolders(); }), -1);
        EXPECT_EQ(Tree("D"), row.tree);
        // Success raises no message box.
        EXPECT_TRUE(HostBoxes().empty());
    }
}

// Both levels exist before the call; finding them is not a failure and shows no box.
TEST_F(OutputTest, ExistingFoldersAreNoError) {
    mkdir(Host("D/Setup").c_str(), 0777);
    mkdir(Host("D/Setup/docs").c_str(), 0777);
    SetEntry("docs/");
    EXPECT_EQ(Guarded([] { CreateParentFolders(); }), -1);
    EXPECT_TRUE(HostBoxes().empty());
}

// Kind 0 unmaps drive Q; kind 1 maps it but is still refused, while kinds 2 to 4 are usable. A
// refused drive ends the run with one error box naming the letter as written, lower case included.
TEST_F(OutputTest, AnUnusableDriveLetterIsNamedBare) {
    struct Row {
        const char* folder;
        uint32_t kind; // 0: map no drive Q at all
        bool valid;
    };
    const Row rows[] = {
        {"Q:\\Setup", 0, false}, {"q:\\Setup", 0, false}, {"Q:\\Setup", 1, false}, {"Q:\\Setup", 2, true},
        {"Q:\\Setup", 3, true},  {"Q:\\Setup", 4, true},
    };
    // The host folder that every mapped kind points at.
    mkdir(Host("Q").c_str(), 0777);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        HostBoxes().clear();
        if (row.kind)
            HostMapDrive('Q', Host("Q"), row.kind);
        else
            HostMapDrive('Q', "");
        EXPECT_EQ(DriveIsValid(row.folder), row.valid);
        SetFolder(row.folder);
        SetEntry("a.txt");
        ComposeOutputPath();
        int code = Guarded([] { CreateParentFolders(); });
        if (row.valid) {
            EXPECT_EQ(code, -1);
            continue;
        }
        EXPECT_EQ(code, RunFailed);
        ASSERT_EQ(HostBoxes().size(), 1u);
        std::string letter(1, row.folder[0]);
        EXPECT_EQ(HostBoxes()[0].text, "Drive " + letter + " is not a valid drive, unzip operation cancelled.");
        EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
    }
}

// \\server\share: creation starts after the share, which is never made.
TEST_F(OutputTest, NetworkPathsStartAfterTheShare) {
    // Maps the share to the host folder 'share', which does not exist yet, so the first attempt
    // has nowhere to put Setup.
    HostMapShare("\\\\srv\\pub", Host("share"));
    // The server name differs in case from the mapping; the message below repeats the folder
    // exactly as given here.
    SetFolder("\\\\SRV\\pub\\Setup");
    SetEntry("a/b.txt");
    ComposeOutputPath();
    // The share's folder does not exist: the first folder made is Setup, which fails.
    EXPECT_EQ(Guarded([] { CreateParentFolders(); }), RunFailed);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                              "Could not create \"\\\\SRV\\pub\\Setup\" - unzip operation cancelled."});
    // The share's own folder is never created, even after the failure.
    EXPECT_FALSE(Exists("share"));

    HostBoxes().clear();
    mkdir(Host("share").c_str(), 0777);
    EXPECT_EQ(Guarded([] { CreateParentFolders(); }), -1);
    // Once the share exists, Setup and a are made beneath it; b.txt is the file and gets no
    // folder.
    EXPECT_EQ(Tree("share"), (std::vector<std::string>{"Setup/", "Setup/a/"}));

    // A folder entry right at the share.
    SetFolder("\\\\srv\\pub");
    // A folder entry under the bare share yields a single level, made directly in the share.
    SetEntry("top/");
    EXPECT_EQ(Guarded([] { CreateParentFolders(); }), -1);
    EXPECT_TRUE(IsFolder("share/top"));
    EXPECT_TRUE(HostBoxes().empty());
}

// A file named x stands where a folder is needed. The reported path is x\y, not x.
TEST_F(OutputTest, AFolderThatCannotBeMadeEndsTheRun) {
    mkdir(Host("D/Setup").c_str(), 0777);
    Put("D/Setup/x", Bytes("a file where a folder is needed"));
    SetEntry("x/y/z.txt");
    ComposeOutputPath();
    EXPECT_EQ(Guarded([] { CreateParentFolders(); }), RunFailed);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                              "Could not create \"D:\\Setup\\x\\y\" - unzip operation cancelled."});
    EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
}

// One row per branch of ConfirmOverwrite. A missing path or overwriteAll returns true without
// asking. Yes and No return true and false. Cancel ends the run with RunCancelled. An existing
// folder of that name is asked about like a file.
TEST_F(OutputTest, ConfirmOverwriteYesNoCancel) {
    mkdir(Host("D/Setup").c_str(), 0777);
    Put("D/Setup/a.txt", Bytes("old"));
    mkdir(Host("D/Setup/folder").c_str(), 0777);
    // A dummy handle, only compared with the box's owner.
    settings.mainDialog = reinterpret_cast<WindowHandle>(0x99);
    const char question[] = "File D:\\Setup\\a.txt already exists.  Overwrite file?";
    struct Row {
        const char* name;
        const char* path;
        int overwriteAll;
        int answer;            // 0: no box expected
        int expectedCode;      // -1: returned
        bool expectedResult;
    };
    const Row rows[] = {
        {"missing file", "D:\\Setup\\new.txt", 0, 0, -1, true},
        {"overwrite on", "D:\\Setup\\a.txt", 1, 0, -1, true},
        {"Yes", "D:\\Setup\\a.txt", 0, AnswerYes, -1, true},
        {"No", "D:\\Setup\\a.txt", 0, AnswerNo, -1, false},
        {"Cancel", "D:\\Setup\\a.txt", 0, AnswerCancel, RunCancelled, false},
        {"a folder counts", "D:\\Setup\\folder", 0, AnswerNo, -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostBoxes().clear();
        settings.overwriteAll = row.overwriteAll;
        SetEntry(row.path);
        // Only rows that expect a box queue an answer.
        if (row.answer)
            HostQueueAnswer(row.answer);
        bool result = false;
        EXPECT_EQ(Guarded([&] { result = ConfirmOverwrite(); }), row.expectedCode);
        // A cancelled run never returns, so result is checked only for rows that return.
        if (row.expectedCode == -1) {
            EXPECT_EQ(result, row.expectedResult);
        }
        if (!row.answer) {
            EXPECT_TRUE(HostBoxes().empty());
            continue;
        }
        ASSERT_EQ(HostBoxes().size(), 1u);
        if (std::string(row.path) == "D:\\Setup\\a.txt") {
            EXPECT_EQ(HostBoxes()[0].text, question);
        }
        EXPECT_EQ(HostBoxes()[0].style, BoxYesNoCancel);
        EXPECT_EQ(HostBoxes()[0].caption, "Lumbra Self-Extractor");
        EXPECT_EQ(HostBoxes()[0].owner, settings.mainDialog);
        // The asked path is left in outputName.
        EXPECT_EQ(std::string(extract.outputName), row.path);
    }
    EXPECT_EQ(hostFeedback.progressCalls, 0) << "the meter is brought up to date only when shown";
}

// With meterShown set, the meter is brought to bytesWritten against the run total before the
// question appears. The callback runs when the box is answered and sees one progress call already
// made.
TEST_F(OutputTest, ConfirmOverwriteBringsAShownMeterUpToDateFirst) {
    mkdir(Host("D/Setup").c_str(), 0777);
    Put("D/Setup/a.txt", Bytes("old"));
    settings.meterShown = 1;
    extract.bytesWritten = 123456;
    sfxRecord.totalUncompressed = 500000;
    SetEntry("D:\\Setup\\a.txt");
    HostQueueAnswer(AnswerYes, [] { EXPECT_EQ(hostFeedback.progressCalls, 1); });
    Guarded([] { ConfirmOverwrite(); });
    EXPECT_EQ(hostFeedback.progressBytes, std::vector<uint32_t>{123456});
    EXPECT_EQ(hostFeedback.lastTotal, 500000u);
}

// A path of 461 characters still shows whole in the question and in the
// messages that name it.
TEST_F(OutputTest, MessagesWithTheLongestPathAreWhole) {
    // 260 characters of folder in components the host can hold.
    std::string folder = "D:", hostFolder = "D";
    // Four components of 63 letters, plus 'D:' and '\e', give 2 + 4 × 64 + 2 = 260 characters,
    // each component short enough for the host.
    for (int i = 0; i < 4; i++) {
        folder += "\\" + std::string(63, static_cast<char>('a' + i));
        hostFolder += "/" + std::string(63, static_cast<char>('a' + i));
        mkdir(Host(hostFolder).c_str(), 0777);
    }
    folder += "\\e";
    hostFolder += "/e";
    mkdir(Host(hostFolder).c_str(), 0777);
    ASSERT_EQ(folder.size(), 260u);
    std::string name(200, 'n');
    // The file must exist so ConfirmOverwrite asks instead of returning.
    Put(hostFolder + "/" + name, Bytes("x"));
    SetFolder(folder);
    SetEntry(name);
    ComposeOutputPath();
    std::string path = folder + "\\" + name;
    ASSERT_EQ(std::string(extract.entryName), path);
    HostQueueAnswer(AnswerNo);
    Guarded([] { ConfirmOverwrite(); });
    ASSERT_EQ(HostBoxes().size(), 1u);
    EXPECT_EQ(HostBoxes()[0].text, "File " + path + " already exists.  Overwrite file?");

    HostBoxes().clear();
    // CheckWrite names outputName in its message, so the long path is copied there first.
    CopyText(extract.outputName, sizeof extract.outputName, path.c_str());
    // A result of -1 for a 10-byte write counts as a failed write.
    Guarded([] { CheckWrite(-1, 10); });
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Error writing to " + path + ".  Possible cause: disk full."});
}

// An existing file is reopened empty, and its handle and name are recorded. A missing parent is
// not made here: creation fails, the run ends with an error box, and outputFile stays 0.
TEST_F(OutputTest, CreateOutputFileCreatesOrEmptiesAndNamesTheFile) {
    mkdir(Host("D/Setup").c_str(), 0777);
    Put("D/Setup/a.txt", Bytes("old contents"));
    SetEntry("D:\\Setup\\a.txt");
    EXPECT_EQ(Guarded([] { CreateOutputFile(); }), -1);
    EXPECT_GT(extract.outputFile, 0);
    EXPECT_STREQ(extract.outputName, "D:\\Setup\\a.txt");
    EXPECT_TRUE(Get("D/Setup/a.txt").empty());
    // Closed and zeroed by hand, so the next call starts with no open handle.
    CloseFile(extract.outputFile);
    extract.outputFile = 0;

    SetEntry("D:\\Setup\\missing\\b.txt");
    EXPECT_EQ(Guarded([] { CreateOutputFile(); }), RunFailed);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Can't create output file: D:\\Setup\\missing\\b.txt"});
    EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
    EXPECT_EQ(extract.outputFile, 0);
}

// Full blocks are counted and CRC'd; each LargeBlockSize of them is written and
// followed by a cancel poll; the meter steps once per 64 KB of full blocks.
TEST_F(OutputTest, FlushOutputWritesBlocksAndStepsProgressEvery64K) {
    mkdir(Host("D/Setup").c_str(), 0777);
    StartFile("D:\\Setup\\big.bin");
    // The run total, checked below as the meter's lastTotal.
    sfxRecord.totalUncompressed = 3 * 65536 + 100;
    ByteVector data = Noise(3 * 65536 + 100, 4);
    EXPECT_EQ(Guarded([&] { Feed(data); }), -1);
    // The last 100 bytes are under a block and remain buffered; bytesWritten counts only the
    // flushed 3 × 65,536.
    EXPECT_EQ(extract.outCount, 100);
    EXPECT_EQ(extract.bytesWritten, 3u * 65536);
    // One step each time another 65,536 bytes have been flushed, each reporting the running count.
    EXPECT_EQ(hostFeedback.progressBytes, (std::vector<uint32_t>{65536, 2 * 65536, 3 * 65536}));
    EXPECT_EQ(hostFeedback.lastTotal, 3u * 65536 + 100);
    EXPECT_EQ(extract.lastProgress, 3u * 65536);
    // One cancel poll per LargeBlockSize written.
    EXPECT_EQ(hostFeedback.pollCalls, static_cast<int>(3 * 65536 / LargeBlockSize));
    // The CRC has seen exactly the full blocks.
    ByteVector full(data.begin(), data.end() - 100);
    // The register keeps the CRC inverted, so its complement is the CRC-32 of the flushed bytes.
    EXPECT_EQ(~extract.crcRegister, Crc32(full));
    CloseFile(extract.outputFile);
    extract.outputFile = 0;
    // The file holds the full blocks and none of the buffered tail.
    EXPECT_EQ(Get("D/Setup/big.bin"), full);
}

TEST_F(OutputTest, ProgressRunsAcrossEntriesOfARun) {
    mkdir(Host("D/Setup").c_str(), 0777);
    // bytesWritten carries across entries, while lastProgress 0 marks where the last step was
    // reported.
    extract.bytesWritten = 62000; // from the entries before
    extract.lastProgress = 0;
    StartFile("D:\\Setup\\b.bin");
    ByteVector data = Noise(4096);
    Guarded([&] { Feed(data); }); // 62000 + 2048 < 65536 <= 62000 + 4096
    // The step reports the running count at the flush that crossed 65,536, not the boundary
    // itself.
    EXPECT_EQ(hostFeedback.progressBytes, std::vector<uint32_t>{66096});
}

// In memory mode the sink only restarts its count: a 4,295-byte decode lands
// contiguously, nothing is counted, CRC'd or written, and there is no poll.
TEST_F(OutputTest, MemoryModeFillsTheDestinationWithoutGaps) {
    // 16 guard bytes of 0xCC past the end reveal any write beyond outEnd.
    ByteVector destination(4295 + 16, 0xCC);
    extract.memoryMode = 1;
    extract.outPtr = destination.data();
    extract.outEnd = destination.data() + 4295;
    extract.outCount = 0;
    extract.crcRegister = 0x12345678;
    ByteVector data = Noise(4295, 7);
    Feed(data);
    EXPECT_EQ(ByteVector(destination.begin(), destination.begin() + 4295), data);
    EXPECT_EQ(ByteVector(destination.begin() + 4295, destination.end()), ByteVector(16, 0xCC));
    EXPECT_EQ(extract.outPtr, destination.data() + 4295);
    // The count still restarts at each 2048 boundary: 4,295 − 4,096 = 199.
    EXPECT_EQ(extract.outCount, 4295 - 2 * 2048);
    EXPECT_EQ(extract.bytesWritten, 0u);
    // The preset is left exactly as set, so no CRC was taken.
    EXPECT_EQ(extract.crcRegister, 0x12345678u);
    EXPECT_EQ(hostFeedback.pollCalls, 0);
    EXPECT_EQ(hostFeedback.progressCalls, 0);
}

// Each row sets the host's write budget and the poll at which a cancel is confirmed. The rows
// cover a failed first write, a short write, a failure on the second large block, a cancel at the
// first poll, and a run that writes everything. Only write failures show the disk-full box.
TEST_F(OutputTest, CheckWriteRefusesShortWritesAndPollsForCancel) {
    mkdir(Host("D/Setup").c_str(), 0777);
    struct Row {
        const char* name;
        int64_t budget; // bytes the disk still takes
        bool hard;
        int cancelAt;
        int expectedCode;
        bool message;
    };
    const Row rows[] = {
        {"write fails", 0, true, 0, RunFailed, true},
        {"disk full mid-block", 1000, false, 0, RunFailed, true},
        {"second block fails", LargeBlockSize, true, 0, RunFailed, true},
        {"abort confirmed at the first poll", -1, false, 1, RunCancelled, false},
        {"all written", -1, false, 0, -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostBoxes().clear();
        HostResetFeedback();
        // The poll at which the host confirms cancel; rows that never cancel use 0.
        hostFeedback.cancelAtPoll = row.cancelAt;
        HostLimitWrites(row.budget, row.hard);
        StartFile("D:\\Setup\\w.bin");
        ByteVector data = Noise(2 * LargeBlockSize); // owned out here: an exit jumps over the lambda
        EXPECT_EQ(Guarded([&] { Feed(data); }), row.expectedCode);
        if (row.message) {
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                                      "Error writing to D:\\Setup\\w.bin.  Possible cause: disk full."});
            EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
        } else {
            EXPECT_TRUE(HostBoxes().empty());
        }
        // Each row closes its file and lifts the write limit before the next row.
        CloseFile(extract.outputFile);
        extract.outputFile = 0;
        HostLimitWrites(-1, false);
    }
}

// The DOS fields are clamped one by one before conversion.
TEST_F(OutputTest, StampFileTimeClampsEachField) {
    mkdir(Host("D/Setup").c_str(), 0777);
    // Packs the DOS fields: hours in bits 11-15, minutes in 5-10 and seconds/2 in 0-4; the date
    // holds years since 1980 in bits 9-15, the month in 5-8 and the day in 0-4.
    auto dosTime = [](int h, int m, int s2) { return static_cast<uint16_t>(h << 11 | m << 5 | s2); };
    auto dosDate = [](int y, int mo, int d) { return static_cast<uint16_t>((y - 1980) << 9 | mo << 5 | d); };
    struct Row {
        const char* name;
        uint16_t time, date, expectedTime, expectedDate;
    };
    // Each field is clamped on its own: seconds/2 to at most 29, minutes to 59, hours to 23, the
    // month into 1 to 12 and the day to at least 1. 0xFFFF in both fields unpacks to year 2107,
    // month 15, day 31, 31 hours, 63 minutes and 31 half-seconds, and comes out as 2107-12-31
    // 23:59:29.
    const Row rows[] = {
        {"ordinary", dosTime(15, 18, 28), dosDate(2025, 4, 14), dosTime(15, 18, 28), dosDate(2025, 4, 14)},
        {"zero date", 0, 0, 0, dosDate(1980, 1, 1)},
        {"seconds/2 = 31", dosTime(0, 0, 31), dosDate(1980, 1, 1), dosTime(0, 0, 29), dosDate(1980, 1, 1)},
        {"minutes 63", dosTime(1, 63, 0), dosDate(1999, 12, 31), dosTime(1, 59, 0), dosDate(1999, 12, 31)},
        {"hours 31", dosTime(31, 0, 0), dosDate(2000, 2, 29), dosTime(23, 0, 0), dosDate(2000, 2, 29)},
        {"month 15", 0, dosDate(2001, 15, 3), 0, dosDate(2001, 12, 3)},
        {"month 0, day 0", 0, dosDate(2001, 0, 0), 0, dosDate(2001, 1, 1)},
        {"last year", dosTime(23, 59, 29), dosDate(2107, 12, 31), dosTime(23, 59, 29), dosDate(2107, 12, 31)},
        {"everything too big", 0xFFFF, 0xFFFF, dosTime(23, 59, 29), dosDate(2107, 12, 31)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartFile("D:\\Setup\\t.txt");
        // The header stores both fields little-endian, low byte first.
        extract.localHeader[LocalTime] = row.time & 0xFF;
        extract.localHeader[LocalTime + 1] = row.time >> 8;
        extract.localHeader[LocalDate] = row.date & 0xFF;
        extract.localHeader[LocalDate + 1] = row.date >> 8;
        StampFileTime();
        CloseFile(extract.outputFile);
        extract.outputFile = 0;
        // The fields the host was handed for the stamp.
        HostStamp stamp = HostLastStamp();
        EXPECT_EQ(stamp.dosTime, row.expectedTime);
        EXPECT_EQ(stamp.dosDate, row.expectedDate);
        // The file's time is that local time.
        struct stat info;
        ASSERT_EQ(stat(Host("D/Setup/t.txt").c_str(), &info), 0);
        struct tm local;
        localtime_r(&info.st_mtime, &local);
        EXPECT_EQ(local.tm_year + 1900, 1980 + (row.expectedDate >> 9));
        EXPECT_EQ(local.tm_mon + 1, (row.expectedDate >> 5) & 0xF);
        EXPECT_EQ(local.tm_mday, row.expectedDate & 0x1F);
        EXPECT_EQ(local.tm_hour, row.expectedTime >> 11);
        EXPECT_EQ(local.tm_min, (row.expectedTime >> 5) & 0x3F);
        // The stored seconds field is halved, so 29 stands for 58 seconds.
        EXPECT_EQ(local.tm_sec, (row.expectedTime & 0x1F) * 2);
    }
}

// PathExists stores 0x10 through the flag only for a folder. It leaves the flag alone for a file
// or a miss, and it accepts a null flag.
TEST_F(OutputTest, PathExistsReportsFoldersThroughTheFlag) {
    Put("D/file", Bytes("x"));
    mkdir(Host("D/dir").c_str(), 0777);
    int flag = 0x55;
    EXPECT_TRUE(PathExists("D:\\file", &flag));
    EXPECT_EQ(flag, 0x55) << "nothing stored for a file";
    EXPECT_TRUE(PathExists("D:\\dir", &flag));
    EXPECT_EQ(flag, 0x10);
    flag = 0x55;
    EXPECT_FALSE(PathExists("D:\\missing", &flag));
    EXPECT_EQ(flag, 0x55);
    EXPECT_TRUE(PathExists("D:\\dir", nullptr));
    EXPECT_FALSE(PathExists("D:\\dir\\", nullptr)) << "a directory search finds no trailing separator";

    // A second call on an existing folder and a call under missing parents both report failure.
    EXPECT_FALSE(MakeFolder("D:\\made"));
    EXPECT_TRUE(IsFolder("D/made"));
    EXPECT_TRUE(MakeFolder("D:\\made")) << "true means failure";
    EXPECT_TRUE(MakeFolder("D:\\no\\such\\parent"));
}

TEST_F(OutputTest, AppendBackslashAndBaseName) {
    struct AppendRow {
        const char* path;
        const char* expected;
    };
    // AppendBackslash adds a backslash only when the last character is not a separator. A slash
    // counts as one, a bare drive gains one, and an empty string becomes a lone backslash.
    const AppendRow appendRows[] = {
        {"", "\\"}, {"D:", "D:\\"}, {"D:\\", "D:\\"}, {"D:\\x/", "D:\\x/"}, {"D:\\x", "D:\\x\\"},
    };
    for (const AppendRow& row : appendRows) {
        SCOPED_TRACE(row.path);
        // Every row fits this 16-byte buffer together with its added backslash.
        char path[16];
        CopyText(path, sizeof path, row.path);
        AppendBackslash(path);
        EXPECT_STREQ(path, row.expected);
    }
    struct BaseRow {
        const char* path;
        size_t offset;
    };
    // BaseName points just past the last backslash or slash, or at the end when the path ends in
    // one. A separator in the first position is not counted, so '\x' and '/' give offset 0.
    const BaseRow baseRows[] = {
        {"D:\\Setup\\a.txt", 9}, {"a/b", 2}, {"a\\b/c", 4}, {"plain", 0}, {"\\x", 0},
        {"/", 0},                {"", 0},    {"dir\\", 4},  {"\\\\srv\\x", 6},
    };
    for (const BaseRow& row : baseRows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(BaseName(row.path) - row.path, static_cast<ptrdiff_t>(row.offset));
    }
}

} // namespace
