// Implementation of the hand-built-stream writer (see bit_writer.h).
#include "support/bit_writer.h"

#include <stdexcept>

// Each bit opens a new zero byte when the count sits on a byte boundary, then sets its place in
// the last byte: bit i of value lands at position bitCount_ % 8. From a fresh writer, Bits(5, 3)
// leaves one byte 0x05 and a count of 3, and a count of 0 writes nothing.
BitWriter& BitWriter::Bits(uint32_t value, int count) {
    for (int i = 0; i < count; i++) {
        if (bitCount_ % 8 == 0)
            bytes_.push_back(0);
        if ((value >> i) & 1)
            bytes_.back() |= static_cast<uint8_t>(1u << (bitCount_ % 8));
        bitCount_++;
    }
    return *this;
}

// Hands the code to Bits one bit at a time from its top bit down, so Code(6, 3) on a fresh writer
// sends 1, 1, 0 and leaves the byte 0x03.
BitWriter& BitWriter::Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; i--)
        Bits((code >> i) & 1, 1);
    return *this;
}

BitWriter& BitWriter::Align() {
    while (bitCount_ % 8 != 0)
        Bits(0, 1);
    return *this;
}

BitWriter& BitWriter::Byte(uint8_t value) {
    // The check keeps a value from straddling two bytes; at a boundary, going through Bits stores
    // it unchanged as the next whole byte.
    if (bitCount_ % 8 != 0)
        throw std::logic_error("BitWriter::Byte off a byte boundary");
    return Bits(value, 8);
}

BitWriter& BitWriter::Raw(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes)
        Byte(b);
    return *this;
}

std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    int maxLength = 0;
    for (int l : lengths)
        maxLength = l > maxLength ? l : maxLength;
    std::vector<int> count(maxLength + 1, 0);
    for (int l : lengths)
        count[l]++;
    // Symbols of length 0 get no code, so their count must not push the first codes of the longer
    // lengths.
    count[0] = 0;
    std::vector<uint32_t> next(maxLength + 2, 0);
    uint32_t code = 0;
    for (int bits = 1; bits <= maxLength; bits++) {
        // The first code of each length is the previous first code plus the codes used at the
        // previous length, doubled. For lengths {2, 1, 3, 3}: next[1] = 0, next[2] = 2, next[3] =
        // 6, so the symbols get 2, 0, 6 and 7.
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    // Symbols of equal length take consecutive codes in symbol order, and an empty input gives an
    // empty vector.
    for (size_t s = 0; s < lengths.size(); s++)
        if (lengths[s])
            codes[s] = next[lengths[s]]++;
    return codes;
}

void FixedLiteral(BitWriter& w, int symbol) {
    // Traced: symbol 0 gives 0x30 in 8 bits, 144 gives 0x190 in 9 bits, 256 gives 0 in 7 bits and
    // 280 gives 0xC0 in 8 bits.
    if (symbol < 144)
        w.Code(0x30 + symbol, 8);
    else if (symbol < 256)
        w.Code(0x190 + (symbol - 144), 9);
    else if (symbol < 280)
        w.Code(symbol - 256, 7);
    else
        w.Code(0xC0 + (symbol - 280), 8);
}

void FixedDistance(BitWriter& w, int symbol) {
    w.Code(symbol, 5);
}

static const int lengthBases[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const int lengthExtras[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const int distBases[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const int distExtras[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

SymbolWithExtra LengthSymbol(int length) {
    if (length < 3 || length > 258)
        throw std::logic_error("length out of range");
    int i = 28;
    // Walks down to the last base not above the length: 12 stops at base 11 (symbol 265, extra 1
    // in 1 bit), and 257 at base 227 (symbol 284, extra 30 in 5 bits).
    while (lengthBases[i] > length)
        i--;
    if (length == 258)
        i = 28;
    else if (i == 28)
        i = 27; // 258 has its own symbol; 227..257 belong to 284
    return {257 + i, static_cast<uint32_t>(length - lengthBases[i]), lengthExtras[i]};
}

SymbolWithExtra DistanceSymbol(int distance) {
    if (distance < 1 || distance > 32768)
        throw std::logic_error("distance out of range");
    int i = 29;
    // The same walk over the distance bases: 6 gives symbol 4 with extra 1 in 1 bit, and 32768
    // gives symbol 29 with extra 8191 in 13 bits.
    while (distBases[i] > distance)
        i--;
    return {i, static_cast<uint32_t>(distance - distBases[i]), distExtras[i]};
}

void FixedMatch(BitWriter& w, int length, int distance) {
    SymbolWithExtra l = LengthSymbol(length);
    FixedLiteral(w, l.symbol);
    // An out-of-range length throws before anything is written, but an out-of-range distance
    // throws after the length part is already in the stream.
    w.Bits(l.extra, l.extraBits);
    SymbolWithExtra d = DistanceSymbol(distance);
    FixedDistance(w, d.symbol);
    w.Bits(d.extra, d.extraBits);
}

std::vector<LengthItem> PlainLengths(const std::vector<int>& lengths) {
    std::vector<LengthItem> items;
    for (int l : lengths)
        items.push_back({l, 0});
    return items;
}

static const int codeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

void DynamicHeader(BitWriter& w, bool final, int litCount, int distCount, const std::vector<int>& clLengths,
                   int clCount, const std::vector<LengthItem>& items) {
    w.Bits(final ? 1 : 0, 1);  // BFINAL
    w.Bits(2, 2);              // BTYPE: dynamic codes
    w.Bits(litCount - 257, 5); // HLIT
    w.Bits(distCount - 1, 5);  // HDIST
    w.Bits(clCount - 4, 4);    // HCLEN
    // clCount must lie in 4..19 to fit the 4-bit HCLEN, and clLengths needs an entry for every
    // symbol named by the first clCount places of the order.
    for (int i = 0; i < clCount; i++)
        w.Bits(clLengths[codeLengthOrder[i]], 3);
    std::vector<uint32_t> clCodes = CanonicalCodes(clLengths);
    for (const LengthItem& item : items) {
        // An item whose symbol has length 0 writes no code bits. The repeat symbols 16, 17 and 18
        // carry 2, 3 and 7 extra bits.
        w.Code(clCodes[item.symbol], clLengths[item.symbol]);
        if (item.symbol == 16)
            w.Bits(item.extra, 2);
        else if (item.symbol == 17)
            w.Bits(item.extra, 3);
        else if (item.symbol == 18)
            w.Bits(item.extra, 7);
    }
}

std::vector<int> AllSymbolsCodeLengthCode() {
    // Thirteen 4-bit and six 5-bit lengths fill the code exactly: 13/16 + 6/32 = 1.
    std::vector<int> lengths(19, 4);
    for (int s = 13; s < 19; s++)
        lengths[s] = 5;
    return lengths;
}
