// The Deflate decoder over hand-built streams: every result it can give,
// the block kinds and their limits, the window's edges, the sink's pieces,
// the destination's end in memory mode, and input that runs out. Each
// stream is written field by field with the bit writer; the expected output
// is built beside it with the same literals and copies.
#include "engine/engine_state.h"
#include "engine/inflate.h"
#include "support/bit_writer.h"
#include "support/inflate_harness.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Data;

Data Str(const std::string& text) {
    return Data(text.begin(), text.end());
}

// Bytes 0..n-1 of a fixed pattern that repeats only every 251 bytes.
Data Pattern(size_t n, uint32_t seed = 1) {
    Data out(n);
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<uint8_t>((i * 7 + seed * 13) % 251);
    return out;
}

// A stream under construction and the output it must decode to.
struct Stream {
    BitWriter w;
    Data expected;

    // A stored block: BFINAL, BTYPE 0, padding to the byte, LEN, NLEN, data.
    Stream& Stored(bool final, const Data& data) {
        w.Bits(final, 1).Bits(0, 2).Align();
        w.Bits(static_cast<uint32_t>(data.size()), 16);           // LEN
        w.Bits(~static_cast<uint32_t>(data.size()) & 0xFFFF, 16); // NLEN
        w.Raw(data);
        expected.insert(expected.end(), data.begin(), data.end());
        return *this;
    }
    // The header of a block with the fixed codes: BFINAL, BTYPE 1.
    Stream& Fixed(bool final) {
        w.Bits(final, 1).Bits(1, 2);
        return *this;
    }
    // Fixed-code literals.
    Stream& Literals(const Data& bytes) {
        for (uint8_t b : bytes) {
            FixedLiteral(w, b);
            expected.push_back(b);
        }
        return *this;
    }
    // A fixed-code copy; the expected output copies the same way, byte by
    // byte from `distance` back.
    Stream& Match(int length, int distance) {
        FixedMatch(w, length, distance);
        if (static_cast<size_t>(distance) > expected.size())
            return *this; // before the stream's start: a row expecting failure
        for (int i = 0; i < length; i++)
            expected.push_back(expected[expected.size() - distance]);
        return *this;
    }
    Stream& EndOfBlock() {
        FixedLiteral(w, 256);
        return *this;
    }
    Data Bytes() const { return w.Finish(); }
};

// The literal/length code of the dynamic blocks below: 'a' 1 bit, end of
// block 2 bits, length symbol 257 (length 3) 2 bits: complete.
std::vector<int> SmallLitLengths(int litCount) {
    std::vector<int> lengths(litCount, 0);
    lengths['a'] = 1;
    lengths[256] = 2;
    lengths[257] = 2;
    return lengths;
}

// A dynamic block: header with the all-symbols code-length code and the
// lengths sent one by one, then nothing else (the caller writes the data).
void Dynamic(BitWriter& w, bool final, const std::vector<int>& litLengths,
             const std::vector<int>& distLengths) {
    std::vector<int> all(litLengths);
    all.insert(all.end(), distLengths.begin(), distLengths.end());
    DynamicHeader(w, final, static_cast<int>(litLengths.size()), static_cast<int>(distLengths.size()),
                  AllSymbolsCodeLengthCode(), 19, PlainLengths(all));
}

struct Row {
    std::string name;
    Data stream;
    int result;
    Data output; // checked when result is 0
};

void CheckRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InflateRun memory = InflateInMemory(row.stream, row.output.size() + 100000);
        EXPECT_FALSE(memory.leftEarly);
        EXPECT_EQ(memory.result, row.result) << "memory mode";
        InflateRun file = InflateThroughFiles(row.stream);
        EXPECT_FALSE(file.leftEarly);
        EXPECT_EQ(file.result, row.result) << "file mode";
        if (row.result == 0) {
            EXPECT_TRUE(memory.output == row.output) << "memory mode output";
            EXPECT_TRUE(file.output == row.output) << "file mode output";
        }
    }
}

// Stored blocks, the block header, and the limits of a dynamic header.
TEST(Inflate, BlockHeadersAndStoredBlocks) {
    std::vector<Row> rows;
    {
        Stream s;
        s.Stored(false, {}).Fixed(true).Literals(Str("A")).EndOfBlock();
        rows.push_back({"stored block of LEN 0, then a fixed block", s.Bytes(), 0, s.expected});
    }
    {
        Stream s;
        s.Stored(false, Str("one ")).Stored(false, {}).Stored(true, Str("two"));
        rows.push_back({"stored blocks in a row", s.Bytes(), 0, s.expected});
    }
    {
        BitWriter w;
        w.Bits(1, 1).Bits(0, 2).Align();     // BFINAL 1, BTYPE 0
        w.Bits(5, 16);                       // LEN 5
        w.Bits((~5u & 0xFFFF) ^ 0x0100, 16); // NLEN with one bit wrong
        w.Raw(Str("hello"));
        rows.push_back({"LEN and NLEN not complements", w.Finish(), 1, {}});
    }
    {
        BitWriter w;
        w.Bits(1, 1).Bits(3, 2).Bits(0, 13); // BFINAL 1, BTYPE 3 (reserved)
        rows.push_back({"block type 3", w.Finish(), 2, {}});
    }
    {
        Stream s;
        s.Stored(false, Str("x"));
        s.w.Bits(0, 1).Bits(3, 2).Bits(0, 13); // BFINAL 0, BTYPE 3
        rows.push_back({"block type 3 after a sound block", s.Bytes(), 2, {}});
    }
    // HLIT 30 and 31 declare 287 and 288 codes, HDIST 30 and 31 declare 31
    // and 32: refused before any code length is read.
    for (int litCount : {287, 288}) {
        BitWriter w;
        w.Bits(1, 1).Bits(2, 2);   // BFINAL 1, BTYPE 2
        w.Bits(litCount - 257, 5); // HLIT
        w.Bits(29, 5).Bits(15, 4); // HDIST 30 codes, HCLEN 19
        w.Bits(0, 32);
        rows.push_back({std::to_string(litCount) + " literal/length codes", w.Finish(), 1, {}});
    }
    for (int distCount : {31, 32}) {
        BitWriter w;
        w.Bits(1, 1).Bits(2, 2);   // BFINAL 1, BTYPE 2
        w.Bits(29, 5);             // HLIT 286 codes
        w.Bits(distCount - 1, 5);  // HDIST
        w.Bits(15, 4).Bits(0, 32); // HCLEN 19
        rows.push_back({std::to_string(distCount) + " distance codes", w.Finish(), 1, {}});
    }
    {
        // 286 and 30 are the largest counts accepted: literal and length
        // symbols 7 to 9 bits wide as in the fixed code, 30 distances of
        // 5 bits but two of 4 (complete: 28/32 + 2/16).
        std::vector<int> lit(286);
        for (int s = 0; s < 286; s++)
            lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        // Without 286 and 287 the space is 2/256 short: 284 and 285 get
        // 7 bits instead of 8, which fills it exactly.
        lit[284] = lit[285] = 7;
        std::vector<int> dist(30, 5);
        dist[0] = dist[1] = 4;
        BitWriter w;
        Dynamic(w, true, lit, dist);
        std::vector<uint32_t> litCodes = CanonicalCodes(lit), distCodes = CanonicalCodes(dist);
        w.Code(litCodes['Z'], lit['Z']);
        w.Code(litCodes[285], lit[285]); // length 258
        w.Code(distCodes[0], dist[0]);   // distance 1
        w.Code(litCodes[256], lit[256]); // end of block
        rows.push_back({"286 literal/length and 30 distance codes", w.Finish(), 0, Data(259, 'Z')});
    }
    CheckRows(rows);
}

// Dynamic blocks: incomplete and over-subscribed sets, the single one-bit
// distance code, repeats at the edges of the length list.
TEST(Inflate, DynamicBlockCodeSets) {
    std::vector<Row> rows;
    const std::vector<int> oneDistance = {1};
    {
        // 'a', then length 3 at distance 1 (distance code "0"), end.
        BitWriter w;
        Dynamic(w, true, SmallLitLengths(257 + 1), oneDistance);
        w.Code(0, 1); // 'a'
        w.Code(3, 2); // symbol 257: length 3
        w.Code(0, 1); // distance symbol 0: distance 1
        w.Code(2, 2); // end of block
        rows.push_back({"single distance code of length 1", w.Finish(), 0, Str("aaaa")});
    }
    {
        BitWriter w;
        Dynamic(w, true, SmallLitLengths(257 + 1), oneDistance);
        w.Code(0, 1); // 'a'
        w.Code(3, 2); // symbol 257: length 3
        w.Code(1, 1); // the distance code no symbol has
        w.Code(2, 2);
        rows.push_back({"the other one-bit distance code", w.Finish(), 1, {}});
    }
    {
        std::vector<int> lit(257, 0);
        lit['a'] = 1;
        lit[256] = 2; // 1/2 + 1/4: a quarter of the space unused
        BitWriter w;
        Dynamic(w, true, lit, oneDistance);
        w.Code(0, 1).Code(2, 2);
        rows.push_back({"incomplete literal/length code", w.Finish(), 1, {}});
    }
    {
        BitWriter w;
        Dynamic(w, true, SmallLitLengths(258), {2});
        w.Code(0, 1).Code(2, 2);
        rows.push_back({"single distance code of length 2", w.Finish(), 1, {}});
    }
    {
        BitWriter w;
        Dynamic(w, true, SmallLitLengths(258), {1, 2, 0});
        w.Code(0, 1).Code(2, 2);
        rows.push_back({"incomplete distance code", w.Finish(), 1, {}});
    }
    {
        // Code-length code: only symbols 1 and 2, two bits each: half unused.
        std::vector<int> cl(19, 0);
        cl[1] = cl[2] = 2;
        BitWriter w;
        DynamicHeader(w, true, 257, 1, cl, 19, {{1}, {2}});
        w.Bits(0, 32);
        rows.push_back({"incomplete code-length code", w.Finish(), 1, {}});
    }
    {
        std::vector<int> cl(19, 0);
        cl[0] = cl[1] = cl[2] = 1; // three one-bit codes
        BitWriter w;
        DynamicHeader(w, true, 257, 1, cl, 19, {});
        w.Bits(0, 32);
        rows.push_back({"over-subscribed code-length code", w.Finish(), 2, {}});
    }
    {
        std::vector<int> lit = SmallLitLengths(258);
        lit['b'] = 1; // 'a' and 'b' one bit each, and two more codes
        BitWriter w;
        Dynamic(w, true, lit, oneDistance);
        w.Bits(0, 16);
        rows.push_back({"over-subscribed literal/length code", w.Finish(), 2, {}});
    }
    {
        BitWriter w;
        Dynamic(w, true, SmallLitLengths(258), {1, 1, 1});
        w.Bits(0, 16);
        rows.push_back({"over-subscribed distance code", w.Finish(), 2, {}});
    }
    {
        // A code-length code of the single one-bit code for symbol 8: the
        // bit 0 gives length 8, the bit 1 is the invalid other value. Read
        // as a length 0, it would make a sound block: literals 0..255 but
        // 'x' and the end of block 8 bits each (complete), no distances.
        std::vector<int> cl(19, 0);
        cl[8] = 1;
        BitWriter w;
        DynamicHeader(w, true, 257, 1, cl, 19, {});
        std::vector<int> lit(257, 8);
        lit['x'] = 0;
        for (int symbol = 0; symbol < 257; symbol++)
            w.Bits(symbol == 'x' ? 1 : 0, 1); // '0' is length 8; '1' the invalid value
        w.Bits(1, 1);                         // distance 0: the invalid value
        std::vector<uint32_t> codes = CanonicalCodes(lit);
        w.Code(codes[256], 8); // end of block
        rows.push_back({"the other value of a one-code code-length code", w.Finish(), 1, {}});
    }
    {
        // 257 + 1 lengths: 138 + 119 zeros, then a run of 3 more zeros
        // that would end at 260.
        BitWriter w;
        DynamicHeader(w, true, 257, 1, AllSymbolsCodeLengthCode(), 19, {{18, 127}, {18, 108}, {17, 0}});
        w.Bits(0, 32);
        rows.push_back({"repeat running past the declared lengths", w.Finish(), 1, {}});
    }
    {
        // 'a' and end of block one bit each; a run of 4 zeros covers
        // literal/length 257 and 258 and both distances: legal.
        BitWriter w;
        DynamicHeader(w, true, 259, 2, AllSymbolsCodeLengthCode(), 19,
                      {{18, 97 - 11},  // zeros for 0..96
                       {1},            // 'a'
                       {18, 138 - 11}, // zeros for 98..235
                       {18, 20 - 11},  // zeros for 236..255
                       {1},            // end of block
                       {17, 4 - 3}});  // 257, 258, distance 0 and 1
        w.Code(0, 1);                  // 'a'
        w.Code(1, 1);                  // end of block
        rows.push_back({"repeat across the border to the distance lengths", w.Finish(), 0, Str("a")});
    }
    {
        // The same, with a repeat of the previous length (16) after 'a'.
        BitWriter w;
        DynamicHeader(w, true, 257, 1, AllSymbolsCodeLengthCode(), 19,
                      {{18, 97 - 11},  // zeros for 0..96
                       {2},            // 'a' 2 bits
                       {16, 0},        // 'b', 'c', 'd' 2 bits too
                       {18, 138 - 11}, // zeros for 101..238
                       {18, 17 - 11},  // zeros for 239..255
                       {0},            // end of block: no code
                       {0}});          // distance 0: none
        w.Code(1, 2).Code(3, 2);       // 'b', 'd'
        rows.push_back({"a block without end-of-block code runs out of input", w.Finish(), 1, {}});
    }
    {
        // All distance lengths 0: no distance table; literals still decode.
        BitWriter w;
        Dynamic(w, true, SmallLitLengths(258), {0});
        w.Code(0, 1).Code(0, 1).Code(2, 2); // 'a', 'a', end
        rows.push_back({"no distance codes, literals only", w.Finish(), 0, Str("aa")});
    }
    {
        BitWriter w;
        Dynamic(w, true, SmallLitLengths(258), {0});
        w.Code(0, 1).Code(3, 2).Bits(0, 16); // 'a', then a length
        rows.push_back({"a length in a block without distance codes", w.Finish(), 1, {}});
    }
    {
        BitWriter w;
        Dynamic(w, true, std::vector<int>(257, 0), {1});
        w.Bits(0, 16);
        rows.push_back({"no literal/length codes at all", w.Finish(), 1, {}});
    }
    {
        BitWriter w;
        DynamicHeader(w, true, 257, 1, std::vector<int>(19, 0), 4, {});
        w.Bits(0, 16);
        rows.push_back({"no code-length codes at all", w.Finish(), 1, {}});
    }
    CheckRows(rows);
}

// Fixed blocks: the reserved symbols, and distances against the start of
// the stream.
TEST(Inflate, FixedBlockSymbols) {
    std::vector<Row> rows;
    for (int symbol : {286, 287}) {
        Stream s;
        s.Fixed(true).Literals(Str("ab"));
        FixedLiteral(s.w, symbol);
        FixedDistance(s.w, 0);
        s.EndOfBlock();
        rows.push_back({"length symbol " + std::to_string(symbol), s.Bytes(), 1, {}});
    }
    for (int symbol : {30, 31}) {
        Stream s;
        s.Fixed(true).Literals(Str("ab"));
        FixedLiteral(s.w, 257); // length 3
        FixedDistance(s.w, symbol);
        s.EndOfBlock();
        rows.push_back({"distance symbol " + std::to_string(symbol), s.Bytes(), 1, {}});
    }
    {
        Stream s;
        s.Fixed(true).Literals(Str("ab")).Match(258, 2).Match(3, 260).Match(10, 1).EndOfBlock();
        rows.push_back(
            {"copies that overlap themselves, up to the stream's start", s.Bytes(), 0, s.expected});
    }
    {
        Stream s;
        s.Fixed(true).Literals(Str("ab")).Match(3, 3).EndOfBlock();
        rows.push_back({"distance one byte before the stream's start", s.Bytes(), 1, {}});
    }
    {
        Stream s;
        s.Fixed(true).Match(3, 1).EndOfBlock();
        rows.push_back({"a copy before any output", s.Bytes(), 1, {}});
    }
    {
        // Earlier rows left their output in the window; this stream must
        // not reach it.
        Stream s;
        s.Fixed(true).Literals(Str("q")).Match(3, 32768).EndOfBlock();
        rows.push_back({"distance 32768 in a 1-byte stream", s.Bytes(), 1, {}});
    }
    CheckRows(rows);
}

// The window's edges: a copy from 32768 back, copies whose source or
// target crosses the window's end, streams of exactly one window, and a
// stream after a longer one (whose output stays in the window).
TEST(Inflate, WindowEdges) {
    std::vector<Row> rows;
    {
        Stream s;
        s.Stored(false, Pattern(32768)).Fixed(true).Match(3, 32768).Match(258, 32768).EndOfBlock();
        rows.push_back({"distance 32768", s.Bytes(), 0, s.expected});
    }
    {
        Stream s;
        s.Stored(false, Pattern(32760)).Fixed(true).Match(258, 1000).Match(258, 5).EndOfBlock();
        rows.push_back({"copy whose target crosses the window's end", s.Bytes(), 0, s.expected});
    }
    {
        Stream s;
        s.Stored(false, Pattern(32768 + 10)).Fixed(true).Match(20, 30).Match(258, 32768).EndOfBlock();
        rows.push_back({"copy whose source crosses the window's end", s.Bytes(), 0, s.expected});
    }
    {
        Stream s;
        s.Stored(false, Pattern(32766)).Fixed(true).Match(258, 3).Match(258, 32700).EndOfBlock();
        rows.push_back({"overlapping copy across the window's end", s.Bytes(), 0, s.expected});
    }
    {
        Stream s;
        s.Stored(true, Pattern(32768, 5));
        rows.push_back({"a stream of exactly 32768 bytes", s.Bytes(), 0, s.expected});
    }
    {
        Stream s;
        s.Fixed(false).Literals(Str("ab"));
        for (int i = 0; i < 130; i++)
            s.Match(258, 2 + i % 7);
        for (int i = 0; i < 130; i++)
            s.Match(258, 32768 - 10 * i);
        s.EndOfBlock().Stored(true, Str("end"));
        rows.push_back({"many windows of copies", s.Bytes(), 0, s.expected});
    }
    CheckRows(rows);
}

// Copies of every short distance and of distances near 32768 (whose source
// lies just ahead of the target in the circular window), with lengths that
// leave every remainder of 4 and 8: the wider moves must give exactly what a
// copy one byte at a time gives.
TEST(Inflate, CopiesOfShortAndFarDistances) {
    Stream s;
    s.Stored(false, Pattern(40000, 7)).Fixed(true);
    std::vector<int> distances;
    for (int d = 1; d <= 17; d++)
        distances.push_back(d);
    for (int d = 32759; d <= 32768; d++)
        distances.push_back(d);
    for (int distance : distances)
        for (int length : {3, 4, 5, 7, 8, 9, 11, 15, 16, 17, 23, 258}) {
            s.Match(length, distance);
            s.Literals({static_cast<uint8_t>(distance + length)});
        }
    s.EndOfBlock();
    InflateRun run = InflateInMemory(s.Bytes(), s.expected.size());
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.output == s.expected);
}

// After a stream longer than the window, the next stream still starts at
// window position 0 and may not reach the old bytes.
TEST(Inflate, NoReferenceIntoAnEarlierStream) {
    Stream first;
    first.Stored(true, Pattern(40000, 3));
    ASSERT_EQ(InflateInMemory(first.Bytes(), 40000).result, 0);
    Stream second;
    second.Fixed(true).Literals(Str("ab")).Match(3, 1000).EndOfBlock();
    EXPECT_EQ(InflateInMemory(second.Bytes(), 100).result, 1);
    Stream third;
    third.Fixed(true).Literals(Str("ab")).Match(3, 2).EndOfBlock();
    InflateRun run = InflateInMemory(third.Bytes(), 100);
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.output == third.expected);
}

// A stored block after a Huffman block whose last look-up took whole bytes
// beyond the end-of-block code: those bytes are the start of LEN. The
// literal/length code is 'a' 2 bits, 'b' 3 bits and end of block 1 bit,
// with codes up to 9 bits so that every look-up asks for 9 bits; the
// padding before the end code moves it through every bit position.
TEST(Inflate, StoredBlockAfterBufferedBytes) {
    std::vector<int> lit(257, 0);
    lit[256] = 1;
    int length = 2;
    for (int s = 'a'; s <= 'h'; s++)
        lit[s] = length++; // 'a' 2 bits .. 'h' 9 bits
    lit['i'] = 9;
    std::vector<uint32_t> codes = CanonicalCodes(lit);
    for (int padding = 0; padding < 8; padding++) {
        SCOPED_TRACE("padding " + std::to_string(padding));
        Stream s;
        Dynamic(s.w, false, lit, {0});
        for (int i = 0; i < padding % 4; i++) {
            s.w.Code(codes['a'], 2);
            s.expected.push_back('a');
        }
        for (int i = 0; i < padding / 4; i++) {
            s.w.Code(codes['b'], 3);
            s.expected.push_back('b');
        }
        s.w.Code(codes[256], 1);
        s.Stored(false, Str("stored")).Stored(true, {});
        InflateRun memory = InflateInMemory(s.Bytes(), 100);
        EXPECT_EQ(memory.result, 0);
        EXPECT_TRUE(memory.output == s.expected);
        InflateRun file = InflateThroughFiles(s.Bytes());
        EXPECT_EQ(file.result, 0);
        EXPECT_TRUE(file.output == s.expected);
    }
}

// Input that runs out: result 1, never an endless decode. A sound stream
// whose final code is found with a look-ahead past its last byte decodes.
TEST(Inflate, InputThatRunsOut) {
    std::vector<Row> rows;
    {
        // Literal 0xFF is nine 1 bits in the fixed code: a decoder that
        // repeats the last byte (0xFF) for ever decodes 0xFF for ever.
        Stream s;
        s.Fixed(false);
        for (int i = 0; i < 100; i++)
            FixedLiteral(s.w, 0xFF);
        Data bytes = s.Bytes();
        while (bytes.back() != 0xFF)
            bytes.pop_back();
        rows.push_back({"fixed block of literal 0xFF cut mid-block", bytes, 1, {}});
    }
    {
        Stream s;
        s.Stored(false, {});
        Data bytes = s.Bytes();
        bytes.push_back(0x00); // BFINAL 0, BTYPE 0: then the input ends
        rows.push_back({"stored header, input ends before LEN (last byte 00)", bytes, 1, {}});
    }
    {
        // The stream ends after a stored 0xFF; the next header would come
        // from the repeated 0xFF: BFINAL 1, BTYPE 3.
        Stream s;
        s.Stored(false, {0xFF});
        rows.push_back({"block type 3 from bits never delivered", s.Bytes(), 1, {}});
    }
    {
        Stream s;
        s.Stored(true, Pattern(100));
        Data bytes = s.Bytes();
        bytes.resize(bytes.size() - 90);
        rows.push_back({"stored block cut after 10 of 100 bytes", bytes, 1, {}});
    }
    {
        Stream s;
        s.Fixed(true).Literals(Str("complete")).EndOfBlock();
        Data bytes = s.Bytes();
        Stream t;
        t.Fixed(false).Literals(Str("complete")).EndOfBlock();
        rows.push_back({"non-final block, then nothing", t.Bytes(), 1, {}});
        bytes.pop_back();
        rows.push_back({"final block cut in its end code", bytes, 1, {}});
    }
    {
        BitWriter w;
        Dynamic(w, true, SmallLitLengths(258), {1});
        Data bytes = w.Finish();
        bytes.resize(bytes.size() / 2);
        rows.push_back({"dynamic header cut half-way", bytes, 1, {}});
    }
    {
        // A block whose lengths all come from a repeated 0x00: with the
        // code-length code of one 1-bit code for length 0 ... every symbol
        // length 0, never a table: the input ran out while reading lengths.
        std::vector<int> cl(19, 0);
        cl[0] = 1;
        BitWriter w;
        DynamicHeader(w, true, 257, 1, cl, 19, {{0}, {0}});
        rows.push_back({"code lengths read past the input", w.Finish(), 1, {}});
    }
    rows.push_back({"no input at all", {}, 1, {}});
    {
        // 'a' .. 'i' code (end of block 1 bit, look-ups of 9 bits). The end
        // code is the stream's very last bit, so its look-up asks for bits
        // past the input: the look-ahead that a sound stream may take.
        std::vector<int> lit(257, 0);
        lit[256] = 1;
        int length = 2;
        for (int s = 'a'; s <= 'h'; s++)
            lit[s] = length++;
        lit['i'] = 9;
        std::vector<uint32_t> codes = CanonicalCodes(lit);
        BitWriter w;
        Dynamic(w, true, lit, {0});
        Data out;
        while ((w.BitCount() + 1) % 8 != 0) {
            w.Code(codes['a'], 2);
            out.push_back('a');
            if ((w.BitCount() + 1) % 8 == 0)
                break;
            w.Code(codes['b'], 3);
            out.push_back('b');
        }
        w.Code(codes[256], 1);
        ASSERT_EQ(w.BitCount() % 8, 0u);
        rows.push_back({"end code in the last bit, found with a look-ahead", w.Finish(), 0, out});
    }
    CheckRows(rows);
}

// The bytes after the final block are left in the input: the code loop
// takes two bytes at a time while the input holds them, so at most one byte
// past the final look-up's is taken, never more. Streams of one to eight
// literals end at every bit position a fixed block can leave.
TEST(Inflate, StopsAfterTheFinalBlock) {
    const Data trailing = Str("TRAILER");
    for (size_t count = 1; count <= 8; count++) {
        SCOPED_TRACE(std::to_string(count) + " literals");
        Stream s;
        s.Fixed(true).Literals(Data(count, 'x')).EndOfBlock();
        Data bytes = s.Bytes();
        bytes.insert(bytes.end(), trailing.begin(), trailing.end());
        uint8_t dest[16];
        size_t written = 0;
        ASSERT_EQ(InflateIntoBuffer(bytes, dest, sizeof dest, &written), 0);
        EXPECT_TRUE(Data(dest, dest + written) == s.expected);
        EXPECT_GE(static_cast<size_t>(extract.inCount) + 1, trailing.size());
        EXPECT_LE(static_cast<size_t>(extract.inCount), trailing.size());
    }
}

// FlushWindow's pieces: with 2000 bytes already in the output block, a
// 100-byte stream hands on 48 bytes, the full block goes to FlushOutput,
// and the other 52 bytes start the next block.
TEST(Inflate, WindowGoesToTheSinkInBlockPieces) {
    Stream s;
    s.Stored(true, Pattern(100, 9));
    InflateRun memory = InflateInMemory(s.Bytes(), 100, 2000);
    EXPECT_EQ(memory.result, 0);
    EXPECT_TRUE(memory.output == s.expected)
        << "memory mode: the destination receives all 100 bytes back to back";
    EXPECT_EQ(memory.outCountAfter, 52);

    // File mode: the block of 2000 earlier bytes and 48 new ones is written
    // whole; the last 52 wait in the output buffer for the caller.
    InflateRun file = InflateThroughFiles(s.Bytes(), 2000);
    EXPECT_EQ(file.result, 0);
    EXPECT_EQ(file.outCountAfter, 52);
    Data expected(2000, 0xEE);
    expected.insert(expected.end(), s.expected.begin(), s.expected.end());
    EXPECT_TRUE(file.output == expected);
}

// Memory mode never writes past outEnd. The resource unpacker puts two
// guard bytes at its destination's end and makes outEnd the end of those:
// output that reaches them changes them, output beyond them stops at them.
TEST(Inflate, GuardBytesAtTheDestinationsEnd) {
    struct GuardRow {
        const char* name;
        size_t outputSize;
        int result;
        bool guardsIntact;
    };
    const size_t room = 5617; // bytes before the guards
    const GuardRow rows[] = {
        {"output fills the room", room, 0, true},
        {"output reaches the first guard byte", room + 1, 0, false},
        {"output reaches both guard bytes", room + 2, 0, false},
        {"output longer than the destination", room + 3, 1, false},
        {"output far longer than the destination", room + 70000, 1, false},
    };
    for (const GuardRow& row : rows) {
        SCOPED_TRACE(row.name);
        Stream s;
        Data data(row.outputSize, 0x55);
        s.Fixed(true).Literals({0x55});
        size_t left = row.outputSize - 1;
        while (left >= 3) {
            size_t length = left < 258 ? left : 258;
            if (left - length == 1 || left - length == 2)
                length -= 3;
            s.Match(static_cast<int>(length), 1);
            left -= length;
        }
        s.Literals(Data(left, 0x55)).EndOfBlock();
        ASSERT_EQ(s.expected.size(), row.outputSize);
        std::vector<uint8_t> dest(room + 2, 0);
        dest[room] = 0xDE;
        dest[room + 1] = 0xAD;
        size_t written = 0;
        int result = InflateIntoBuffer(s.Bytes(), dest.data(), dest.size(), &written);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(written, std::min(row.outputSize, room + 2));
        EXPECT_EQ(dest[room] == 0xDE && dest[room + 1] == 0xAD, row.guardsIntact);
    }
}

} // namespace
