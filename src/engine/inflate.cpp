// The Deflate decoder (RFC 1951, raw streams): pulls compressed bytes from
// the byte source (two at a time in the code loop while the input block
// holds them, else one at a time), decodes each block through look-up tables,
// keeps the last 32 KB in the sliding window and hands the window on to the
// sink in 2048-byte blocks. Used for entries of method 8 and, in memory
// mode, for the packed resources.
#include "engine/inflate.h"

#include "engine/archive_input.h"
#include "engine/engine_state.h"
#include "engine/huffman.h"
#include "engine/output.h"

namespace {

// RFC 1951, 3.2.7: the order in which a dynamic header sends the lengths of
// the code-length code.
const uint8_t codeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// RFC 1951, 3.2.5: base and extra bits of length symbols 257..285 and of
// distance symbols 0..29, with the masks of 0 to 16 low bits. Each base
// follows from the one before and its extra bits, so the tables are formed
// once rather than carried in the image. Length symbols 286 and 287 exist
// only in the fixed code; extra bits 99 make them invalid. Distance symbols
// 30 and 31 have no row and stay invalid fillers.
uint16_t lengthBase[31];
uint8_t lengthExtra[31];
uint16_t distBase[30];
uint8_t distExtra[30];
uint32_t maskBits[17];

void FormTables() {
    // Lengths gain an extra bit every four symbols from the ninth on,
    // distances every two from the fifth on: one less than i / 4 or i / 2,
    // and never less than none.
    uint32_t length = 3, distance = 1;
    for (int i = 0; i < 30; i++) {
        int extra = (i >> 2) - 1;
        extra &= ~(extra >> 31);
        lengthBase[i] = static_cast<uint16_t>(length);
        lengthExtra[i] = static_cast<uint8_t>(extra);
        length += 1u << extra;
        extra = (i >> 1) - 1;
        extra &= ~(extra >> 31);
        distBase[i] = static_cast<uint16_t>(distance);
        distExtra[i] = static_cast<uint8_t>(extra);
        distance += 1u << extra;
    }
    // Symbol 284 would reach 258 with its five bits; 285 is 258 alone.
    lengthBase[28] = 258;
    lengthExtra[28] = 0;
    lengthExtra[29] = lengthExtra[30] = 99;
    for (uint32_t n = 0; n < 17; n++)
        maskBits[n] = (1u << n) - 1;
}

enum : int {
    DynamicLitBits = 9,  // root widths asked of the builder (it keeps them
    DynamicDistBits = 6, // between the shortest and the longest code)
    CodeLengthBits = 7,
    FixedLitBits = 7,
    FixedDistBits = 5,
    MaxLitCodes = 286, // more in a dynamic header is damage (RFC 1951, 3.2.7)
    MaxDistCodes = 30,
};

// Bytes the bit buffer took in after the input had ended. NextByte then
// leaves the cell as it was, so these are copies of the last byte: look-ahead
// that a sound stream never consumes. They sit above every delivered bit.
uint32_t inputOverrun;
// The window has been handed on full at least once in this stream, so every
// distance up to 32768 reaches output of this stream.
bool windowWrapped;
// The tables of the block being decoded. A non-local exit (read error,
// cancel) abandons them; the next stream releases them.
HuffEntry* blockTables[2];

} // namespace

// The code loop is where an extraction spends its time: the stub builds it
// for speed where everything else is built for size. It costs about 370
// bytes of code and takes about a fifth off a large Deflate entry under Wine.
#ifdef LUMBRA_STUB
#define HOT_LOOP __attribute__((optimize("O2")))
#else
#define HOT_LOOP
#endif

// need(n) and drop(n) over the locals b (bitBuf) and k (bitCount). While
// the input block holds two more bytes, NEEDBITS takes both in one load (n
// is at most 16, so they fit); otherwise, at a block's last byte or the
// input's end, it hands the bits to FillBits, out of line, which takes a
// byte at a time and the look-ahead past the end. FILLBITS does only the
// latter: the code loop uses it for the rare bits of a sub-table. Keeping
// the byte-at-a-time path out of the loop leaves its registers to the
// decoding, which made the loop about a tenth faster.
#define FILLBITS(n)                                                                                          \
    do {                                                                                                     \
        if (k < static_cast<uint32_t>(n)) {                                                                  \
            extract.bitBuf = b;                                                                              \
            extract.bitCount = static_cast<uint16_t>(k);                                                     \
            if (!FillBits(n))                                                                                \
                return InflateBadData;                                                                       \
            b = extract.bitBuf;                                                                              \
            k = extract.bitCount;                                                                            \
        }                                                                                                    \
    } while (0)
#define NEEDBITS(n)                                                                                          \
    do {                                                                                                     \
        if (k < static_cast<uint32_t>(n) && extract.inCount >= 2) {                                          \
            uint16_t pair;                                                                                   \
            __builtin_memcpy(&pair, extract.inPtr, 2);                                                       \
            b |= static_cast<uint32_t>(pair) << k;                                                           \
            extract.byteCell = extract.inPtr[1]; /* as the byte source leaves it */                          \
            extract.inPtr += 2;                                                                              \
            extract.inCount -= 2;                                                                            \
            k += 16;                                                                                         \
        }                                                                                                    \
        FILLBITS(n);                                                                                         \
    } while (0)
#define DROPBITS(n)                                                                                          \
    do {                                                                                                     \
        b >>= (n);                                                                                           \
        k -= (n);                                                                                            \
    } while (0)

// The input has ended: true when none of the look-ahead bits taken so far
// was consumed (k still covers them), and counts one more look-ahead byte.
static bool TakeLookAhead(uint32_t k) {
    if (k < 8 * inputOverrun)
        return false;
    inputOverrun++;
    return true;
}

// The bit state kept in extract, for the parts of a stream that run once per
// block (headers, code lengths, stored data) and for the code loop's
// byte-at-a-time path: out of line, where the code loop keeps its bits in
// locals. FillBits is need(n), false once the stream has run out under it
// (reading a byte that the input no longer has is allowed as look-ahead;
// once any of those bits has been consumed the stream is damaged, and no
// stream can decode without end); DropField is drop(n) and returns the n
// bits dropped.
static bool FillBits(uint32_t n) {
    while (extract.bitCount < n) {
        if (NextByte(&extract.byteCell) == 0 && !TakeLookAhead(extract.bitCount))
            return false;
        extract.bitBuf |= static_cast<uint32_t>(extract.byteCell) << extract.bitCount;
        extract.bitCount += 8;
    }
    return true;
}

static uint32_t DropField(uint32_t n) {
    uint32_t field = extract.bitBuf & maskBits[n];
    extract.bitBuf >>= n;
    extract.bitCount -= n;
    return field;
}

// An n-bit field, or -1 when the stream ended before it.
static int32_t TakeField(uint32_t n) {
    if (!FillBits(n))
        return -1;
    return static_cast<int32_t>(DropField(n));
}

static void ReleaseBlockTables() {
    FreeHuffmanTable(blockTables[0]);
    FreeHuffmanTable(blockTables[1]);
    blockTables[0] = nullptr;
    blockTables[1] = nullptr;
}

// Copies count bytes from the start of the window into the sink, in pieces
// that end exactly at output-block boundaries, and calls FlushOutput for each
// full block. In memory mode nothing is written at or past outEnd: a stream
// that reaches it ends with InflateBadData, the destination filled to its end.
static int FlushWindow(uint16_t count) {
    const uint8_t* from = extract.slideWindow;
    uint32_t left = count;
    while (left > 0) {
        uint32_t piece = IoBlockSize - static_cast<uint32_t>(extract.outCount);
        if (piece > left)
            piece = left;
        if (extract.memoryMode) {
            uint32_t room =
                extract.outEnd > extract.outPtr ? static_cast<uint32_t>(extract.outEnd - extract.outPtr) : 0;
            if (piece > room) {
                __builtin_memcpy(extract.outPtr, from, room);
                extract.outPtr += room;
                extract.outCount += static_cast<int32_t>(room);
                return InflateBadData;
            }
        }
        __builtin_memcpy(extract.outPtr, from, piece);
        extract.outPtr += piece;
        extract.outCount += static_cast<int32_t>(piece);
        if (extract.outCount == static_cast<int32_t>(IoBlockSize))
            FlushOutput();
        from += piece;
        left -= piece;
    }
    return InflateOk;
}

// Copies n bytes from s to t in ascending order with the result of a copy
// one byte at a time, where a reference shorter than its length repeats the
// bytes just written. Where source and target lie 8 or more bytes apart no
// byte is read after this copy wrote it, so wider moves give the same.
static inline void CopyPiece(uint8_t* t, const uint8_t* s, uint32_t n) {
    ptrdiff_t apart = t > s ? t - s : s - t;
    if (apart >= 8 && n >= 4) {
        // 4-byte moves, the last one overlapping the one before where n is
        // not a multiple of 4: each is one load and one store in the stub's
        // 32-bit code, where a move of 8 went through the stack.
        uint32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            uint32_t chunk;
            __builtin_memcpy(&chunk, s + i, 4);
            __builtin_memcpy(t + i, &chunk, 4);
        }
        if (i < n) {
            uint32_t chunk;
            __builtin_memcpy(&chunk, s + n - 4, 4);
            __builtin_memcpy(t + n - 4, &chunk, 4);
        }
        return;
    }
    if (t - s == 1) { // a run of one byte
        uint8_t value = *s;
        while (n--)
            *t++ = value;
        return;
    }
    while (n--)
        *t++ = *s++;
}

// Copies a back-reference of `length` bytes from `distance` behind *pos,
// through the window as a circular buffer, in pieces that never run past the
// window's end for source or target. Returns InflateBadData when a full
// window could not be handed on.
static inline int CopyMatch(uint8_t* window, uint32_t* pos, uint32_t distance, uint32_t length) {
    uint32_t to = *pos;
    uint32_t from = (to - distance) & (WindowSize - 1);
    for (;;) {
        uint32_t piece = WindowSize - (from > to ? from : to);
        if (piece > length)
            piece = length;
        length -= piece;
        CopyPiece(window + to, window + from, piece);
        to += piece;
        from += piece;
        if (to == WindowSize) {
            if (FlushWindow(WindowSize) != InflateOk)
                return InflateBadData;
            to = 0;
            windowWrapped = true;
        }
        if (length == 0)
            break;
        from &= WindowSize - 1;
    }
    *pos = to;
    return InflateOk;
}

// Decodes literal/length and distance codes until the end-of-block code.
// Expects the bit state in extract; leaves it there on InflateOk.
HOT_LOOP static int InflateCodes(const HuffEntry* litTable, const HuffEntry* distTable, int litBits, int distBits) {
    if (!litTable) // a block whose literal/length code has no codes at all
        return InflateBadData;
    uint32_t b = extract.bitBuf;
    uint32_t k = extract.bitCount;
    uint32_t pos = extract.windowPos;
    uint8_t* window = extract.slideWindow;
    const uint32_t litMask = maskBits[litBits];
    const uint32_t distMask = maskBits[distBits];

    for (;;) {
        NEEDBITS(litBits);
        const HuffEntry* e = litTable + (b & litMask);
        uint32_t op = e->op;
        while (op > OpLiteral) {
            if (op == OpInvalid)
                return InflateBadData;
            DROPBITS(e->bits);
            uint32_t j = op - OpLiteral;
            FILLBITS(j);
            e = e->next + (b & maskBits[j]);
            op = e->op;
        }
        DROPBITS(e->bits);

        if (op == OpLiteral) {
            window[pos++] = static_cast<uint8_t>(e->value);
            if (pos == WindowSize) {
                if (FlushWindow(WindowSize) != InflateOk)
                    return InflateBadData;
                pos = 0;
                windowWrapped = true;
            }
            continue;
        }
        if (op == OpEndOfBlock)
            break;

        NEEDBITS(op);
        uint32_t length = e->value + (b & maskBits[op]);
        DROPBITS(op);

        if (!distTable) // a length in a block that declared no distances
            return InflateBadData;
        NEEDBITS(distBits);
        e = distTable + (b & distMask);
        op = e->op;
        while (op > OpLiteral) {
            if (op == OpInvalid)
                return InflateBadData;
            DROPBITS(e->bits);
            uint32_t j = op - OpLiteral;
            FILLBITS(j);
            e = e->next + (b & maskBits[j]);
            op = e->op;
        }
        DROPBITS(e->bits);
        NEEDBITS(op);
        uint32_t distance = e->value + (b & maskBits[op]);
        DROPBITS(op);

        // RFC 1951, 3.2: a distance never reaches back before the start of
        // the stream. What the window holds there is an earlier stream's
        // output (or zeros), which a forged CRC could pass off as sound.
        if (distance > pos && !windowWrapped)
            return InflateBadData;
        if (CopyMatch(window, &pos, distance, length) != InflateOk)
            return InflateBadData;
    }

    extract.bitBuf = b;
    extract.bitCount = static_cast<uint16_t>(k);
    extract.windowPos = static_cast<uint16_t>(pos);
    return InflateOk;
}

// A stored block: LEN bytes taken whole from the byte boundary on, including
// whole bytes the bit buffer already holds.
static int InflateStored() {
    DropField(extract.bitCount & 7);
    int32_t length = TakeField(16);
    if (length < 0)
        return InflateBadData;
    int32_t check = TakeField(16);
    if (check < 0 || (check ^ length) != 0xFFFF)
        return InflateBadData;

    uint32_t pos = extract.windowPos;
    uint8_t* window = extract.slideWindow;
    uint32_t left = static_cast<uint32_t>(length);
    while (left > 0) {
        if (extract.bitCount == 0 && extract.inCount > 0) {
            // The bit buffer is empty: the bytes need(8) would take one at
            // a time come in one move, as far as the input block, the
            // block's length and the window's end allow.
            uint32_t run = TakeInputRun(window + pos, left < WindowSize - pos ? left : WindowSize - pos);
            extract.byteCell = extract.inPtr[-1]; // as the byte source leaves it
            pos += run;
            left -= run;
        } else {
            int32_t byte = TakeField(8);
            if (byte < 0)
                return InflateBadData;
            window[pos++] = static_cast<uint8_t>(byte);
            left--;
        }
        if (pos == WindowSize) {
            if (FlushWindow(WindowSize) != InflateOk)
                return InflateBadData;
            pos = 0;
            windowWrapped = true;
        }
    }

    extract.windowPos = static_cast<uint16_t>(pos);
    return InflateOk;
}

// A block with the fixed codes of RFC 1951, 3.2.6, built anew each time.
static int InflateFixed() {
    uint16_t lengths[288];
    uint32_t s = 0;
    for (; s < 144; s++)
        lengths[s] = 8;
    for (; s < 256; s++)
        lengths[s] = 9;
    for (; s < 280; s++)
        lengths[s] = 7;
    for (; s < 288; s++)
        lengths[s] = 8;
    int litBits = FixedLitBits;
    int result = BuildHuffmanTable(lengths, 288, 257, lengthBase, lengthExtra, &blockTables[0], &litBits);
    if (result != InflateOk)
        return result; // complete set: only memory, which never comes back
    for (s = 0; s < 30; s++)
        lengths[s] = 5;
    int distBits = FixedDistBits;
    // 30 of the 32 five-bit codes: incomplete by design, accepted.
    result = BuildHuffmanTable(lengths, 30, 0, distBase, distExtra, &blockTables[1], &distBits);
    if (result > InflateBadData)
        return result;
    return InflateCodes(blockTables[0], blockTables[1], litBits, distBits);
}

// A block with its own codes: the header, the code-length code, the lengths
// of both codes, then the data.
static int InflateDynamic() {
    int32_t header = TakeField(14);
    if (header < 0)
        return InflateBadData;
    uint32_t litCount = 257 + (header & 0x1F);
    uint32_t distCount = 1 + (header >> 5 & 0x1F);
    uint32_t codeLengthCount = 4 + (header >> 10);
    if (litCount > MaxLitCodes || distCount > MaxDistCodes)
        return InflateBadData;

    uint16_t lengths[MaxLitCodes + MaxDistCodes];
    for (uint32_t n = 0; n < 19; n++) {
        int32_t length = 0;
        if (n < codeLengthCount && (length = TakeField(3)) < 0)
            return InflateBadData;
        lengths[codeLengthOrder[n]] = static_cast<uint16_t>(length);
    }
    int clBits = CodeLengthBits;
    int result = BuildHuffmanTable(lengths, 19, 19, nullptr, nullptr, &blockTables[0], &clBits);
    if (result != InflateOk)
        return result; // incomplete or over-subscribed code-length code
    const HuffEntry* clTable = blockTables[0];
    if (!clTable) // no code-length code: not one length can be read
        return InflateBadData;

    // Codes of at most 7 bits: clTable has one level, every entry a symbol
    // or, beside a single one-bit code, the invalid other value.
    const uint32_t total = litCount + distCount;
    uint32_t previous = 0;
    uint32_t n = 0;
    while (n < total) {
        if (!FillBits(clBits))
            return InflateBadData;
        const HuffEntry* e = clTable + (extract.bitBuf & maskBits[clBits]);
        if (e->op == OpInvalid)
            return InflateBadData;
        DropField(e->bits);
        uint32_t symbol = e->value;
        if (symbol < 16) {
            lengths[n++] = static_cast<uint16_t>(symbol);
            previous = symbol;
            continue;
        }
        // 16: 3..6 copies of the previous length; 17: 3..10 zeros; 18: 11..138 zeros.
        uint32_t fill = symbol == 16 ? previous : 0;
        int32_t extra = TakeField(symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
        if (extra < 0)
            return InflateBadData;
        uint32_t repeat = (symbol == 18 ? 11 : 3) + static_cast<uint32_t>(extra);
        previous = fill;
        if (n + repeat > total) // may cross from literal to distance lengths, not past both
            return InflateBadData;
        while (repeat--)
            lengths[n++] = static_cast<uint16_t>(fill);
    }
    ReleaseBlockTables();

    int litBits = DynamicLitBits;
    result = BuildHuffmanTable(lengths, litCount, 257, lengthBase, lengthExtra, &blockTables[0], &litBits);
    if (result != InflateOk)
        return result;
    int distBits = DynamicDistBits;
    result =
        BuildHuffmanTable(lengths + litCount, distCount, 0, distBase, distExtra, &blockTables[1], &distBits);
    if (result != InflateOk)
        return result;
    return InflateCodes(blockTables[0], blockTables[1], litBits, distBits);
}

// One block: the header bits, then the block; its tables are released
// whatever the result.
static int InflateBlock(int* lastBlock) {
    int32_t header = TakeField(3);
    if (header < 0)
        return InflateBadData;
    *lastBlock = header & 1;
    uint32_t type = static_cast<uint32_t>(header) >> 1;

    int result;
    if (type == 0)
        return InflateStored();
    if (type == 1)
        result = InflateFixed();
    else if (type == 2)
        result = InflateDynamic();
    else
        return InflateBadHeader;
    ReleaseBlockTables();
    return result;
}

// Expects the byte source at the stream's first byte and the sink set up;
// in memory mode outEnd marks the destination's end (nothing is written
// there or beyond). Leaves the decoded stream in the sink, the last partial
// output block for the caller to hand on. The window's old contents stay; a
// back-reference into them is refused. Results: InflateOk; InflateBadData
// for damaged or truncated data or a full destination; InflateBadHeader for
// block type 3 or over-subscribed code lengths.
int Inflate() {
    if (!maskBits[1])
        FormTables();
    ReleaseBlockTables(); // left by a stream abandoned through a non-local exit
    extract.windowPos = 0;
    extract.bitCount = 0;
    extract.bitBuf = 0;
    inputOverrun = 0;
    windowWrapped = false;

    int last;
    do {
        int result = InflateBlock(&last);
        if (result == InflateBadHeader && extract.bitCount < 8 * inputOverrun)
            return InflateBadData; // a header made of bits the input never had: truncation
        if (result != InflateOk)
            return result;
    } while (!last);
    // The final code may have looked ahead past the input's end, never
    // consumed bits from there.
    if (extract.bitCount < 8 * inputOverrun)
        return InflateBadData;
    return FlushWindow(extract.windowPos);
}

// The bits not consumed lie above the stream's last bit: whole bytes of them
// were taken past its end, less the copies taken after the input had ended
// (InflateOk means none of those was consumed).
uint32_t InflateBytesPastEnd() {
    return (extract.bitCount >> 3) - inputOverrun;
}
