// Spanned archives over scripted disks: sets whose disks end in the middle of
// a data block, exactly on a block boundary and exactly after an entry, in
// both forms; the disk prompts during a run; and the short reads that end it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>

#include "engine/archive_input.h"
#include "engine/engine_state.h"
#include "engine/record_walk.h"
#include "support/engine_fixture.h"
#include "engine/run_settings.h"

namespace {

std::string InsertText(int disk) {
    return "Please insert disk " + std::to_string(disk) + " in drive A:.";
}

ByteVector Slice(const ByteVector& bytes, size_t from, size_t to) {
    return ByteVector(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

// Cuts `archive` at the offsets into the parts of a set.
std::vector<ByteVector> CutInto(const ByteVector& archive, const std::vector<size_t>& cuts) {
    std::vector<ByteVector> parts;
    size_t start = 0;
    for (size_t cut : cuts) {
        parts.push_back(Slice(archive, start, cut));
        start = cut;
    }
    parts.push_back(Slice(archive, start, archive.size()));
    return parts;
}

// NextByte, noting the size of each block of input that a refill hands
// out: the byte source's inCount is 0 just before a call that refills.
int TakeByte(uint16_t* cell, std::vector<int32_t>* blockSizes) {
    bool refills = extract.inCount == 0;
    int bits = NextByte(cell);
    if (bits && refills)
        blockSizes->push_back(extract.inCount + 1);
    return bits;
}

class SpanningTest : public EngineTest {
protected:
    // The spanning marker, three entries, the central directory, the end record.
    void SetUp() override {
        EngineTest::SetUp();
        zip = ZipWriter();
        zip.Raw(Bytes("PK\x07\x08"));
        one = StoredEntry("one.bin", Noise(5000, 1));
        two = StoredEntry("sub/two.txt", Bytes("the second entry"));
        two.descriptor = true;
        three = StoredEntry("three.bin", Noise(3000, 3));
        three.password = "pw";
        zip.Add(one).Add(two).Add(three);
        archive = zip.Finish();
        extract.password = "pw";
    }

    void ExpectAllExtracted() {
        EXPECT_EQ(Get("D/Setup/one.bin"), one.content);
        EXPECT_EQ(Get("D/Setup/sub/two.txt"), two.content);
        EXPECT_EQ(Get("D/Setup/three.bin"), three.content);
    }

    ZipWriter zip;
    ZipEntry one, two, three;
    ByteVector archive;
};

TEST_F(SpanningTest, SetsCutWhereverTheWalkAllowsExtractWhole) {
    const ZipEntrySpan& a = zip.spans[0];
    const ZipEntrySpan& b = zip.spans[1];
    const ZipEntrySpan& c = zip.spans[2];
    struct Row {
        const char* name;
        std::vector<size_t> cuts;
    };
    const Row rows[] = {
        {"100 bytes into the second block", {a.dataStart + 2048 + 100}},
        {"100 bytes into the first block", {a.dataStart + 100}},
        {"exactly on a block boundary", {a.dataStart + 2048}},
        {"exactly on a block boundary of encrypted data", {c.dataStart + 2048}},
        {"inside encrypted data", {c.dataStart + 7}},
        {"exactly after an entry", {a.end}},
        {"exactly after an entry with a descriptor", {b.end}},
        {"the central directory on the next disk", {c.end}},
        {"only the marker on disk 1", {4}},
        {"four disks", {a.dataStart + 1, a.dataStart + 4096, b.end}},
    };
    for (const Row& row : rows) {
        for (bool exeParts : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (exeParts ? ", .EXE parts" : ", .ZIP parts"));
            TearDown();
            SetUp();
            std::vector<ByteVector> parts = CutInto(archive, row.cuts);
            WriteDiskSet("set", parts, exeParts, exeParts ? 700 : 0);
            UseDiskSet("set", exeParts, exeParts ? 700 : 0);
            SwapDisksOnRequest("set");
            EXPECT_EQ(Run(), RunCompleted);
            ExpectAllExtracted();
            std::vector<std::string> prompts;
            for (size_t disk = 2; disk <= parts.size(); disk++)
                prompts.push_back(InsertText(static_cast<int>(disk)));
            EXPECT_EQ(BoxTexts(), prompts);
            EXPECT_EQ(extract.currentDisk, parts.size());
            EXPECT_EQ(extract.filesExtracted, 3u);
            // Removable disks are slow: no read keeps the run from the
            // window for longer than a 64 KB one.
            EXPECT_LE(HostLargestReadAsked(), static_cast<uint32_t>(LargeBlockSize));
        }
    }
}

// Disk 1 ends 100 bytes into a block: that refill gives the 100 bytes, the
// next reads on from the start of disk 2.
TEST_F(SpanningTest, ARefillAcrossTheDiskEndUsesWhatItGot) {
    const ZipEntrySpan& a = zip.spans[0];
    WriteDiskSet("set", CutInto(archive, {a.dataStart + 2048 + 100}), false);
    UseDiskSet("set", false);
    HostBoxes().clear();
    ASSERT_EQ(Guarded([] { SwitchDisk(1, 0); }), -1);
    SeekArchive(static_cast<uint32_t>(a.dataStart));
    extract.entryRemaining = static_cast<uint32_t>(one.content.size());
    extract.inCount = 0;
    SwapDisksOnRequest("set");
    ByteVector got;
    std::vector<int32_t> blockSizes;
    uint16_t cell;
    EXPECT_EQ(Guarded([&] {
                  while (TakeByte(&cell, &blockSizes))
                      got.push_back(static_cast<uint8_t>(cell));
              }),
              -1);
    EXPECT_EQ(got, one.content);
    EXPECT_EQ(blockSizes, (std::vector<int32_t>{2048, 100, 2048, 5000 - 4196}));
    EXPECT_EQ(extract.currentDisk, 2);
}

// Disk 1 ends exactly on a block boundary: the refill reads nothing there,
// asks for disk 2 and reads the whole block from it.
TEST_F(SpanningTest, ARefillAtTheDiskEndReadsTheWholeBlockFromTheNext) {
    const ZipEntrySpan& a = zip.spans[0];
    WriteDiskSet("set", CutInto(archive, {a.dataStart + 2048}), false);
    UseDiskSet("set", false);
    ASSERT_EQ(Guarded([] { SwitchDisk(1, 0); }), -1);
    SeekArchive(static_cast<uint32_t>(a.dataStart));
    extract.entryRemaining = static_cast<uint32_t>(one.content.size());
    extract.inCount = 0;
    SwapDisksOnRequest("set");
    std::vector<int32_t> blockSizes;
    ByteVector got;
    uint16_t cell;
    Guarded([&] {
        while (TakeByte(&cell, &blockSizes))
            got.push_back(static_cast<uint8_t>(cell));
    });
    EXPECT_EQ(got, one.content);
    EXPECT_EQ(blockSizes, (std::vector<int32_t>{2048, 2048, 5000 - 4096}));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{InsertText(2)});
}

TEST_F(SpanningTest, ShortReadsOnTheNextDiskReportTheirCodes) {
    const ZipEntrySpan& a = zip.spans[0];
    const ZipEntrySpan& b = zip.spans[1];
    struct Row {
        const char* name;
        std::vector<ByteVector> parts;
        int code;
    };
    const Row rows[] = {
        {"a signature short on the next disk too", {Slice(archive, 0, a.end), Bytes("PK")}, 8},
        // Sets from the spanner never split a header; a split one is read
        // again whole from the next disk, which here is too short.
        {"a local header short on the next disk too",
         {Slice(archive, 0, b.header + 10), Slice(archive, b.header + 10, b.header + 30)}, 3},
        {"a block boundary where the next disk is empty", {Slice(archive, 0, a.dataStart + 2048), ByteVector()}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        WriteDiskSet("set", row.parts, false);
        UseDiskSet("set", false);
        SwapDisksOnRequest("set");
        EXPECT_EQ(Run(), RunFailed);
        EXPECT_EQ(BoxTexts(), (std::vector<std::string>{InsertText(2), ReadErrorText(row.code, "A:\\SETUP.EXE")}));
        EXPECT_EQ(HostBoxes().back().style, BoxOk | BoxIconError);
    }
}

// At the prompts during a run: Cancel and Abort end it without a further
// message; Ignore takes an unlabelled disk; OK with the same disk asks again.
TEST_F(SpanningTest, PromptsDuringARun) {
    const ZipEntrySpan& a = zip.spans[0];
    std::vector<ByteVector> parts = CutInto(archive, {a.dataStart + 300});
    const std::string missing =
        "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number 2.";
    struct Row {
        const char* name;
        std::function<void(const std::string& set)> script; // set: host folder of the set
        int result;
        std::vector<std::string> boxes;
    };
    const Row rows[] = {
        {"Cancel at the wrong disk", [](const std::string&) { HostQueueAnswer(AnswerCancel); }, RunCancelled,
         {InsertText(2)}},
        {"OK without changing the disk asks again",
         [](const std::string& set) {
             HostQueueAnswer(AnswerOk);
             HostQueueAnswer(AnswerOk, [set] { HostInsertDisk('A', set + "/disk2"); });
         },
         RunCompleted, {InsertText(2), InsertText(2)}},
        {"disk taken out, then Abort",
         [](const std::string&) {
             HostQueueAnswer(AnswerOk, [] { HostInsertDisk('A', ""); });
             HostQueueAnswer(AnswerAbort);
         },
         RunCancelled, {InsertText(2), missing}},
        {"disk taken out, Retry with disk 2 in",
         [](const std::string& set) {
             HostQueueAnswer(AnswerOk, [] { HostInsertDisk('A', ""); });
             HostQueueAnswer(AnswerRetry, [set] { HostInsertDisk('A', set + "/disk2"); });
         },
         RunCompleted, {InsertText(2), missing}},
        {"an unlabelled disk 2 taken with Ignore",
         [](const std::string& set) {
             unlink((set + "/disk2/.windows-label").c_str());
             HostQueueAnswer(AnswerOk, [set] { HostInsertDisk('A', set + "/disk2"); });
             HostQueueAnswer(AnswerIgnore);
         },
         RunCompleted, {InsertText(2), missing}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        WriteDiskSet("set", parts, false);
        UseDiskSet("set", false);
        row.script(Host("set"));
        EXPECT_EQ(Run(), row.result);
        EXPECT_EQ(BoxTexts(), row.boxes);
        if (row.result == RunCompleted) {
            ExpectAllExtracted();
        } else {
            EXPECT_EQ(extract.outputFile, 0);
        }
    }
}

// Each run asks for disk 1 again.
TEST_F(SpanningTest, EveryRunStartsOnDiskOne) {
    WriteDiskSet("set", CutInto(archive, {zip.spans[0].end}), true, 64);
    UseDiskSet("set", true, 64);
    SwapDisksOnRequest("set");
    settings.overwriteAll = 1;
    EXPECT_EQ(Run(), RunCompleted);
    EXPECT_EQ(Run(), RunCompleted);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{InsertText(2), InsertText(1), InsertText(2)}));
    ExpectAllExtracted();
}

// No at the overwrite question for an entry whose data goes on to the next
// disk: the skip reads on from the start of disk 2 over the rest of that
// entry's data, and the walk goes on at the next entry.
TEST_F(SpanningTest, PassingOverDataThatContinuesOnTheNextDisk) {
    ZipWriter zeros;
    zeros.Raw(Bytes("PK\x07\x08"));
    ZipEntry first = StoredEntry("one.bin", ByteVector(5000, 0));
    zeros.Add(first).Add(two);
    ByteVector set = zeros.Finish();
    const ZipEntrySpan& a = zeros.spans[0];
    size_t cut = a.dataStart + 1000;
    ASSERT_EQ((a.dataEnd - cut) % 4, 0u);
    WriteDiskSet("set", CutInto(set, {cut}), false);
    UseDiskSet("set", false);
    SwapDisksOnRequest("set");
    mkdir(Host("D/Setup").c_str(), 0777);
    Put("D/Setup/one.bin", Bytes("keep me"));
    HostQueueAnswer(AnswerNo);
    EXPECT_EQ(Run(), RunCompleted);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"File D:\\Setup\\one.bin already exists.  Overwrite file?",
                                                    InsertText(2)}));
    EXPECT_EQ(Get("D/Setup/one.bin"), Bytes("keep me"));
    EXPECT_EQ(Get("D/Setup/sub/two.txt"), two.content);
}

// A skip of entry data that runs past a disk's end goes on over the start
// of the next disk, after the same prompt as a read: the two data bytes of
// a folder entry stored as Deflate (as Java and Python write folders), and
// the data of a file the user keeps. Every later file comes out and is
// counted. (The skip stayed on its disk; the walk then searched the next
// disk four bytes at a time and, where the bytes left to skip were not a
// multiple of four, met the central directory and reported success with
// the later files missing.)
TEST_F(SpanningTest, SkipsOfEntryDataGoOnOnTheNextDisk) {
    ZipWriter set;
    set.Raw(Bytes("PK\x07\x08"));
    ZipEntry folder = StoredEntry("java/", {});
    folder.method = 8;
    folder.payload = {0x03, 0x00}; // an empty Deflate stream
    ZipEntry kept = StoredEntry("kept.bin", Noise(5000, 5));
    ZipEntry later = StoredEntry("java/later.txt", Bytes("after the folder"));
    set.Add(folder).Add(kept).Add(later).Add(one).Add(three);
    ByteVector bytes = set.Finish();
    const ZipEntrySpan& f = set.spans[0];
    const ZipEntrySpan& k = set.spans[1];
    struct Row {
        const char* name;
        std::vector<size_t> cuts;
    };
    const Row rows[] = {
        {"between the folder's two data bytes", {f.dataStart + 1}},
        {"3 bytes into the kept data", {k.dataStart + 3}},
        {"2 bytes before the kept data's end", {k.dataEnd - 2}},
        {"the kept data over three disks", {k.dataStart + 1001, k.dataStart + 3002}},
        {"the folder's and the kept data cut", {f.dataStart + 1, k.dataStart + 2}},
    };
    const std::string question = "File D:\\Setup\\kept.bin already exists.  Overwrite file?";
    for (const Row& row : rows) {
        for (bool exeParts : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (exeParts ? ", .EXE parts" : ", .ZIP parts"));
            TearDown();
            SetUp();
            std::vector<ByteVector> parts = CutInto(bytes, row.cuts);
            WriteDiskSet("set", parts, exeParts, exeParts ? 700 : 0);
            UseDiskSet("set", exeParts, exeParts ? 700 : 0);
            SwapDisksOnRequest("set"); // and No to the overwrite question
            mkdir(Host("D/Setup").c_str(), 0777);
            Put("D/Setup/kept.bin", Bytes("keep me"));
            EXPECT_EQ(Run(), RunCompleted);
            EXPECT_EQ(Get("D/Setup/kept.bin"), Bytes("keep me"));
            EXPECT_TRUE(IsFolder("D/Setup/java"));
            EXPECT_EQ(Get("D/Setup/java/later.txt"), later.content);
            EXPECT_EQ(Get("D/Setup/one.bin"), one.content);
            EXPECT_EQ(Get("D/Setup/three.bin"), three.content);
            EXPECT_EQ(extract.filesExtracted, 3u) << "the kept file is not counted";
            // Each disk asked for once, in order; the question once.
            std::vector<std::string> prompts, boxes;
            for (size_t disk = 2; disk <= parts.size(); disk++)
                prompts.push_back(InsertText(static_cast<int>(disk)));
            size_t questions = 0;
            for (const std::string& text : BoxTexts()) {
                if (text == question)
                    questions++;
                else
                    boxes.push_back(text);
            }
            EXPECT_EQ(questions, 1u);
            EXPECT_EQ(boxes, prompts);
            EXPECT_EQ(extract.currentDisk, parts.size());
        }
    }
}

} // namespace
