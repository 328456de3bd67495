// The record walk: every signature in plain and spanned archives, entries of
// every kind, each message of the walk with its exact text, and the three
// results of a run.
#include <stdio.h>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/record_walk.h"
#include "engine/recovery.h"
#include "common/sfx_record.h"
#include "support/engine_fixture.h"
#include "engine/run_settings.h"

namespace {

const char badHeaderText[] = "Invalid ZIP header.  Possible cause: file transfer error.";
const char nameTooLongText[] =
    "Zip contains filenames longer than are allowed by\nWindows. Lumbra Self-Extractor cannot process this\nZip file.";

// Raw Deflate (no zlib header) of `data`, for the one deflated row.
ByteVector Deflate(const ByteVector& data) {
    z_stream stream = {};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    ByteVector out(deflateBound(&stream, data.size()));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

class RecordWalkTest : public EngineTest {
protected:
    // A one-disk spanned set in drive A:, the archive in the part named by
    // exeParts, behind `offset` bytes in an ".EXE" part.
    void UseSpannedDisk(const ByteVector& archive, bool exeParts, uint32_t offset = 0) {
        mkdir(Host("disk1").c_str(), 0777);
        Put("disk1/.windows-label", Bytes("PKBACK# 001"));
        ByteVector exe(offset, 0x5A);
        if (exeParts)
            exe.insert(exe.end(), archive.begin(), archive.end());
        Put("disk1/SETUP.EXE", exe);
        Put("disk1/SETUP.ZIP", exeParts ? Bytes("not this one") : archive);
        HostMapDrive('A', Host("disk1"), 2);
        CopyText(extract.ownPath, sizeof extract.ownPath, "A:\\SETUP.EXE");
        extract.spanned = 1;
        extract.diskFileIsExe = exeParts;
        sfxRecord.archiveOffset = offset;
    }
};

TEST_F(RecordWalkTest, FormSignaturesMakesTheFive) {
    const uint8_t expected[5][5] = {
        {'P', 'K', 3, 4, 0}, {'P', 'K', 1, 2, 0}, {'P', 'K', 5, 6, 0}, {'P', 'K', 7, 8, 0}, {'P', 'K', '0', '0', 0},
    };
    const uint8_t* formed[5] = {sigLocal, sigCentral, sigEnd, sigSpanMarker, sigSingleDisk};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(ByteVector(formed[i], formed[i] + 5), ByteVector(expected[i], expected[i] + 5)) << i;
}

TEST_F(RecordWalkTest, OneStoredFile) {
    ZipEntry entry = StoredEntry("hello.txt", Bytes("Hello from the corpus.\n"));
    entry.time = 0x7A5C;
    entry.date = 0x5A8E;
    ZipWriter zip;
    zip.Add(entry);
    ByteVector archive = zip.Finish();
    for (uint32_t offset : {0u, 4000u}) {
        SCOPED_TRACE(offset);
        UseArchive(archive, offset);
        HostResetFeedback();
        settings.overwriteAll = 1; // the second run replaces the first one's file
        EXPECT_EQ(Run(), RunCompleted);
        EXPECT_EQ(extract.filesExtracted, 1u);
        EXPECT_EQ(Get("D/Setup/hello.txt"), entry.content);
        EXPECT_EQ(HostLastStamp().dosTime, 0x7A5C);
        EXPECT_EQ(HostLastStamp().dosDate, 0x5A8E);
        EXPECT_TRUE(HostBoxes().empty());
        EXPECT_EQ(hostFeedback.statusNames, std::vector<std::string>{"D:\\Setup\\hello.txt"});
        EXPECT_EQ(hostFeedback.cursorCalls, 2);
        EXPECT_EQ(hostFeedback.cursorRunning, 0);
        EXPECT_EQ(settings.runInProgress, 0);
        EXPECT_EQ(extract.outputFile, 0);
        EXPECT_EQ(activeRecovery, nullptr);
        // The walk read the end record and stopped right after it.
        EXPECT_EQ(ArchivePosition(), static_cast<int32_t>(offset + archive.size()));
    }
}

// The run's point is nested in the active one, which is active again after.
TEST_F(RecordWalkTest, TheRunsRecoveryPointIsNested) {
    UseArchive(ByteVector(4, 0)); // four zero bytes: a fatal error inside the run
    int runResult = -1;
    RecoveryPoint* outerDuringRun = nullptr;
    int outer = Guarded([&] {
        outerDuringRun = activeRecovery;
        runResult = Run();
        EXPECT_EQ(activeRecovery, outerDuringRun);
        FatalError("after the run");
    });
    EXPECT_EQ(runResult, RunFailed);
    EXPECT_EQ(outer, RunFailed);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{badHeaderText, "after the run"}));
    EXPECT_EQ(activeRecovery, nullptr);
}

// Each signature in each column of the walk's table.
TEST_F(RecordWalkTest, SignaturesInPlainAndSpannedArchives) {
    ZipWriter entryOnly;
    entryOnly.Add(StoredEntry("a.txt", Bytes("abc")));
    const ByteVector local = entryOnly.out.bytes;
    ByteBuilder end;
    end.Text("PK").U8(5).U8(6).Fill(16, 0).U16(0);
    ByteBuilder central; // a central header for a.txt, not used
    central.Text("PK").U8(1).U8(2).Fill(24, 0).U16(5).U16(0).U16(0).Fill(12, 0).Text("a.txt");
    const ByteVector marker = Bytes("PK\x07\x08"), pk00 = Bytes("PK00"), zeros(4, 0), junk = Bytes("JUNK");
    auto join = [](std::initializer_list<ByteVector> parts) {
        ByteVector out;
        for (const ByteVector& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Row {
        const char* name;
        ByteVector archive;
        int plainResult;
        const char* plainMessage;
        int spannedResult;
        bool spannedExtracts;
    };
    const Row rows[] = {
        {"local then end", join({local, end.bytes}), RunCompleted, nullptr, RunCompleted, true},
        {"spanning marker first", join({marker, local, end.bytes}), RunFailed, badHeaderText, RunCompleted, true},
        {"central header", join({local, central.bytes, end.bytes}), RunCompleted, nullptr, RunCompleted, true},
        // A spanned walk ends at the central header: what follows is never read.
        {"central header then junk", join({local, central.bytes, junk}), RunFailed, badHeaderText, RunCompleted,
         true},
        {"PK00 first", join({pk00, local, end.bytes}), RunCompleted, nullptr, RunCompleted, true},
        {"zero bytes", join({zeros, local, end.bytes}), RunFailed, badHeaderText, RunCompleted, true},
        {"junk between", join({local, junk, zeros, end.bytes}), RunFailed, badHeaderText, RunCompleted, true},
        {"end record only", end.bytes, RunCompleted, nullptr, RunCompleted, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        UseArchive(row.archive);
        EXPECT_EQ(Run(), row.plainResult);
        if (row.plainMessage) {
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{row.plainMessage});
            EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
        } else {
            EXPECT_TRUE(HostBoxes().empty());
        }

        for (bool exeParts : {false, true}) {
            SCOPED_TRACE(exeParts ? "spanned, .EXE parts" : "spanned, .ZIP parts");
            TearDown();
            SetUp();
            UseSpannedDisk(row.archive, exeParts, exeParts ? 300 : 0);
            EXPECT_EQ(Run(), row.spannedResult);
            EXPECT_TRUE(HostBoxes().empty());
            EXPECT_EQ(Exists("D/Setup/a.txt"), row.spannedExtracts);
        }
    }
}

TEST_F(RecordWalkTest, AnArchiveOffsetOutOfReachIsAnIoError) {
    UseArchive(ByteVector(22, 0));
    sfxRecord.archiveOffset = 0x80000000u;
    EXPECT_EQ(Run(), RunFailed);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"I/O error on file.  Possible cause: file transfer error."});
    EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
}

// Every short read of the walk with its code.
TEST_F(RecordWalkTest, ShortReadsReportTheirCodes) {
    ZipWriter zip;
    zip.Add(StoredEntry("first.txt", Bytes("first"))).Central().End();
    const ByteVector whole = zip.out.bytes;
    const size_t centralStart = zip.spans[0].end;
    const size_t endStart = whole.size() - 22;
    auto cut = [&](size_t length) { return ByteVector(whole.begin(), whole.begin() + length); };
    ZipWriter encrypted;
    ZipEntry secret = StoredEntry("s.txt", Bytes("secret data"));
    secret.password = "pw";
    encrypted.Add(secret);
    struct Row {
        const char* name;
        ByteVector archive;
        const char* password;
        int code;
        bool fileMade;
    };
    const Row rows[] = {
        {"cut in the name", cut(30 + 4), nullptr, 1, false},
        {"cut in the data", cut(zip.spans[0].dataEnd - 2), nullptr, 2, true},
        {"cut in a local header", cut(20), nullptr, 4, false},
        {"cut in a central header", cut(centralStart + 30), nullptr, 6, true},
        {"cut in the end record", cut(endStart + 10), nullptr, 7, true},
        {"cut after the central directory", cut(endStart), nullptr, 9, true},
        {"cut in a signature", cut(endStart + 2), nullptr, 9, true},
        {"empty archive", ByteVector(), nullptr, 9, false},
        {"cut in the encryption header",
         ByteVector(encrypted.out.bytes.begin(), encrypted.out.bytes.begin() + encrypted.spans[0].dataStart - 5),
         "pw", 14, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        extract.password = row.password;
        UseArchive(row.archive);
        EXPECT_EQ(Run(), RunFailed);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{ReadErrorText(row.code)});
        EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
        EXPECT_EQ(extract.outputFile, 0);
        EXPECT_EQ(Exists("D/Setup/first.txt"), row.fileMade);
    }
}

// Windows keeps a path component of up to 255 characters and a path of up
// to 32,767; a name that needs more is refused once read, before anything
// of it is made. Below that any length is written (names were once cut off
// at 200 bytes).
TEST_F(RecordWalkTest, NamesAreRefusedOnlyWhereWindowsCannotHoldThem) {
    const std::string deep = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(255, 'c');
    ZipWriter fine;
    fine.Add(StoredEntry(deep, Bytes("x"))).Add(StoredEntry(std::string(201, 'n'), Bytes("y")));
    UseArchive(fine.Finish());
    EXPECT_EQ(Run(), RunCompleted);
    EXPECT_EQ(Get("D/Setup/" + deep), Bytes("x"));
    EXPECT_TRUE(Exists("D/Setup/" + std::string(201, 'n')));

    // A component of 256.
    ZipWriter local;
    local.Add(StoredEntry("ok/" + std::string(256, 'n'), Bytes("x")));
    UseArchive(local.Finish());
    EXPECT_EQ(Run(), RunFailed);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{nameTooLongText});
    EXPECT_EQ(ArchivePosition(), 30 + 3 + 256);
    EXPECT_FALSE(Exists("D/Setup/ok"));

    // A whole path past 32,767 characters with the destination D:\Setup.
    HostBoxes().clear();
    std::string huge;
    while (huge.size() < 32767 - 8)
        huge += std::string(99, 'h') + "/";
    ZipWriter tooLong;
    tooLong.Add(StoredEntry(huge + "x.txt", Bytes("x")));
    UseArchive(tooLong.Finish());
    EXPECT_EQ(Run(), RunFailed);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{nameTooLongText});
    EXPECT_FALSE(Exists("D/Setup/" + std::string(99, 'h')));
}

TEST_F(RecordWalkTest, FolderEntries) {
    ZipWriter zip;
    ZipEntry docs = StoredEntry("docs/", {});
    ZipEntry emptyStream = StoredEntry("deflated/", {});
    emptyStream.method = 8;
    emptyStream.payload = {0x03, 0x00}; // the two bytes of an empty Deflate stream
    ZipEntry nested = StoredEntry("a\\b\\c\\", {});
    zip.Add(docs).Add(emptyStream).Add(nested).Add(StoredEntry("docs/in.txt", Bytes("in")));
    UseArchive(zip.Finish());
    EXPECT_EQ(Run(), RunCompleted);
    EXPECT_TRUE(HostBoxes().empty());
    EXPECT_EQ(Tree("D/Setup"), (std::vector<std::string>{"a/", "a/b/", "a/b/c/", "deflated/", "docs/", "docs/in.txt"}));
    EXPECT_EQ(extract.filesExtracted, 1u) << "folders are not counted";
    EXPECT_EQ(HostLastStamp().count, 1) << "folders are not stamped";
    EXPECT_EQ(hostFeedback.statusCalls, 1) << "folders show no status";
}

// A folder entry with a non-zero uncompressed size has nothing passed over:
// its data is read as the next signature.
TEST_F(RecordWalkTest, AFolderEntryWithASizeHasNothingPassedOver) {
    ZipWriter zip;
    ZipEntry odd = StoredEntry("odd/", ByteVector(4, 0));
    zip.Add(odd);
    UseArchive(zip.Finish());
    EXPECT_EQ(Run(), RunFailed);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{badHeaderText});
    EXPECT_TRUE(IsFolder("D/Setup/odd"));
}

// A compressed size of 2^31 or more is passed over forward: as one signed
// relative seek it would step back, here onto the entry's own header, and
// the walk would go round for ever.
TEST_F(RecordWalkTest, AHugeCompressedSizeIsPassedOverForward) {
    const uint32_t backToTheHeader = 0u - (30 + 5); // header and the name "loop/"
    ZipEntry folder = StoredEntry("loop/", {});
    folder.compressedSize = backToTheHeader;
    ZipEntry file = StoredEntry("skip.txt", Bytes("data"));
    file.compressedSize = 0u - (30 + 8);
    for (const ZipEntry& entry : {folder, file}) {
        SCOPED_TRACE(entry.name);
        TearDown();
        SetUp();
        mkdir(Host("D/Setup").c_str(), 0777);
        Put("D/Setup/skip.txt", Bytes("old"));
        HostQueueAnswer(AnswerNo); // keep skip.txt: its data is passed over
        ZipWriter zip;
        zip.Add(entry);
        UseArchive(zip.out.bytes);
        EXPECT_EQ(Run(), RunFailed);
        EXPECT_EQ(HostBoxes().back().text, ReadErrorText(9));
    }
}

TEST_F(RecordWalkTest, DataDescriptorsArePassedOverAndTheLocalCrcCounts) {
    ZipWriter good;
    ZipEntry first = StoredEntry("first.txt", Noise(3000));
    first.descriptor = true;
    good.Add(first).Add(StoredEntry("second.txt", Bytes("second")));
    UseArchive(good.Finish());
    EXPECT_EQ(Run(), RunCompleted);
    EXPECT_EQ(Get("D/Setup/first.txt"), first.content);
    EXPECT_EQ(Get("D/Setup/second.txt"), Bytes("second"));

    // The local header's CRC is compared, whatever the descriptor holds.
    ZipWriter bad;
    settings.overwriteAll = 1;
    first.crc = Crc32(first.content) ^ 1;
    bad.Add(first);
    UseArchive(bad.Finish());
    EXPECT_EQ(Run(), RunFailed);
    ASSERT_EQ(HostBoxes().size(), 1u);
    EXPECT_NE(HostBoxes()[0].text.find("Bad CRC"), std::string::npos);
}

TEST_F(RecordWalkTest, MethodsOtherThanStoredAndDeflateAreRefused) {
    ZipWriter withData;
    ZipEntry method6 = StoredEntry("imploded.bin", Bytes("data"));
    method6.method = 6;
    method6.payload = Bytes("junk");
    withData.Add(method6);
    UseArchive(withData.Finish());
    EXPECT_EQ(Run(), RunFailed);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Unsupported compression method"});
    EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
    EXPECT_TRUE(Exists("D/Setup/imploded.bin"));
    EXPECT_TRUE(Get("D/Setup/imploded.bin").empty());
    EXPECT_EQ(extract.outputFile, 0);

    // No compressed bytes: an empty file and no message, whatever the method.
    HostBoxes().clear();
    ZipWriter noData;
    ZipEntry empty = StoredEntry("empty.bin", {});
    empty.method = 6;
    noData.Add(empty);
    UseArchive(noData.Finish());
    EXPECT_EQ(Run(), RunCompleted);
    EXPECT_TRUE(HostBoxes().empty());
    EXPECT_TRUE(Exists("D/Setup/empty.bin"));
    EXPECT_EQ(extract.filesExtracted, 1u);
}

TEST_F(RecordWalkTest, ABadCrcNamesTheFileWithBothValues) {
    ZipWriter zip;
    ZipEntry altered = StoredEntry("bad.txt", Bytes("altered data"));
    altered.crc = 0x0000ABCD; // leading zeros must show
    altered.time = 0x1234;
    zip.Add(altered);
    UseArchive(zip.Finish());
    EXPECT_EQ(Run(), RunFailed);
    char expected[200];
    snprintf(expected, sizeof expected,
             "ZIP damaged: file D:\\Setup\\bad.txt: Bad CRC %08x (should be 0000abcd).  Possible cause: file "
             "transfer error.",
             Crc32(altered.content));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{expected});
    EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
    // The file stays, complete and stamped, and it was counted.
    EXPECT_EQ(Get("D/Setup/bad.txt"), altered.content);
    EXPECT_EQ(HostLastStamp().dosTime, 0x1234);
    EXPECT_EQ(extract.filesExtracted, 1u);
}

TEST_F(RecordWalkTest, EncryptedEntries) {
    ZipEntry secret = StoredEntry("secret.txt", Noise(4000, 3));
    secret.password = "secret";
    ZipEntry withDescriptor = StoredEntry("dir/second.txt", Noise(1500, 4));
    withDescriptor.password = "secret";
    withDescriptor.descriptor = true;
    ZipEntry emptySecret = StoredEntry("empty-secret.txt", {});
    emptySecret.password = "secret";
    ZipWriter zip;
    zip.Add(StoredEntry("plain.txt", Bytes("plain"))).Add(secret).Add(emptySecret).Add(withDescriptor);
    ByteVector archive = zip.Finish();
    struct Row {
        const char* name;
        const char* password;
        const char* message;
    };
    const Row rows[] = {
        {"right password", "secret", nullptr},
        {"no password", nullptr, "No password specified"},
        {"wrong password", "Secret", "Incorrect password specified"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        extract.password = row.password;
        UseArchive(archive);
        EXPECT_EQ(Run(), row.message ? RunFailed : RunCompleted);
        EXPECT_EQ(Get("D/Setup/plain.txt"), Bytes("plain"));
        if (!row.message) {
            EXPECT_TRUE(HostBoxes().empty());
            EXPECT_EQ(Get("D/Setup/secret.txt"), secret.content);
            EXPECT_TRUE(Exists("D/Setup/empty-secret.txt"));
            EXPECT_TRUE(Get("D/Setup/empty-secret.txt").empty());
            EXPECT_EQ(Get("D/Setup/dir/second.txt"), withDescriptor.content);
            EXPECT_EQ(extract.filesExtracted, 4u);
            continue;
        }
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{row.message});
        EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
        EXPECT_FALSE(Exists("D/Setup/secret.txt")) << "the file is not created";
        EXPECT_EQ(extract.filesExtracted, 1u);
    }
}

// An encrypted entry holds at least its 12-byte encryption header. A shorter
// one used to wrap the byte counter, so the next record's bytes were read as
// its header and data, and a matching check byte wrote them into the file.
TEST_F(RecordWalkTest, AnEncryptedEntryShorterThanItsHeaderIsRefusedBeforeReading) {
    for (size_t size : {0, 1, 11}) {
        SCOPED_TRACE(size);
        TearDown();
        SetUp();
        ZipEntry shortEntry = StoredEntry("short.bin", Noise(size, 5));
        shortEntry.moreFlags = 1; // encrypted, yet too short for the header
        ZipWriter zip;
        zip.Add(StoredEntry("plain.txt", Bytes("plain"))).Add(shortEntry).Add(StoredEntry("next.txt", Noise(3000, 6)));
        extract.password = "secret";
        UseArchive(zip.Finish());
        EXPECT_EQ(Run(), RunFailed);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Invalid ZIP header.  Possible cause: file transfer error."});
        EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
        EXPECT_EQ(Tree("D"), (std::vector<std::string>{"SETUP.EXE", "Setup/", "Setup/plain.txt"}));
    }
}

TEST_F(RecordWalkTest, TheOverwriteQuestionDecidesEachEntry) {
    ZipWriter zip;
    zip.Add(StoredEntry("a.txt", Noise(5000, 1))).Add(StoredEntry("b.txt", Bytes("new b")));
    ByteVector archive = zip.Finish();
    struct Row {
        const char* name;
        int answerForA;
        int result;
        ByteVector a, b; // afterwards
        size_t boxes;
    };
    const Row rows[] = {
        {"Yes", AnswerYes, RunCompleted, Noise(5000, 1), Bytes("new b"), 1},
        {"No: passed over, the next entry as usual", AnswerNo, RunCompleted, Bytes("old a"), Bytes("new b"), 1},
        {"Cancel: the run ends, no further message", AnswerCancel, RunCancelled, Bytes("old a"), ByteVector(), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        mkdir(Host("D/Setup").c_str(), 0777);
        Put("D/Setup/a.txt", Bytes("old a"));
        UseArchive(archive);
        HostQueueAnswer(row.answerForA);
        EXPECT_EQ(Run(), row.result);
        EXPECT_EQ(HostBoxes().size(), row.boxes);
        EXPECT_EQ(HostBoxes()[0].text, "File D:\\Setup\\a.txt already exists.  Overwrite file?");
        EXPECT_EQ(Get("D/Setup/a.txt"), row.a);
        EXPECT_EQ(Get("D/Setup/b.txt"), row.b);
        EXPECT_EQ(extract.filesExtracted, row.answerForA == AnswerYes ? 2u : row.answerForA == AnswerNo ? 1u : 0u);
    }
}

// An abort confirmed during the run: RunCancelled, the part written stays (the
// output is written LargeBlockSize at a time, each write followed by a
// poll), the output file is closed.
TEST_F(RecordWalkTest, AConfirmedAbortEndsTheRun) {
    ZipWriter zip;
    ByteVector content = Noise(3 * LargeBlockSize + 1000, 8);
    zip.Add(StoredEntry("big.bin", content)).Add(StoredEntry("after.txt", Bytes("after")));
    UseArchive(zip.Finish());
    hostFeedback.cancelAtPoll = 2;
    EXPECT_EQ(Run(), RunCancelled);
    EXPECT_TRUE(HostBoxes().empty());
    EXPECT_EQ(extract.outputFile, 0);
    EXPECT_EQ(Get("D/Setup/big.bin"), ByteVector(content.begin(), content.begin() + 2 * LargeBlockSize));
    EXPECT_FALSE(Exists("D/Setup/after.txt"));
    EXPECT_EQ(hostFeedback.cursorRunning, 0);
    EXPECT_EQ(settings.runInProgress, 0);
}

// Data cut short: the file keeps the whole 2048-byte blocks before the cut,
// as many as a read and a write of 2048 bytes at a time left, whatever the
// size of the reads and writes.
TEST_F(RecordWalkTest, DataCutShortLeavesTheWholeBlocksBeforeTheCut) {
    for (size_t cut : {100u, 2047u, 2048u, 4100u, 0u + LargeBlockSize + 3000u}) {
        SCOPED_TRACE(cut);
        TearDown();
        SetUp();
        ZipWriter zip;
        ByteVector content = Noise(2 * LargeBlockSize, 9);
        zip.Add(StoredEntry("big.bin", content));
        ByteVector whole = zip.Finish();
        UseArchive(ByteVector(whole.begin(), whole.begin() + zip.spans[0].dataStart + cut));
        EXPECT_EQ(Run(), RunFailed);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{ReadErrorText(2)});
        EXPECT_EQ(Get("D/Setup/big.bin"), ByteVector(content.begin(), content.begin() + cut / 2048 * 2048));
    }
}

TEST_F(RecordWalkTest, BlockEdges) {
    for (size_t size : {0u, 1u, 2047u, 2048u, 2049u, 4096u, LargeBlockSize - 1u, 0u + LargeBlockSize,
                        LargeBlockSize + 1u, 2u * LargeBlockSize + 2048u}) {
        SCOPED_TRACE(size);
        TearDown();
        SetUp();
        ZipWriter zip;
        ByteVector content = Noise(size, static_cast<uint32_t>(size));
        zip.Add(StoredEntry("e.bin", content)).Add(StoredEntry("next.txt", Bytes("n")));
        UseArchive(zip.Finish());
        EXPECT_EQ(Run(), RunCompleted);
        EXPECT_EQ(Get("D/Setup/e.bin"), content);
        EXPECT_EQ(Get("D/Setup/next.txt"), Bytes("n"));
        // Every write is checked and followed by a poll: each full output
        // buffer, and what an entry leaves in it at its end.
        int expectedPolls = static_cast<int>(size / LargeBlockSize + (size % LargeBlockSize ? 1 : 0)) + 1;
        EXPECT_EQ(hostFeedback.pollCalls, expectedPolls);
        EXPECT_EQ(extract.bytesWritten, static_cast<uint32_t>(size / 2048 * 2048)) << "full blocks only";
    }
}

// A run remembers the folders it made or found: a level known to exist is
// not made or tested again, nor is its drive; each file still gets its one
// test for an existing file of its name. A level is made first and tested
// only when it cannot be made, so a new folder costs one call and one that
// is there two. The next run starts knowing nothing.
TEST_F(RecordWalkTest, FoldersKnownInARunAreNotTestedAgain) {
    ZipWriter zip;
    zip.Add(StoredEntry("d/", {}))
        .Add(StoredEntry("d/a.txt", Bytes("a")))
        .Add(StoredEntry("d/e/b.txt", Bytes("b")))
        .Add(StoredEntry("d/c.txt", Bytes("c")))
        .Add(StoredEntry("x/y.txt", Bytes("y")))
        .Add(StoredEntry("d/", {}));
    UseArchive(zip.Finish());
    EXPECT_EQ(Run(), RunCompleted);
    EXPECT_EQ(HostPathQueries(), (std::vector<std::string>{
                                     "drive D:\\", "make D:\\Setup", "make D:\\Setup\\d",
                                     "find D:\\Setup\\d\\a.txt",
                                     "make D:\\Setup\\d\\e", "find D:\\Setup\\d\\e\\b.txt",
                                     "find D:\\Setup\\d\\c.txt",
                                     "make D:\\Setup\\x", "find D:\\Setup\\x\\y.txt",
                                     "make D:\\Setup\\d", "find D:\\Setup\\d"}));
    EXPECT_EQ(Get("D/Setup/d/e/b.txt"), Bytes("b"));
    EXPECT_EQ(Get("D/Setup/x/y.txt"), Bytes("y"));

    // Someone removes a folder between two runs: the next run makes it again.
    std::filesystem::remove_all(Host("D/Setup/x"));
    HostPathQueries().clear();
    settings.overwriteAll = 1;
    EXPECT_EQ(Run(), RunCompleted);
    EXPECT_EQ(HostPathQueries(), (std::vector<std::string>{
                                     "drive D:\\", "make D:\\Setup", "find D:\\Setup",
                                     "make D:\\Setup\\d", "find D:\\Setup\\d",
                                     "make D:\\Setup\\d\\e", "find D:\\Setup\\d\\e",
                                     "make D:\\Setup\\x", "make D:\\Setup\\d", "find D:\\Setup\\d"}));
    EXPECT_EQ(Get("D/Setup/x/y.txt"), Bytes("y"));
    EXPECT_TRUE(HostBoxes().empty());
}

// Headers, names, skips and data of small entries all come out of the
// look-ahead: an archive smaller than one block costs one seek to its start
// and one read, however many entries it holds (a call for each header, name
// and skip would be over 1,500 here). A skip past the look-ahead seeks.
TEST_F(RecordWalkTest, SmallEntriesAreReadInLargeBlocks) {
    ZipWriter zip;
    for (int i = 0; i < 300; i++)
        zip.Add(StoredEntry("f/" + std::to_string(i) + ".txt", Noise(50, static_cast<uint32_t>(i))));
    ZipEntry big = StoredEntry("big.bin", Noise(3 * ReadAheadSize, 7));
    zip.Add(big);
    ByteVector archive = zip.Finish();
    UseArchive(archive);
    HostReadsAndSeeks() = 0;
    EXPECT_EQ(Run(), RunCompleted);
    EXPECT_EQ(Get("D/Setup/f/299.txt"), Noise(50, 299));
    EXPECT_EQ(Get("D/Setup/big.bin"), big.content);
    // One seek, then blocks of ReadAheadSize for the archive (about 4 of
    // them), the last read short.
    EXPECT_LE(HostReadsAndSeeks(), 1 + static_cast<int>(archive.size() / (ReadAheadSize - IoBlockSize)) + 2);
    EXPECT_EQ(HostLargestReadAsked(), static_cast<uint32_t>(ReadAheadSize));

    // The same entries kept (No to every overwrite question): the big
    // entry's data is passed over by a seek instead of being read.
    HostSetFallbackAnswer([](const HostBox&) { return AnswerNo; });
    HostReadsAndSeeks() = 0;
    EXPECT_EQ(Run(), RunCompleted);
    EXPECT_EQ(HostBoxes().size(), 301u);
    EXPECT_LE(HostReadsAndSeeks(), 6);
    EXPECT_EQ(ArchivePosition(), static_cast<int32_t>(archive.size()));
}

// Method 8 goes through the decoder; its result shows in the CRC.
TEST_F(RecordWalkTest, DeflatedEntries) {
    ByteVector content;
    for (int i = 0; i < 400; i++) {
        ByteVector line = Bytes("line " + std::to_string(i % 37) + " of the deflated entry\n");
        content.insert(content.end(), line.begin(), line.end());
    }
    ZipEntry deflated = StoredEntry("deflated.txt", content);
    deflated.method = 8;
    deflated.payload = Deflate(content);
    ZipWriter zip;
    zip.Add(deflated);
    UseArchive(zip.Finish());
    EXPECT_EQ(Run(), RunCompleted);
    EXPECT_TRUE(HostBoxes().empty());
    EXPECT_EQ(Get("D/Setup/deflated.txt"), content);
}

std::string BadCrcText(const std::string& path, uint32_t crc, uint32_t expected) {
    char text[600];
    snprintf(text, sizeof text,
             "ZIP damaged: file %s: Bad CRC %08x (should be %08x).  Possible cause: file transfer error.",
             path.c_str(), crc, expected);
    return text;
}

// A Deflate entry's data ends where its header says, and the next record
// follows it there. A stream that ends with the data, or one byte before
// (the byte its final code may look ahead at), is sound; one that ends
// earlier or needs more than the data holds is damaged: the file stays as
// decoded and the entry's message ends the run, so nothing behind the
// stream's end is ever taken for a record.
TEST_F(RecordWalkTest, ADeflateStreamEndsWithItsEntrysData) {
    ByteVector content;
    for (int i = 0; i < 900; i++) {
        ByteVector line = Bytes("line " + std::to_string(i * 7 % 101) + " of the stream\n");
        content.insert(content.end(), line.begin(), line.end());
    }
    const ByteVector stream = Deflate(content);
    ZipWriter hidden;
    hidden.Add(StoredEntry("hidden.txt", Bytes("behind the stream")));
    auto with = [&stream](const ByteVector& tail) {
        ByteVector payload = stream;
        payload.insert(payload.end(), tail.begin(), tail.end());
        return payload;
    };
    struct Row {
        const char* name;
        ByteVector payload;
        bool sound;
    };
    const Row rows[] = {
        {"ends with the data", stream, true},
        {"one byte left over", with({0x50}), true},
        {"two bytes left over", with({0x50, 0x4B}), false},
        {"a local header behind the stream", with(hidden.out.bytes), false},
        // Past the look-ahead's first read: the input was handed out in
        // whole blocks, and the walk went on at the last one's end.
        {"data long past the stream", with(ByteVector(ReadAheadSize + 5000, 0)), false},
        {"one byte short", ByteVector(stream.begin(), stream.end() - 1), false},
        {"half the stream", ByteVector(stream.begin(), stream.begin() + stream.size() / 2), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        ZipEntry entry = StoredEntry("d.txt", content);
        entry.method = 8;
        entry.payload = row.payload;
        ZipWriter zip;
        zip.Add(entry).Add(StoredEntry("next.txt", Bytes("next")));
        UseArchive(zip.Finish());
        if (row.sound) {
            EXPECT_EQ(Run(), RunCompleted);
            EXPECT_TRUE(HostBoxes().empty());
            EXPECT_EQ(Get("D/Setup/next.txt"), Bytes("next"));
            EXPECT_EQ(extract.filesExtracted, 2u);
            continue;
        }
        EXPECT_EQ(Run(), RunFailed);
        ASSERT_EQ(HostBoxes().size(), 1u);
        EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
        EXPECT_EQ(HostBoxes()[0].text.rfind("ZIP damaged: file D:\\Setup\\d.txt: Bad CRC ", 0), 0u)
            << HostBoxes()[0].text;
        if (row.payload.size() > stream.size()) { // the whole stream was there
            EXPECT_EQ(HostBoxes()[0].text, BadCrcText("D:\\Setup\\d.txt", Crc32(content), Crc32(content)));
        }
        EXPECT_EQ(extract.filesExtracted, 1u);
        EXPECT_FALSE(Exists("D/Setup/next.txt"));
        EXPECT_FALSE(Exists("D/Setup/hidden.txt"));
    }
}

// The archive lists one encrypted Deflate entry, a.txt (31 bytes of text),
// whose 560 KB of data hold a short stream and, behind it, never decrypted,
// a stored local header for evil.txt at every 2048-byte step from the
// data's start. Only a.txt is written; its entry is damaged. (The walk went
// on where the handed-out input ended, on one of those steps, and extracted
// evil.txt.)
TEST_F(RecordWalkTest, AFileHiddenBehindAnEncryptedStreamIsNotExtracted) {
    const ByteVector text = Bytes("Thirty-one bytes of plain text\n");
    ASSERT_EQ(text.size(), 31u);
    ZipEntry a = StoredEntry("a.txt", text);
    a.method = 8;
    a.payload = Deflate(text);
    const size_t streamSize = a.payload.size();
    a.payload.resize(560 * 1024, 0);
    a.password = "secret";
    ZipWriter zip;
    zip.Add(a);
    ByteVector archive = zip.Finish();
    ZipWriter evil;
    evil.Add(StoredEntry("evil.txt", Bytes("not in the central directory")));
    const ByteVector& record = evil.out.bytes;
    const ZipEntrySpan& span = zip.spans[0];
    ASSERT_LT(streamSize, IoBlockSize);
    for (size_t at = span.dataStart + IoBlockSize; at + record.size() <= span.dataEnd; at += IoBlockSize)
        std::copy(record.begin(), record.end(), archive.begin() + static_cast<long>(at));
    for (uint32_t offset : {0u, 700u}) {
        SCOPED_TRACE(offset);
        TearDown();
        SetUp();
        extract.password = "secret";
        UseArchive(archive, offset);
        EXPECT_EQ(Run(), RunFailed);
        EXPECT_EQ(BoxTexts(),
                  std::vector<std::string>{BadCrcText("D:\\Setup\\a.txt", Crc32(text), Crc32(text))});
        EXPECT_EQ(Tree("D/Setup"), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(Get("D/Setup/a.txt"), text);
    }
}

} // namespace
