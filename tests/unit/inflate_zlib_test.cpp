// Differential test: raw Deflate streams made by zlib at every level and
// strategy, with and without flushes, over varied data, must decode to the
// original bytes in memory mode and, through the byte source and the real
// output side, in file mode with the right CRC-32. zlib is a test-only
// dependency used as a black box.
#include "engine/crc32.h"
#include "engine/engine_state.h"
#include "support/inflate_harness.h"
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

typedef std::vector<uint8_t> Data;

// Text from a small vocabulary with a skewed choice: many matches, all
// distances, long literal runs now and then.
Data Text(size_t size, uint32_t seed) {
    static const char* words[] = {"the",    "decoder", "window", "of",   "a",      "stream",   "block",
                                  "and",    "bits",    "table",  "code", "length", "distance", "literal",
                                  "Lumbra", "archive", "\n",     ", ",   ". ",     "extract",  "entry",
                                  "folder", "0x7FFF",  "{",      "}"};
    std::mt19937 random(seed);
    Data out;
    while (out.size() < size) {
        uint32_t r = random() % 1000;
        const char* w = words[(r * r / 40000) % (sizeof words / sizeof *words)];
        for (const char* c = w; *c && out.size() < size; c++)
            out.push_back(static_cast<uint8_t>(*c));
        if (out.size() < size && random() % 3)
            out.push_back(' ');
    }
    return out;
}

// Bytes with no structure: stored blocks at most levels.
Data Noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Data out(size);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(random());
    return out;
}

// Runs of one byte of varied lengths: distance 1 copies, length 258 runs.
Data Runs(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Data out;
    while (out.size() < size) {
        uint8_t value = static_cast<uint8_t>(random() % 4);
        size_t run = 1 + random() % 700;
        for (size_t i = 0; i < run && out.size() < size; i++)
            out.push_back(value);
    }
    return out;
}

// Records with small differences, like tables in a binary: matches at
// fixed strides, short literals, skewed byte values.
Data Records(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Data out;
    uint32_t counter = 0;
    while (out.size() < size) {
        counter += 1 + random() % 3;
        uint8_t record[24] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x20};
        for (int i = 6; i < 24; i++)
            record[i] =
                static_cast<uint8_t>(i < 10 ? counter >> (8 * (i - 6)) : (random() % 8 == 0 ? random() : 0));
        for (uint8_t b : record)
            if (out.size() < size)
                out.push_back(b);
    }
    return out;
}

// A mix whose repeats reach far back: a block of noise repeated 40 KB later
// (beyond the window) and 30 KB later (inside it).
Data FarRepeats(size_t size, uint32_t seed) {
    Data noise = Noise(4000, seed);
    Data out = Text(size, seed);
    for (size_t at : {size_t(1000), size_t(31000), size_t(41000), size_t(71000)})
        for (size_t i = 0; i < noise.size() && at + i < out.size(); i++)
            out[at + i] = noise[i];
    return out;
}

struct Flushing {
    const char* name;
    int flush; // zlib flush mode used every `every` bytes of input
    size_t every;
};

// Compresses with zlib as a raw stream (no header, windowBits negative).
Data Deflate(const Data& input, int level, int strategy, int windowBits, int memLevel,
             const Flushing& flushing) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -windowBits, memLevel, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    Data out(deflateBound(&z, static_cast<uLong>(input.size())) + 64 +
             (flushing.every ? input.size() / flushing.every * 16 : 0));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    size_t offset = 0;
    for (;;) {
        size_t piece = input.size() - offset;
        if (flushing.every && piece > flushing.every)
            piece = flushing.every;
        z.next_in = const_cast<uint8_t*>(input.data() + offset);
        z.avail_in = static_cast<uInt>(piece);
        offset += piece;
        bool last = offset == input.size();
        int result = deflate(&z, last ? Z_FINISH : flushing.flush);
        if (last) {
            if (result != Z_STREAM_END)
                throw std::runtime_error("deflate did not finish");
            break;
        }
        if (result != Z_OK || z.avail_in != 0)
            throw std::runtime_error("deflate");
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Sample {
    std::string name;
    Data data;
};

std::vector<Sample> Samples() {
    std::vector<Sample> samples = {
        {"empty", {}},
        {"one byte", {'x'}},
        {"text 3000", Text(3000, 1)},
        {"text 32768", Text(32768, 2)},
        {"text 100000", Text(100000, 3)},
        {"noise 40000", Noise(40000, 4)},
        {"runs 90000", Runs(90000, 5)},
        {"records 70000", Records(70000, 6)},
        {"far repeats 80000", FarRepeats(80000, 7)},
        {"zeros 70000", Data(70000, 0)},
    };
    return samples;
}

// Every level 0..9 with every strategy, over every sample; full window and
// the largest memLevel.
TEST(InflateDifferential, EveryLevelAndStrategyDecodesToTheInput) {
    struct Strategy {
        const char* name;
        int value;
    };
    const Strategy strategies[] = {{"default", Z_DEFAULT_STRATEGY},
                                   {"filtered", Z_FILTERED},
                                   {"huffman only", Z_HUFFMAN_ONLY},
                                   {"rle", Z_RLE},
                                   {"fixed", Z_FIXED}};
    const Flushing noFlush{"none", Z_NO_FLUSH, 0};
    int streams = 0;
    for (const Sample& sample : Samples()) {
        for (const Strategy& strategy : strategies) {
            for (int level = 0; level <= 9; level++) {
                SCOPED_TRACE(sample.name + ", " + strategy.name + ", level " + std::to_string(level));
                Data stream = Deflate(sample.data, level, strategy.value, 15, 9, noFlush);
                InflateRun run = InflateInMemory(stream, sample.data.size());
                ASSERT_EQ(run.result, 0);
                ASSERT_FALSE(run.leftEarly);
                ASSERT_TRUE(run.output == sample.data) << "output differs";
                streams++;
            }
        }
    }
    EXPECT_EQ(streams, 10 * 5 * 10);
}

// Flushes put empty stored blocks (sync, full), empty fixed blocks
// (partial) and block ends (block) between Huffman blocks, so stored
// headers follow whatever the last look-up left buffered. Smaller windows
// and memLevels change the block shapes.
TEST(InflateDifferential, FlushesAndSmallWindowsDecodeToTheInput) {
    const Flushing flushings[] = {{"sync every 1000", Z_SYNC_FLUSH, 1000},
                                  {"full every 777", Z_FULL_FLUSH, 777},
                                  {"partial every 500", Z_PARTIAL_FLUSH, 500},
                                  {"block every 3000", Z_BLOCK, 3000},
                                  {"sync every 7", Z_SYNC_FLUSH, 7}};
    Data text = Text(20000, 11);
    Data records = Records(20000, 12);
    for (const Flushing& flushing : flushings) {
        for (const Data* data : {&text, &records}) {
            for (int level : {1, 6, 9}) {
                for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
                    SCOPED_TRACE(std::string(flushing.name) + ", level " + std::to_string(level) +
                                 ", strategy " + std::to_string(strategy));
                    Data stream = Deflate(*data, level, strategy, 15, 8, flushing);
                    InflateRun run = InflateInMemory(stream, data->size());
                    ASSERT_EQ(run.result, 0);
                    ASSERT_TRUE(run.output == *data);
                }
            }
        }
    }
    for (int windowBits = 9; windowBits <= 15; windowBits++) {
        for (int memLevel : {1, 5, 9}) {
            SCOPED_TRACE("windowBits " + std::to_string(windowBits) + ", memLevel " +
                         std::to_string(memLevel));
            Data stream = Deflate(text, 9, Z_DEFAULT_STRATEGY, windowBits, memLevel, {"none", Z_NO_FLUSH, 0});
            InflateRun run = InflateInMemory(stream, text.size());
            ASSERT_EQ(run.result, 0);
            ASSERT_TRUE(run.output == text);
        }
    }
}

// File mode: 2048-byte refills from an archive file, the window handed to
// FlushOutput in full blocks (CRC, write), the last partial block by the
// caller. The file and the CRC match zlib's view of the input.
TEST(InflateDifferential, FileModeWritesTheInputWithItsCrc) {
    for (const Sample& sample : Samples()) {
        for (int level : {0, 1, 6, 9}) {
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_RLE}) {
                SCOPED_TRACE(sample.name + ", level " + std::to_string(level) + ", strategy " +
                             std::to_string(strategy));
                Data stream = Deflate(sample.data, level, strategy, 15, 8, {"none", Z_NO_FLUSH, 0});
                InflateRun run = InflateThroughFiles(stream);
                ASSERT_EQ(run.result, 0);
                ASSERT_FALSE(run.leftEarly);
                ASSERT_TRUE(run.output == sample.data) << "file differs";
                uint32_t crc = static_cast<uint32_t>(
                    crc32(0, sample.data.data(), static_cast<uInt>(sample.data.size())));
                ASSERT_EQ(run.crc, crc);
                ASSERT_EQ(run.outCountAfter, static_cast<int32_t>(sample.data.size() % 2048));
            }
        }
    }
}

// A destination one byte too small: the decoder stops at its end with 1
// (AddressSanitizer would report a byte past it), the destination filled.
TEST(InflateDifferential, MemoryModeNeverWritesPastTheDestination) {
    for (const Sample& sample : Samples()) {
        if (sample.data.empty())
            continue;
        for (size_t shortBy : {size_t(1), size_t(2), size_t(2049), sample.data.size()}) {
            if (shortBy > sample.data.size())
                continue;
            SCOPED_TRACE(sample.name + ", short by " + std::to_string(shortBy));
            Data stream = Deflate(sample.data, 6, Z_DEFAULT_STRATEGY, 15, 8, {"none", Z_NO_FLUSH, 0});
            size_t room = sample.data.size() - shortBy;
            InflateRun run = InflateInMemory(stream, room);
            ASSERT_EQ(run.result, 1);
            ASSERT_EQ(run.output.size(), room);
            ASSERT_TRUE(std::equal(run.output.begin(), run.output.end(), sample.data.begin()));
        }
    }
}

// The output side's CRC takes 8 bytes per step: for every length up to 40
// at every alignment, and across calls that split a buffer anywhere, it
// gives zlib's CRC-32.
TEST(InflateDifferential, CrcUpdateAgreesWithZlib) {
    PrepareEngineBuffers(); // builds the CRC tables
    Data noise = Noise(4096, 21);
    for (size_t offset = 0; offset < 8; offset++) {
        for (size_t length = 0; length <= 40; length++) {
            extract.crcRegister = 0xFFFFFFFFu;
            CrcUpdate(noise.data() + offset, static_cast<uint32_t>(length));
            ASSERT_EQ(~extract.crcRegister, crc32(0, noise.data() + offset, static_cast<uInt>(length)))
                << "offset " << offset << ", length " << length;
        }
    }
    for (size_t split = 0; split <= 100; split += 7) {
        extract.crcRegister = 0xFFFFFFFFu;
        CrcUpdate(noise.data(), static_cast<uint32_t>(split));
        CrcUpdate(noise.data() + split, static_cast<uint32_t>(noise.size() - split));
        ASSERT_EQ(~extract.crcRegister, crc32(0, noise.data(), static_cast<uInt>(noise.size())))
            << "split " << split;
    }
}

} // namespace
