// The table builder: its results and widths for the sets the decoder
// meets, and, over many random code sets, that walking the tables as the
// decoder does yields every symbol for its canonical code and an invalid
// entry for every unused code.
#include "engine/huffman.h"
#include "engine/recovery.h"
#include "platform/host_script.h"
#include "support/bit_writer.h"
#include "support/engine_fixture.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// In this test program an allocation above 1 MB fails (returns null), so
// that a root of 2^16 + 1 entries (16 bytes each on the host) finds the
// local heap exhausted.
extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=1:allocator_may_return_null=1";
}
#endif

namespace {

const uint16_t testBases[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t testExtras[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

uint32_t Mask(int bits) {
    return (1u << bits) - 1;
}

uint32_t Reverse(uint32_t code, int length) {
    uint32_t r = 0;
    for (int i = 0; i < length; i++)
        r |= ((code >> i) & 1) << (length - 1 - i);
    return r;
}

// The entry the decoder ends on for the bits in `stream` (first bit in bit
// 0), and how many bits it dropped on the way.
struct Walk {
    const HuffEntry* entry;
    int bits;
};
Walk Lookup(const HuffEntry* root, int rootBits, uint32_t stream) {
    const HuffEntry* e = root + (stream & Mask(rootBits));
    int used = 0;
    while (e->op > OpLiteral && e->op != OpInvalid) {
        used += e->bits;
        stream >>= e->bits;
        e = e->next + (stream & Mask(e->op - OpLiteral));
    }
    return {e, used + e->bits};
}

// Every block of a set: the chain from the root, and every link target.
struct ChainShape {
    std::vector<const HuffEntry*> chain;
    std::map<const HuffEntry*, int> linked; // sub-table -> its width
};
void CollectLinks(const HuffEntry* table, int bits, std::map<const HuffEntry*, int>* linked) {
    for (uint32_t i = 0; i < (1u << bits); i++) {
        const HuffEntry& e = table[i];
        if (e.op > OpLiteral && e.op != OpInvalid && linked->emplace(e.next, e.op - OpLiteral).second)
            CollectLinks(e.next, e.op - OpLiteral, linked);
    }
}
ChainShape Shape(const HuffEntry* root, int rootBits) {
    ChainShape shape;
    for (const HuffEntry* t = root; t; t = t[-1].next)
        shape.chain.push_back(t);
    CollectLinks(root, rootBits, &shape.linked);
    return shape;
}

struct Built {
    int result;
    int bits;
    HuffEntry* table;
};
Built Build(const std::vector<uint16_t>& lengths, uint32_t simpleCount, int wantBits) {
    Built b{};
    b.bits = wantBits;
    b.table = reinterpret_cast<HuffEntry*>(1); // must be overwritten
    b.result = BuildHuffmanTable(lengths.data(), static_cast<uint32_t>(lengths.size()), simpleCount,
                                 testBases, testExtras, &b.table, &b.bits);
    return b;
}

std::vector<uint16_t> Repeat(std::initializer_list<std::pair<int, int>> runs) {
    std::vector<uint16_t> lengths;
    for (auto run : runs)
        lengths.insert(lengths.end(), run.first, static_cast<uint16_t>(run.second));
    return lengths;
}

std::vector<uint16_t> FixedLitLengths() {
    return Repeat({{144, 8}, {112, 9}, {24, 7}, {8, 8}});
}

// Results and widths for the sets the decoder builds and for the limits.
TEST(BuildHuffmanTable, ResultsAndWidths) {
    struct Row {
        const char* name;
        std::vector<uint16_t> lengths;
        uint32_t simpleCount;
        int wantBits;
        int result;
        int bits;
        bool hasTable;
    };
    const Row rows[] = {
        {"no codes at all: null table, width 0", std::vector<uint16_t>(30, 0), 0, 6, InflateOk, 0, false},
        {"fixed literal/length code at width 7", FixedLitLengths(), 258, 7, InflateOk, 7, true},
        {"fixed distance code: 30 of 32 codes", std::vector<uint16_t>(30, 5), 0, 5, InflateBadData, 5, true},
        {"width 9 lowered to the longest code, 6", Repeat({{64, 6}}), 64, 9, InflateOk, 6, true},
        {"width 6 raised to the shortest code, 8", Repeat({{256, 8}}), 257, 6, InflateOk, 8, true},
        {"single code of length 1 is complete enough", Repeat({{1, 1}, {29, 0}}), 0, 6, InflateOk, 1, true},
        {"two codes of length 1", Repeat({{2, 1}}), 0, 6, InflateOk, 1, true},
        {"single code of length 2 is incomplete", Repeat({{1, 2}, {5, 0}}), 0, 6, InflateBadData, 2, true},
        {"three codes of length 1: over-subscribed", Repeat({{3, 1}}), 19, 7, InflateBadHeader, 1, false},
        {"over-subscribed at the longest length", Repeat({{1, 1}, {1, 2}, {3, 3}}), 0, 6, InflateBadHeader, 3,
         false},
        {"over-subscribed early, space left later", Repeat({{5, 2}, {1, 15}}), 0, 9, InflateBadHeader, 9,
         false},
        {"lengths up to 16",
         Repeat({{1, 1},
                 {1, 2},
                 {1, 3},
                 {1, 4},
                 {1, 5},
                 {1, 6},
                 {1, 7},
                 {1, 8},
                 {1, 9},
                 {1, 10},
                 {1, 11},
                 {1, 12},
                 {1, 13},
                 {1, 14},
                 {1, 15},
                 {2, 16}}),
         0, 9, InflateOk, 9, true},
        {"incomplete at length 15", Repeat({{1, 1}, {1, 15}}), 0, 9, InflateBadData, 9, true},
        {"288 symbols: 224 of 8 bits, 64 of 9 bits", Repeat({{224, 8}, {64, 9}}), 258, 9, InflateOk, 9, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Built b = Build(row.lengths, row.simpleCount, row.wantBits);
        EXPECT_EQ(b.result, row.result);
        EXPECT_EQ(b.bits, row.bits);
        EXPECT_EQ(b.table != nullptr, row.hasTable);
        if (b.table)
            FreeHuffmanTable(b.table);
    }
}

// The fixed distance table: 32 slots, symbols 0..29 with their bases and
// extra bits, the last two slots (codes 11110 and 11111) invalid.
TEST(BuildHuffmanTable, FixedDistanceTableHasTwoInvalidSlots) {
    Built b = Build(std::vector<uint16_t>(30, 5), 0, 5);
    ASSERT_EQ(b.result, InflateBadData);
    ASSERT_EQ(b.bits, 5);
    for (uint32_t symbol = 0; symbol < 32; symbol++) {
        SCOPED_TRACE(symbol);
        const HuffEntry& e = b.table[Reverse(symbol, 5)];
        EXPECT_EQ(e.bits, 5);
        if (symbol < 30) {
            EXPECT_EQ(e.op, testExtras[symbol]);
            EXPECT_EQ(e.value, testBases[symbol]);
        } else {
            EXPECT_EQ(e.op, OpInvalid);
        }
    }
    EXPECT_EQ(Shape(b.table, b.bits).chain.size(), 1u);
    FreeHuffmanTable(b.table);
}

// The fixed literal/length code at width 7: a 128-slot root whose 7-bit
// codes (256..279) are entries, and links to one-level sub-tables for the
// 8- and 9-bit codes; literals op 16, end of block op 15, lengths with
// their extra bits, 286 and 287 invalid through their extra bits 99.
TEST(BuildHuffmanTable, FixedLiteralTableAtWidthSeven) {
    static const uint16_t bases[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                       35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
    static const uint8_t extras[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                       3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
    std::vector<uint16_t> lengths = FixedLitLengths();
    HuffEntry* table = nullptr;
    int bits = 7;
    ASSERT_EQ(BuildHuffmanTable(lengths.data(), 288, 257, bases, extras, &table, &bits), InflateOk);
    ASSERT_EQ(bits, 7);
    std::vector<int> ints(lengths.begin(), lengths.end());
    std::vector<uint32_t> codes = CanonicalCodes(ints);
    for (int s = 0; s < 288; s++) {
        SCOPED_TRACE(s);
        Walk w = Lookup(table, 7, Reverse(codes[s], lengths[s]));
        EXPECT_EQ(w.bits, lengths[s]);
        if (s < 256) {
            EXPECT_EQ(w.entry->op, OpLiteral);
            EXPECT_EQ(w.entry->value, s);
        } else if (s == 256) {
            EXPECT_EQ(w.entry->op, OpEndOfBlock);
            EXPECT_EQ(w.entry->value, 256);
        } else {
            EXPECT_EQ(w.entry->op, extras[s - 257]);
            if (s < 286) {
                EXPECT_EQ(w.entry->value, bases[s - 257]);
            }
        }
    }
    // Root slots of 7-bit codes are entries; the others link one level down.
    ChainShape shape = Shape(table, 7);
    EXPECT_FALSE(shape.linked.empty());
    for (auto sub : shape.linked) {
        EXPECT_LE(sub.second, 2) << "8- and 9-bit codes need at most 2 more bits";
        for (uint32_t i = 0; i < (1u << sub.second); i++)
            EXPECT_TRUE(sub.first[i].op <= OpLiteral || sub.first[i].op == OpInvalid)
                << "a second level below the fixed root";
    }
    EXPECT_EQ(shape.chain.size(), 1 + shape.linked.size());
    FreeHuffmanTable(table);
}

// A single one-bit code: the other bit value is an invalid entry.
TEST(BuildHuffmanTable, SingleOneBitCodeLeavesTheOtherValueInvalid) {
    std::vector<uint16_t> lengths(19, 0);
    lengths[0] = 1;
    HuffEntry* table = nullptr;
    int bits = 7;
    ASSERT_EQ(BuildHuffmanTable(lengths.data(), 19, 19, nullptr, nullptr, &table, &bits), InflateOk);
    ASSERT_EQ(bits, 1);
    EXPECT_EQ(table[0].op, OpLiteral);
    EXPECT_EQ(table[0].value, 0);
    EXPECT_EQ(table[0].bits, 1);
    EXPECT_EQ(table[1].op, OpInvalid);
    FreeHuffmanTable(table);
}

// The largest tables any Deflate code lengths give, a literal/length set and
// a distance set alive together: a 9-bit code beside a 15-bit one (a 9-bit
// root, all but one slot linking to full 6-bit sub-tables) and a 6-bit code
// beside a 15-bit one (a 6-bit root, 6-bit tables, then 3-bit tables under
// every slot). Both are incomplete, so built and reported as bad data.
TEST(BuildHuffmanTable, TheLargestDeflateSetsFitTogether) {
    HostResetScript();
    std::vector<uint16_t> lit(286, 0), dist(30, 0);
    lit[0] = 9;
    lit[1] = 15;
    dist[0] = 6;
    dist[1] = 15;
    Built l{}, d{};
    EXPECT_EQ(Guarded([&] {
                  l = Build(lit, 286, 9);
                  d = Build(dist, 0, 6);
              }),
              -1);
    EXPECT_EQ(l.result, InflateBadData);
    EXPECT_EQ(d.result, InflateBadData);
    ChainShape litShape = Shape(l.table, l.bits), distShape = Shape(d.table, d.bits);
    EXPECT_EQ(litShape.chain.size(), 512u) << "the root and 511 sub-tables";
    EXPECT_GT(distShape.chain.size(), 4000u) << "three levels of tables";
    // Every 15-bit pattern still finds its code, or the invalid filler.
    for (uint32_t pattern = 0; pattern < (1u << 15); pattern += 97) {
        Walk w = Lookup(d.table, d.bits, pattern);
        EXPECT_TRUE(w.entry->op == OpInvalid || w.entry->value == testBases[(pattern & 63) == 0 ? 0 : 1]);
    }
    FreeHuffmanTable(d.table);
    FreeHuffmanTable(l.table);
    EXPECT_TRUE(HostBoxes().empty());
}

// Out of room: codes longer than Deflate's (16 bits) can ask for more than
// the tables' area holds. "not enough memory" in an error box and a
// non-local exit with RunFailed; the builder never returns 3. Once the
// first set is released, the room is there again.
TEST(BuildHuffmanTable, OutOfRoomEndsInFatalError) {
    std::vector<uint16_t> lengths(288, 16); // 288 codes of 16 bits: a 16-bit root
    HostResetScript();
    Built first = Build(lengths, 288, 16);
    ASSERT_EQ(first.result, InflateBadData);
    volatile int result = -1;
    HuffEntry* table = nullptr;
    int bits = 16;
    EXPECT_EQ(Guarded([&] {
                  result = BuildHuffmanTable(lengths.data(), 288, 288, nullptr, nullptr, &table, &bits);
              }),
              RunFailed);
    EXPECT_EQ(result, -1) << "the builder came back";
    ASSERT_EQ(HostBoxes().size(), 1u);
    EXPECT_EQ(HostBoxes()[0].text, "not enough memory");
    EXPECT_EQ(HostBoxes()[0].caption, "Lumbra Self-Extractor");
    EXPECT_EQ(HostBoxes()[0].style & BoxIconError, BoxIconError);
    FreeHuffmanTable(first.table);
    Built again = Build(lengths, 288, 16);
    EXPECT_EQ(again.result, InflateBadData);
    FreeHuffmanTable(again.table);
    HostResetScript();
}

TEST(FreeHuffmanTable, NullDoesNothing) {
    FreeHuffmanTable(nullptr);
}

// Random code sets from 2 to 288 symbols with lengths up to 16 and root
// widths 1 to 10; complete and incomplete. For every symbol, its canonical
// code (with random bits after it) leads to its entry after exactly its
// length; every code no symbol owns leads to an invalid entry. The chain
// holds the root and each linked sub-table once. Leaks of a chain show up
// under LeakSanitizer.
TEST(BuildHuffmanTable, RandomSetsDecodeCanonically) {
    std::mt19937 random(20240517);
    for (int round = 0; round < 1500; round++) {
        // A complete prefix code: split random leaves of a binary tree.
        int maxLength = 1 + static_cast<int>(random() % 16);
        int leaves = 2 + static_cast<int>(random() % 287);
        std::vector<int> depth = {0};
        for (int guard = 0; static_cast<int>(depth.size()) < leaves && guard < 100000; guard++) {
            size_t i = random() % depth.size();
            if (depth[i] >= maxLength)
                continue;
            depth[i]++;
            depth.push_back(depth[i]);
        }
        if (depth.size() < 2 || depth[0] == 0)
            continue;
        bool incomplete = random() % 3 == 0;
        if (incomplete) // drop a few codes
            for (int drop = 1 + static_cast<int>(random() % 3); drop > 0 && depth.size() > 1; drop--)
                depth.erase(depth.begin() + static_cast<long>(random() % depth.size()));
        uint32_t count = static_cast<uint32_t>(depth.size() + random() % (289 - depth.size()));
        std::vector<uint16_t> lengths(count, 0);
        std::vector<uint32_t> slots(count);
        for (uint32_t i = 0; i < count; i++)
            slots[i] = i;
        std::shuffle(slots.begin(), slots.end(), random);
        for (size_t i = 0; i < depth.size(); i++)
            lengths[slots[i]] = static_cast<uint16_t>(depth[i]);
        int wantBits = 1 + static_cast<int>(random() % 10);
        uint32_t simpleCount = static_cast<uint32_t>(random() % (count + 1));
        if (count - simpleCount > 30)
            simpleCount = count - 30; // bases and extras have 30 rows

        SCOPED_TRACE("round " + std::to_string(round));
        HuffEntry* table = nullptr;
        int bits = wantBits;
        int result =
            BuildHuffmanTable(lengths.data(), count, simpleCount, testBases, testExtras, &table, &bits);
        int minLength = 16, maxUsed = 0;
        for (uint16_t l : lengths)
            if (l) {
                minLength = std::min<int>(minLength, l);
                maxUsed = std::max<int>(maxUsed, l);
            }
        // Kraft sum decides the expected result.
        uint64_t kraft = 0;
        for (uint16_t l : lengths)
            if (l)
                kraft += 1ull << (16 - l);
        int expected = kraft == (1ull << 16) ? InflateOk : (maxUsed == 1 ? InflateOk : InflateBadData);
        ASSERT_EQ(result, expected);
        ASSERT_EQ(bits, std::max(minLength, std::min(wantBits, maxUsed)));
        ASSERT_NE(table, nullptr);

        std::vector<int> ints(lengths.begin(), lengths.end());
        std::vector<uint32_t> codes = CanonicalCodes(ints);
        // owner[pattern]: the symbol whose code is a prefix of the maxUsed
        // bits of pattern, -1 where no code is.
        std::vector<int> owner(size_t(1) << maxUsed, -1);
        for (uint32_t s = 0; s < count; s++) {
            if (!lengths[s])
                continue;
            uint32_t reversed = Reverse(codes[s], lengths[s]);
            for (uint32_t p = reversed; p < owner.size(); p += 1u << lengths[s])
                owner[p] = static_cast<int>(s);
            for (int tail = 0; tail < 3; tail++) {
                uint32_t stream = reversed | (static_cast<uint32_t>(random()) << lengths[s]);
                Walk w = Lookup(table, bits, stream);
                ASSERT_EQ(w.bits, lengths[s]) << "symbol " << s;
                if (s < simpleCount) {
                    ASSERT_EQ(w.entry->op, s < 256 ? OpLiteral : OpEndOfBlock);
                    ASSERT_EQ(w.entry->value, s);
                } else {
                    ASSERT_EQ(w.entry->op, testExtras[s - simpleCount]);
                    ASSERT_EQ(w.entry->value, testBases[s - simpleCount]);
                }
            }
        }
        for (uint32_t pattern = 0; pattern < owner.size(); pattern++) {
            Walk w = Lookup(table, bits, pattern);
            if (owner[pattern] < 0)
                ASSERT_EQ(w.entry->op, OpInvalid) << "pattern " << pattern;
            else
                ASSERT_NE(w.entry->op, OpInvalid) << "pattern " << pattern;
        }
        ChainShape shape = Shape(table, bits);
        ASSERT_EQ(shape.chain.size(), 1 + shape.linked.size());
        for (auto sub : shape.linked)
            ASSERT_NE(std::find(shape.chain.begin(), shape.chain.end(), sub.first), shape.chain.end());
        FreeHuffmanTable(table);
    }
}

// Over-subscribed random sets: result 2, no table (and, with LeakSanitizer,
// nothing allocated that was not released).
TEST(BuildHuffmanTable, RandomOverSubscribedSetsAllocateNothing) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; round++) {
        uint32_t count = 3 + random() % 286;
        std::vector<uint16_t> lengths(count, 0);
        auto kraft = [&] {
            uint64_t sum = 0;
            for (uint16_t l : lengths)
                if (l)
                    sum += 1ull << (16 - l);
            return sum;
        };
        for (uint16_t& l : lengths)
            l = random() % 2 ? static_cast<uint16_t>(1 + random() % 16) : 0;
        // Shorten codes until the code space overflows (three codes of
        // length 1 at the latest).
        while (kraft() <= (1ull << 16)) {
            uint16_t& l = lengths[random() % count];
            l = l == 0 ? static_cast<uint16_t>(1 + random() % 16) : static_cast<uint16_t>(l > 1 ? l - 1 : 1);
        }
        HuffEntry* table = reinterpret_cast<HuffEntry*>(1);
        int bits = 9;
        ASSERT_EQ(BuildHuffmanTable(lengths.data(), count, 0, testBases, testExtras, &table, &bits),
                  InflateBadHeader);
        ASSERT_EQ(table, nullptr);
    }
}

} // namespace
