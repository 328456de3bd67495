// A bit writer for hand-built Deflate streams: header fields and extra bits
// go least significant bit first, prefix codes most significant bit first,
// as RFC 1951 sends them. Tests spell out each field with a comment.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <vector>

class BitWriter {
  public:
    // `count` bits of `value`, bit 0 first: block header, counts, extra bits.
    BitWriter& Bits(uint32_t value, int count);
    // A prefix code of `length` bits, its most significant bit first.
    BitWriter& Code(uint32_t code, int length);
    // Zero bits up to the next byte boundary.
    BitWriter& Align();
    // Whole bytes; the writer must stand on a byte boundary.
    BitWriter& Byte(uint8_t value);
    BitWriter& Raw(const std::vector<uint8_t>& bytes);
    size_t BitCount() const { return bitCount_; }
    // The stream so far, the last byte padded with zero bits.
    std::vector<uint8_t> Finish() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    size_t bitCount_ = 0;
};

// Canonical codes (RFC 1951, 3.2.2) for a set of code lengths; 0 for length 0.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths);

// The fixed code of RFC 1951, 3.2.6.
void FixedLiteral(BitWriter& w, int symbol);  // literal/length symbol 0..287
void FixedDistance(BitWriter& w, int symbol); // distance symbol 0..31, 5 bits
// A length 3..258 as its fixed-code symbol and extra bits, then a distance
// 1..32768 as its symbol and extra bits.
void FixedMatch(BitWriter& w, int length, int distance);

// Symbol and extra bits of a length 3..258 or a distance 1..32768.
struct SymbolWithExtra {
    int symbol;
    uint32_t extra;
    int extraBits;
};
SymbolWithExtra LengthSymbol(int length);
SymbolWithExtra DistanceSymbol(int distance);

// One code-length symbol of a dynamic header: 0..15 a length, 16 repeat
// the previous 3..6 times, 17 zeros 3..10 times, 18 zeros 11..138 times
// (extra holds the repeat minus 3, 3 or 11).
struct LengthItem {
    int symbol;
    uint32_t extra = 0;
};
// Every length as its own symbol, without repeats.
std::vector<LengthItem> PlainLengths(const std::vector<int>& lengths);

// A dynamic block header: BFINAL, BTYPE 2, HLIT, HDIST, HCLEN, the
// code-length code's lengths (clLengths by symbol 0..18, sent in RFC order,
// the first `clCount` of that order), then the items in that code.
// litCount and distCount are the declared counts (HLIT + 257, HDIST + 1).
void DynamicHeader(BitWriter& w, bool final, int litCount, int distCount, const std::vector<int>& clLengths,
                   int clCount, const std::vector<LengthItem>& items);
// The code-length code most tests use: complete, every symbol 0..18 present
// (symbols 0..12 four bits, 13..18 five bits), all 19 lengths sent.
std::vector<int> AllSymbolsCodeLengthCode();
