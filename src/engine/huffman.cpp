// Turns the code lengths of one Deflate prefix code into look-up tables the
// decoder can index with the next bits of the stream: a root of L bits and,
// for longer codes, sub-tables reached through link entries. The blocks of
// one set follow its root in one area and hang in one chain from it, so
// that releasing the root releases them all.
#include "engine/huffman.h"
#include "engine/recovery.h"

static const char noMemoryText[] = "not enough memory";

enum : uint32_t {
    // Levels of tables: each covers at least one bit (the decoder asks for 5
    // or more, unless every code is shorter), codes have at most 16.
    MaxLevels = MaxCodeLength,
};

// The tables live in one fixed area, taken from its front. The decoder holds
// the tables of one block at a time (the code-length table, then the
// literal/length and distance tables) and releases them together, so a
// released set gives back everything from its root on. A heap allocation
// per table cost more than building it under Wine (about ten per small
// file). The area holds the largest pair that any code lengths of at most
// 15 bits can give: a level of tables never has more slots than 2^15 (each
// slot stands for a distinct piece of the code space), so the literal/length
// set needs at most 2^9 + 2^15 slots (or a 2^15 root), the distance set
// 2^6 + 2^12 + 2^15 over its three levels, and each table one header.
namespace {
enum : uint32_t {
    LitSetRecords = (1u << 9) + (1u << 15) + 1 + (1u << 9),
    DistSetRecords = (1u << 6) + (1u << 12) + (1u << 15) + 1 + (1u << 6) + (1u << 12),
    TableAreaRecords = LitSetRecords + DistSetRecords,
};
HuffEntry tableArea[TableAreaRecords];
uint32_t tableAreaUsed; // records taken from the front of tableArea
} // namespace

// The chain's later blocks all lie above its root.
void FreeHuffmanTable(HuffEntry* table) {
    if (!table)
        return;
    uint32_t at = static_cast<uint32_t>(table - 1 - tableArea);
    if (at < tableAreaUsed)
        tableAreaUsed = at;
}

// A table block is (size + 1) records: a header that links to the next
// block of the chain, then the table, every slot of which the builder
// writes. Returns the table. Only longer codes than Deflate has (16 bits)
// can run out of room. Kept out of line: inlined into the builder's loop it
// cost the stub 64 bytes more.
__attribute__((noinline)) static HuffEntry* AllocTable(uint32_t size, HuffEntry* root,
                                                       HuffEntry** chainTail) {
    if (size >= TableAreaRecords - tableAreaUsed) {
        FreeHuffmanTable(root);
        FatalError(noMemoryText);
    }
    HuffEntry* block = tableArea + tableAreaUsed;
    tableAreaUsed += size + 1;
    block->next = nullptr;
    HuffEntry* table = block + 1;
    if (*chainTail)
        (*chainTail)[-1].next = table;
    *chainTail = table;
    return table;
}

int BuildHuffmanTable(const uint16_t* lengths, uint32_t count, uint32_t simpleCount, const uint16_t* bases,
                      const uint8_t* extras, HuffEntry** table, int* lookupBits) {
    // c[len]: symbols with code length len; later also the filler codes.
    uint32_t c[MaxCodeLength + 1];
    for (uint32_t len = 0; len <= MaxCodeLength; len++)
        c[len] = 0;
    for (uint32_t s = 0; s < count; s++)
        c[lengths[s]]++;

    *table = nullptr;
    if (c[0] == count) { // no symbol has a code: legal for a distance code
        *lookupBits = 0;
        return InflateOk;
    }

    int minLen = 1;
    while (c[minLen] == 0)
        minLen++;
    int maxLen = MaxCodeLength;
    while (c[maxLen] == 0)
        maxLen--;
    int L = *lookupBits; // every level but the last is L bits wide
    if (L < minLen)
        L = minLen;
    if (L > maxLen)
        L = maxLen;
    *lookupBits = L;

    // Refuse more codes than the code space holds before allocating anything.
    // y ends as the number of unused codes of length maxLen.
    int32_t y = 1 << minLen;
    for (int len = minLen; len < maxLen; len++) {
        y -= static_cast<int32_t>(c[len]);
        if (y < 0)
            return InflateBadHeader;
        y <<= 1;
    }
    y -= static_cast<int32_t>(c[maxLen]);
    if (y < 0)
        return InflateBadHeader;

    // The coded symbols by length, and by number within a length: the order
    // in which RFC 1951 hands out canonical codes.
    uint16_t sorted[MaxCodeSymbols];
    uint32_t offset[MaxCodeLength + 1];
    offset[1] = 0;
    for (uint32_t len = 1; len < MaxCodeLength; len++)
        offset[len + 1] = offset[len] + c[len];
    for (uint32_t s = 0; s < count; s++)
        if (lengths[s])
            sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);
    uint32_t listLeft = count - c[0];
    const uint16_t* next = sorted;

    // The unused code space becomes filler codes of the longest length, so
    // that every slot of every table is written (fillers decode as invalid).
    c[maxLen] += static_cast<uint32_t>(y);

    HuffEntry* root = nullptr;
    HuffEntry* chainTail = nullptr;
    HuffEntry* levelTable[MaxLevels];
    uint32_t levelSize[MaxLevels];
    uint32_t levelPrefix[MaxLevels]; // low w bits shared by the codes of a level's table
    int level = -1;
    int w = -L;        // bits of the code decoded by the levels above the current one
    uint32_t code = 0; // the current canonical code, bit-reversed: bit 0 comes first

    for (int k = minLen; k <= maxLen; k++) {
        for (uint32_t left = c[k]; left > 0; left--) {
            // Open the levels this code needs below the current one.
            while (k > w + L) {
                w += L;
                level++;
                // The table width: the smallest whose slots the codes that
                // follow fill, at most L and at most what the longest code needs.
                int z = maxLen - w < L ? maxLen - w : L;
                int j = k - w < z ? k - w : z;
                uint32_t f = 1u << j;
                if (f > left) {
                    f -= left; // slots the codes of length k leave free
                    while (j < z) {
                        j++;
                        if (j == z)
                            break;
                        f <<= 1;
                        if (f <= c[w + j])
                            break;
                        f -= c[w + j];
                    }
                }
                uint32_t size = 1u << j;
                HuffEntry* t = AllocTable(size, root, &chainTail);
                if (!root)
                    root = t;
                levelTable[level] = t;
                levelSize[level] = size;
                levelPrefix[level] = code & ((1u << w) - 1);
                if (level > 0) {
                    // The first code under a new prefix has no bits above it,
                    // so the parent index (L bits from w - L) is in range.
                    HuffEntry& link = levelTable[level - 1][code >> (w - L)];
                    link.op = static_cast<uint8_t>(OpLiteral + j);
                    link.bits = static_cast<uint8_t>(L);
                    link.next = t;
                }
            }

            HuffEntry entry;
            entry.bits = static_cast<uint8_t>(k - w);
            entry.next = nullptr;
            if (listLeft > 0) {
                uint32_t s = *next++;
                listLeft--;
                if (s < simpleCount) {
                    entry.op = s < 256 ? OpLiteral : OpEndOfBlock;
                    entry.value = static_cast<uint16_t>(s);
                } else {
                    entry.op = extras[s - simpleCount];
                    entry.value = bases[s - simpleCount];
                }
            } else {
                entry.op = OpInvalid;
                entry.value = 0;
            }
            // The code's own bits fix the low index bits; the table's higher
            // bits belong to longer codes sharing this prefix: fill them all.
            HuffEntry* t = levelTable[level];
            uint32_t size = levelSize[level];
            for (uint32_t i = code >> w; i < size; i += 1u << (k - w))
                t[i] = entry;

            // Next canonical code, bit-reversed: add 1 at bit k - 1 with the
            // carry running towards bit 0.
            uint32_t bit = 1u << (k - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code |= bit;
            while ((code & ((1u << w) - 1)) != levelPrefix[level]) {
                level--;
                w -= L;
            }
        }
    }

    *table = root;
    return (y > 0 && maxLen != 1) ? InflateBadData : InflateOk;
}
