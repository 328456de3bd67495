// The exact times of a local extra field: the NTFS field's three FILETIMEs
// first, else the extended-time field's modification time, else none (the
// DOS time is used). Fields that run past the end or are too short for what
// they say are passed over. Fixtures are built field by field.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/exact_time.h"
#include "engine/results.h"
#include "support/engine_fixture.h"
#include "support/zip_writer.h"

namespace {

const uint64_t unixEpoch = 116444736000000000ull; // 1970-01-01 as FILETIME

// An extended-time field (0x5455) with flags and the times it carries.
ByteVector ExtendedTime(uint8_t flags, std::initializer_list<uint32_t> times, int cut = 0) {
    ByteBuilder b;
    b.U16(0x5455).U16(static_cast<uint16_t>(1 + 4 * times.size() - cut)).U8(flags);
    for (uint32_t t : times)
        b.U32(t);
    b.bytes.resize(b.bytes.size() - cut);
    return b.bytes;
}

// An NTFS field (0x000A): 4 reserved bytes, then attribute `tag` of
// `tagSize` bytes holding modification, access and creation times.
ByteVector Ntfs(uint64_t written, uint64_t accessed, uint64_t created, uint16_t tag = 1, uint16_t tagSize = 24,
                const ByteVector& before = {}) {
    ByteBuilder body;
    body.U32(0).Raw(before).U16(tag).U16(tagSize);
    for (uint64_t t : {written, accessed, created})
        body.U32(static_cast<uint32_t>(t)).U32(static_cast<uint32_t>(t >> 32));
    ByteBuilder b;
    b.U16(0x000A).U16(static_cast<uint16_t>(body.Size())).Raw(body.bytes);
    return b.bytes;
}

ByteVector Join(std::initializer_list<ByteVector> parts) {
    ByteVector all;
    for (const ByteVector& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

uint64_t FromUnix(int64_t seconds) {
    return unixEpoch + static_cast<uint64_t>(seconds * 10000000);
}

TEST(ExactTimeTest, TakesTheFinestTimeTheFieldHolds) {
    const uint64_t w = 0x01D9A1B2C3D4E5F7ull, a = w + 1, c = w - 12345;
    const ByteVector other = {0x01, 0x00, 0x04, 0x00, 1, 2, 3, 4}; // a ZIP64-like field of 4 bytes
    struct Row {
        const char* name;
        ByteVector extra;
        bool found;
        uint64_t written, accessed, created;
    };
    const Row rows[] = {
        {"none", {}, false, 0, 0, 0},
        {"another field only", other, false, 0, 0, 0},
        {"NTFS", Ntfs(w, a, c), true, w, a, c},
        {"NTFS after another field", Join({other, Ntfs(w, a, c)}), true, w, a, c},
        {"NTFS beats an earlier extended time", Join({ExtendedTime(1, {1234567891}), Ntfs(w, a, c)}), true, w, a, c},
        {"NTFS beats a later extended time", Join({Ntfs(w, a, c), ExtendedTime(1, {1234567891})}), true, w, a, c},
        {"NTFS with an attribute before tag 1", Ntfs(w, a, c, 1, 24, {0x02, 0x00, 0x02, 0x00, 9, 9}), true, w, a, c},
        {"extended time, odd second", ExtendedTime(1, {1234567891}), true, FromUnix(1234567891),
         FromUnix(1234567891), FromUnix(1234567891)},
        {"extended time with access and creation too", ExtendedTime(7, {1000000001, 5, 6}), true,
         FromUnix(1000000001), FromUnix(1000000001), FromUnix(1000000001)},
        {"extended time before 1970 (signed)", ExtendedTime(1, {0xFFFFFFFFu}), true, FromUnix(-1), FromUnix(-1),
         FromUnix(-1)},
        {"extended time 2038-01-19", ExtendedTime(1, {0x7FFFFFFFu}), true, FromUnix(0x7FFFFFFF),
         FromUnix(0x7FFFFFFF), FromUnix(0x7FFFFFFF)},
        {"extended time without its modification flag", ExtendedTime(2, {5}), false, 0, 0, 0},
        {"extended time cut short", ExtendedTime(1, {1234567891}, 1), false, 0, 0, 0},
        {"NTFS attribute 2 only", Ntfs(w, a, c, 2), false, 0, 0, 0},
        {"NTFS attribute 1 of the wrong size", Ntfs(w, a, c, 1, 16), false, 0, 0, 0},
        {"NTFS malformed, extended time used", Join({Ntfs(w, a, c, 1, 16), ExtendedTime(1, {77})}), true,
         FromUnix(77), FromUnix(77), FromUnix(77)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileTimes times = {};
        bool found = FindExactTimes(row.extra.data(), static_cast<uint32_t>(row.extra.size()), &times);
        EXPECT_EQ(found, row.found);
        if (found) {
            EXPECT_EQ(times.written, row.written);
            EXPECT_EQ(times.accessed, row.accessed);
            EXPECT_EQ(times.created, row.created);
        }
    }
}

// Every length of a field cut short, and a field whose size runs past the
// extra field's end: nothing is read beyond the given bytes (ASan watches
// the copy, which holds exactly those bytes), and nothing is taken.
TEST(ExactTimeTest, AFieldCutShortIsPassedOver) {
    const ByteVector whole = Join({ExtendedTime(1, {1234567891}), Ntfs(1, 2, 3)});
    for (size_t cut = 0; cut < whole.size(); cut++) {
        SCOPED_TRACE(cut);
        ByteVector part(whole.begin(), whole.begin() + static_cast<long>(cut));
        FileTimes times = {};
        bool found = FindExactTimes(part.data(), static_cast<uint32_t>(part.size()), &times);
        // The extended-time field is whole from its 9th byte on; the NTFS field only at the very end.
        EXPECT_EQ(found, cut >= 9);
        if (found) {
            EXPECT_EQ(times.written, FromUnix(1234567891));
        }
    }
    // A size that claims more than there is hides the valid field after it.
    ByteVector lying = {0x55, 0x54, 0xFF, 0x00, 1};
    ByteVector extra = Join({lying, ExtendedTime(1, {5})});
    FileTimes times = {};
    EXPECT_FALSE(FindExactTimes(extra.data(), static_cast<uint32_t>(extra.size()), &times));
}

// A file's times come from its extra field, exactly, whatever the DOS time
// says; without a field the DOS time is stamped as before.
TEST_F(EngineTest, ExactTimesFromTheExtraFieldAreStamped) {
    ZipEntry extended = StoredEntry("odd-second.txt", Bytes("a"));
    ByteBuilder field;
    field.U16(0x5455).U16(5).U8(1).U32(1234567891); // 2009-02-13 23:31:31 UTC
    extended.extra = field.bytes;
    ZipEntry ntfs = StoredEntry("before-1980.txt", Bytes("b"));
    ByteBuilder ntfsField;
    // 1960-01-01 00:00:00.1234567 UTC: before 1980 and 1970, to the 100 ns step.
    const uint64_t written = static_cast<uint64_t>(116444736000000000ll - 315619200ll * 10000000 + 1234567);
    ntfsField.U16(0x000A).U16(32).U32(0).U16(1).U16(24);
    for (uint64_t t : {written, written + 10, written + 20})
        ntfsField.U32(static_cast<uint32_t>(t)).U32(static_cast<uint32_t>(t >> 32));
    ntfs.extra = ntfsField.bytes;

    ZipWriter zip;
    zip.Add(extended);
    UseArchive(zip.Finish());
    EXPECT_EQ(Run(), RunCompleted);
    EXPECT_EQ(HostLastStamp().exactCount, 1);
    EXPECT_EQ(HostLastStamp().count, 0) << "no DOS time where the field has the time";
    EXPECT_EQ(HostLastStamp().exact.written, 116444736000000000ull + 12345678910000000ull);
    struct stat info;
    ASSERT_EQ(stat(Host("D/Setup/odd-second.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1234567891);

    ZipWriter second;
    second.Add(ntfs).Add(StoredEntry("dos.txt", Bytes("c")));
    UseArchive(second.Finish());
    EXPECT_EQ(Run(), RunCompleted);
    ASSERT_EQ(stat(Host("D/Setup/before-1980.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, -315619200);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123456700);
    EXPECT_EQ(HostLastStamp().exactCount, 2);
    EXPECT_EQ(HostLastStamp().count, 1) << "the entry without a field gets its DOS time";
}

} // namespace
