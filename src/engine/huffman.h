// Multi-level look-up tables for the Deflate decoder's prefix codes, built
// from a set of code lengths and released together through their root.
#pragma once
#include "engine/results.h"
#include <stdint.h>

// One table slot. The decoder indexes a table with its look-up width (bit 0
// of the index is the code's first bit), drops `bits`, then acts on `op`.
struct HuffEntry {
    uint8_t op;   // 0..13 base + that many extra bits; 15 end of block; 16 literal
                  // (any symbol of the code-length code); 16 + j link to a
                  // j-bit sub-table; 99 invalid code
    uint8_t bits; // bits of the code at this level
    union {
        uint16_t value;  // symbol, length base or distance base
        HuffEntry* next; // link: the sub-table; block header: next block of the chain
    };
};

enum : uint8_t {
    OpEndOfBlock = 15,
    OpLiteral = 16, // also the threshold: op above it is a link or invalid
    OpInvalid = 99,
};

enum : uint32_t {
    MaxCodeLength = 16,   // longest code length the builder counts
    MaxCodeSymbols = 288, // largest set: the fixed literal/length code
};

// Builds the tables of one code set: count lengths (each 0..16, at most
// 288), symbols below simpleCount are literals (op 16) or end of block
// (op 15) with value = symbol, symbol s above takes bases/extras[s -
// simpleCount]. *lookupBits: in the wanted root width, out the width used.
// *table: the root, null when no symbol has a code. Returns InflateOk
// (complete, empty, or one 1-bit code), InflateBadData (incomplete, tables
// built), InflateBadHeader (over-subscribed, nothing allocated). Out of
// memory ends in FatalError after releasing this call's blocks.
int BuildHuffmanTable(const uint16_t* lengths, uint32_t count, uint32_t simpleCount, const uint16_t* bases,
                      const uint8_t* extras, HuffEntry** table, int* lookupBits);

// Releases every block built with `table` as root, and every set built
// after it; null does nothing.
void FreeHuffmanTable(HuffEntry* table);
