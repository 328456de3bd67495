// The spanner's cut rules, and the sets it writes: each one extracted through
// the engine with the disks swapped at its prompts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "engine/engine_state.h"
#include "engine/record_walk.h"
#include "span_plan.h"
#include "common/sfx_record.h"
#include "engine/run_settings.h"
#include "support/engine_fixture.h"

namespace {

// The fixture's ZIP covers the layouts a cut must respect: a stored 6000-byte entry, a 3-byte one
// followed by a data descriptor, and a 4500-byte encrypted one; extract.password lets the engine
// decrypt c.
class SpannerTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        zip = ZipWriter();
        a = StoredEntry("a.bin", Noise(6000, 1));
        b = StoredEntry("dir/b.txt", Bytes("bee"));
        b.descriptor = true;
        c = StoredEntry("c.bin", Noise(4500, 3));
        c.password = "pw";
        zip.Add(a).Add(b).Add(c);
        plain = zip.Finish();
        extract.password = "pw";
        std::string error;
        // The layout is read once here and used by every test; its archive is the plain ZIP with
        // the 4-byte marker in front, which is why offsets pass through At.
        ASSERT_TRUE(ReadLayout(plain, layout, error)) << error;
    }

    // Runs the tool; its output lines.
    std::string Spanner(const std::string& arguments) {
        // in.zip is written again on each run, so the tool always reads the fixture's current
        // archive.
        Put("in.zip", plain);
        std::string command = std::string(SPANNER_PATH) + " " + Host("in.zip") + " " + Host("set") + " " +
                              arguments + " > " + Host("out.txt") + " 2>&1";
        // Output and errors both land in out.txt; the result joins the exit status and that text,
        // as "0:disk 1: ..." or "1:lumbra-spanner: ...", so callers check its first two
        // characters.
        int status = system(command.c_str());
        ByteVector out = Get("out.txt");
        return std::to_string(WEXITSTATUS(status)) + ":" + std::string(out.begin(), out.end());
    }

    // Offsets in the spanned archive: the writer's plus the marker's 4.
    size_t At(size_t plainOffset) const { return plainOffset + 4; }

    ZipWriter zip;
    ZipEntry a, b, c;
    ByteVector plain;
    SpanLayout layout;
};

TEST_F(SpannerTest, CutRules) {
    const ZipEntrySpan& sa = zip.spans[0];
    const ZipEntrySpan& sb = zip.spans[1];
    const ZipEntrySpan& sc = zip.spans[2];
    struct Row {
        const char* name;
        size_t offset;
        bool any, midBlock, blockBoundary, afterEntry;
    };
    // Each row gives the expected answer for the four kinds. A point inside entry data is
    // mid-block unless it lies a multiple of 2048 past the data's start, and the end of an entry's
    // data counts as after-entry only when no descriptor follows it.
    const Row rows[] = {
        {"after the marker", 4, true, false, false, false},
        {"inside a local header", At(sa.header) + 10, false, false, false, false},
        {"inside a name", At(sa.header) + 31, false, false, false, false},
        {"first data byte's start", At(sa.dataStart), false, false, false, false},
        {"one byte into data", At(sa.dataStart) + 1, true, true, false, false},
        {"on a block boundary", At(sa.dataStart) + 2048, true, false, true, false},
        {"end of data without descriptor", At(sa.dataEnd), true, false, false, true},
        {"end of data before a descriptor", At(sb.dataEnd), false, false, false, false},
        {"inside a descriptor", At(sb.dataEnd) + 8, false, false, false, false},
        {"after a descriptor", At(sb.end), true, false, false, true},
        {"inside an encryption header", At(sc.dataStart) - 6, false, false, false, false},
        {"block boundary of encrypted data", At(sc.dataStart) + 2048, true, false, true, false},
        {"central directory start", At(sc.end), true, false, false, true},
        {"inside a central header", At(sc.end) + 20, false, false, false, false},
        {"the archive's end", layout.archive.size(), false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CutAllowed(layout, row.offset, CutKind::Any), row.any);
        EXPECT_EQ(CutAllowed(layout, row.offset, CutKind::MidBlock), row.midBlock);
        EXPECT_EQ(CutAllowed(layout, row.offset, CutKind::BlockBoundary), row.blockBoundary);
        EXPECT_EQ(CutAllowed(layout, row.offset, CutKind::AfterEntry), row.afterEntry);
    }
}

TEST_F(SpannerTest, PlansTakeTheLastCutOfTheirKind) {
    std::vector<size_t> cuts;
    std::string error;
    // With d as a's data start in the spanned archive, 5000-byte disks hold the boundaries d+2048
    // and d+4096 but not d+6144, so the plan takes the last of them, d+4096.
    ASSERT_TRUE(PlanCuts(layout, 5000, {CutKind::BlockBoundary}, cuts, error)) << error;
    ASSERT_FALSE(cuts.empty());
    EXPECT_EQ(cuts[0], At(zip.spans[0].dataStart) + 4096);
    ASSERT_TRUE(PlanCuts(layout, 7000, {CutKind::AfterEntry}, cuts, error)) << error;
    // Within 7000 bytes the last entry end is after b's descriptor; c ends further on.
    EXPECT_EQ(cuts, std::vector<size_t>{At(zip.spans[1].end)}) << "after b and its descriptor";
    // Kinds for the successive disks, the last one repeating.
    ASSERT_TRUE(PlanCuts(layout, 3000, {CutKind::MidBlock, CutKind::BlockBoundary, CutKind::Any}, cuts, error))
        << error;
    ASSERT_GE(cuts.size(), 3u);
    // A mid-block cut may fall exactly at the disk size, since 3000 lies inside a's data and off
    // its block boundaries. Disk 2 may then reach 3000 + 3000 = 6000, and its last block boundary
    // within that is d+4096 again.
    EXPECT_EQ(cuts[0], 3000u);
    EXPECT_EQ(cuts[1], At(zip.spans[0].dataStart) + 4096);
    // a's data alone runs past 5000 bytes, so disk 1 has no entry end to stop at, and the error
    // names the disk, the kind and the size.
    EXPECT_FALSE(PlanCuts(layout, 5000, {CutKind::AfterEntry}, cuts, error));
    EXPECT_NE(error.find("disk 1 has no after-entry cut within 5000 bytes"), std::string::npos) << error;
}

TEST_F(SpannerTest, TheFirstDiskMayHoldLessThanTheOthers) {
    // The builder's sets: disk 1 gives room to the self-extractor.
    std::vector<size_t> cuts;
    std::string error;
    // The extra argument sizes disk 1 apart from the rest: its cut at 1000, then 1000 + 5000 =
    // 6000, both inside a's data where any cut is allowed.
    ASSERT_TRUE(PlanCuts(layout, 1000, 5000, {CutKind::Any}, cuts, error)) << error;
    ASSERT_GE(cuts.size(), 2u);
    EXPECT_EQ(cuts[0], 1000u);
    EXPECT_EQ(cuts[1], 6000u);
    // Too little room for the first local header and its name: no cut.
    EXPECT_FALSE(PlanCuts(layout, 3, 5000, {CutKind::Any}, cuts, error));
    EXPECT_NE(error.find("disk 1 has no place to end within 3 bytes"), std::string::npos) << error;
}

TEST_F(SpannerTest, ArchivesTheWalkCannotReadAreRefused) {
    SpanLayout refused;
    std::string error;
    EXPECT_FALSE(ReadLayout(Bytes("not a zip at all"), refused, error));
    // The first 40 bytes of the ZIP, without the rest of the entries or the end record.
    ByteVector cut(plain.begin(), plain.begin() + 40);
    EXPECT_FALSE(ReadLayout(cut, refused, error));
    // The tool must refuse 17 as a disk end and exit with status 1.
    EXPECT_EQ(Spanner("--cut-at 17").substr(0, 2), "1:");
}

// Every set the tool writes extracts whole, in both forms, with one prompt
// per disk change.
TEST_F(SpannerTest, SetsItWritesExtractWhole) {
    struct Row {
        const char* arguments;
        const char* firstCut; // as the tool reports it
    };
    // Each disk size makes the first disk end with the named kind; the last row fits the whole
    // archive on one disk, reported as "end", with no disk change.
    const Row rows[] = {
        {"--disk-size 3000 --cut mid-block,any", "mid-block"},
        {"--disk-size 4200 --cut block-boundary,any", "block-boundary"},
        {"--disk-size 7000 --cut after-entry,any", "after-entry"},
        {"--disk-size 1000000", "end"},
    };
    for (const Row& row : rows) {
        for (bool exe : {false, true}) {
            SCOPED_TRACE(std::string(row.arguments) + (exe ? " --form exe" : " --form zip"));
            // Starts each run from a fresh fixture, so no files or engine state carry over from
            // the previous run.
            TearDown();
            SetUp();
            std::string out =
                Spanner(std::string(row.arguments) + (exe ? " --form exe --stub-bytes 512" : " --stub-bytes 512"));
            ASSERT_EQ(out.substr(0, 2), "0:") << out;
            EXPECT_NE(out.find(std::string("disk 1: archive bytes 0-")), std::string::npos) << out;
            size_t firstLine = out.find('\n');
            EXPECT_NE(out.substr(0, firstLine).find(row.firstCut), std::string::npos) << out;
            size_t disks = 0;
            // Counts the disks by looking for "disk 1:", "disk 2:", ... until one is missing.
            while (out.find("disk " + std::to_string(disks + 1) + ":") != std::string::npos)
                disks++;
            EXPECT_EQ(Get("set/disk1/.windows-label"), Bytes("PKBACK# 001"));
            EXPECT_TRUE(Exists("set/disk1/SETUP.EXE"));
            EXPECT_EQ(Exists("set/disk1/SETUP.ZIP"), !exe);
            UseDiskSet("set", exe, 512);
            SwapDisksOnRequest("set");
            EXPECT_EQ(Run(), RunCompleted);
            // One prompt per disk change: a three-disk set shows two boxes and leaves the engine
            // on disk 3.
            EXPECT_EQ(HostBoxes().size(), disks - 1);
            EXPECT_EQ(extract.currentDisk, disks);
            EXPECT_EQ(Get("D/Setup/a.bin"), a.content);
            EXPECT_EQ(Get("D/Setup/dir/b.txt"), b.content);
            EXPECT_EQ(Get("D/Setup/c.bin"), c.content);
        }
    }
}

// With a self-extractor from the builder: the exe form keeps its bytes up
// to archiveOffset, so its last section must end within disk 1's file (a
// loader refuses an image that runs past its end); the zip form copies it
// whole. Both sets extract through the engine at the record's offset.
TEST_F(SpannerTest, SelfExtractorsFromTheBuilder) {
    std::string here = __FILE__; // .../tools/spanner/spanner_test.cpp
    // The repository root is taken as everything before /tools/spanner/ in this source's path; the
    // test is skipped where no executable builder sits under it.
    std::string builder = here.substr(0, here.rfind("/tools/spanner/")) + "/dist/lumbra-sfx";
    if (access(builder.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no builder at " << builder;
    ByteBuilder empty; // a ZIP of nothing but its end record
    // A 22-byte ZIP end of central directory record: its signature, then 18 zero bytes for an
    // archive with no entries.
    empty.Text("PK").U8(5).U8(6).Fill(18, 0);
    Put("empty.zip", empty.bytes);
    Put("whole.zip", plain);
    // Passed as totalUncompressed, so the stubs made from the empty ZIP still carry the real
    // archive's total.
    std::string total = std::to_string(a.content.size() + b.content.size() + c.content.size());
    auto make = [&](const std::string& zipName, const std::string& out, const char* flags) {
        std::string command = builder + " make " + Host(zipName) + " " + Host(out) + " --flags-extra " + flags +
                              " --set totalUncompressed=" + total + " > /dev/null 2>&1";
        return system(command.c_str());
    };
    // 0x9000 for the exe form and 0x1000 for the zip form, the flags the tool checks and warns
    // about.
    ASSERT_EQ(make("empty.zip", "small-exe.exe", "0x9000"), 0);
    ASSERT_EQ(make("empty.zip", "small-zip.exe", "0x1000"), 0);
    ASSERT_EQ(make("whole.zip", "whole.exe", "0x9000"), 0);

    // whole.exe carries the whole archive inside its image, so its last section ends beyond disk
    // 1's part and the tool exits with status 1.
    std::string refused = Spanner("--form exe --sfx " + Host("whole.exe") + " --disk-size 3000");
    EXPECT_EQ(refused.substr(0, 2), "1:") << refused;
    EXPECT_NE(refused.find("beyond the end of disk 1's part"), std::string::npos) << refused;

    for (bool exe : {false, true}) {
        SCOPED_TRACE(exe ? "exe form" : "zip form");
        // Removes the previous form's disks, since no TearDown or SetUp runs between the two
        // passes.
        system(("rm -rf " + Host("set")).c_str());
        std::string sfx = Host(exe ? "small-exe.exe" : "small-zip.exe");
        std::string out = Spanner(std::string(exe ? "--form exe " : "") + "--sfx " + sfx + " --disk-size 3000");
        ASSERT_EQ(out.substr(0, 2), "0:") << out;
        ByteVector image = Get(exe ? "small-exe.exe" : "small-zip.exe");
        // The record's archiveOffset, found by its marker.
        const char marker[] = SFX_RECORD_MARKER;
        auto at = std::search(image.begin(), image.end(), marker, marker + 8);
        ASSERT_NE(at, image.end());
        SfxParamRecord record;
        memcpy(&record, &*at, sizeof record);
        ByteVector disk1 = Get(exe ? "set/disk1/SETUP.EXE" : "set/disk1/SETUP.ZIP");
        if (exe) {
            // The exe form's disk 1 starts with the stub's bytes up to archiveOffset, followed by
            // the first part.
            EXPECT_TRUE(std::equal(image.begin(), image.begin() + record.archiveOffset, disk1.begin()));
        } else {
            EXPECT_EQ(Get("set/disk1/SETUP.EXE"), image);
        }
        // Tells the engine where the archive starts in disk 1's file: at archiveOffset behind the
        // stub in the exe form, at 0 in the zip form's separate ZIP.
        UseDiskSet("set", exe, exe ? record.archiveOffset : 0);
        SwapDisksOnRequest("set");
        // The second pass extracts into the same D/Setup as the first, since the fixture is not
        // reset between the passes.
        settings.overwriteAll = 1;
        EXPECT_EQ(Run(), RunCompleted);
        EXPECT_EQ(Get("D/Setup/a.bin"), a.content);
        EXPECT_EQ(Get("D/Setup/c.bin"), c.content);
    }
}

} // namespace
