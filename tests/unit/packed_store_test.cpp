// The packed resource store: what start-up unpacks is, byte for byte, the
// readable texts and templates the build packed; a damaged stream ends in
// the header-corrupt message and never writes past the block.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/messages.h"
#include "engine/engine_state.h"
#include "engine/recovery.h"
#include "resources/packed_store.h"
#include "support/engine_fixture.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The unpacked blocks as the build step wrote them from the readable sources.
Bytes Reference(const char* name) {
    std::ifstream in(std::string(LUMBRA_GENERATED_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A raw Deflate stream of `data` (zlib, no framing).
Bytes Deflate(const Bytes& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Texts of 22 letters, each ended by its zero; without the zeros one text
// that never ends.
Bytes Filler(size_t size, bool ended = true) {
    Bytes data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = ended && i % 23 == 22 ? 0 : static_cast<uint8_t>('a' + i % 23);
    return data;
}

class PackedStoreTest : public EngineTest {};

TEST_F(PackedStoreTest, TemplatesAndTextsAreTheSourcesByteForByte) {
    Bytes source = Reference("messages.bin");
    ASSERT_GT(source.size(), 2500u); // the build step wrote it
    ASSERT_LE(source.size(), size_t{MessageGuardAt});
    // The main template opens the block.
    const uint8_t* block = reinterpret_cast<const uint8_t*>(MessageText(MsgMainDialog));
    EXPECT_EQ(Bytes(block, block + source.size()), source);
    // The rest of the block stays zero; the guard bytes keep their values.
    EXPECT_EQ(Bytes(block + source.size(), block + MessageGuardAt), Bytes(MessageGuardAt - source.size(), 0));
    EXPECT_EQ(block[MessageGuardAt], 0xDE);
    EXPECT_EQ(block[MessageGuardAt + 1], 0xAD);

    // The texts follow each other without gaps, up to the block's end.
    for (int slot = 1; slot < MsgMainDialog; slot++) {
        const char* previous = MessageText(slot - 1);
        EXPECT_EQ(MessageText(slot), previous + strlen(previous) + 1) << "slot " << slot;
    }
    const char* last = MessageText(MsgMainDialog - 1);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(last + strlen(last) + 1), block + source.size());
    EXPECT_STREQ(MessageText(MsgKeywordNoAuto), "NOAUTO");
    EXPECT_STREQ(MessageText(MsgKeywordAuto), "AUTO");
    EXPECT_STREQ(MessageText(MsgDamaged), "Zip file is damaged, truncated, or has been changed since it was "
                                          "created.   If you downloaded this file, try downloading again.");
    EXPECT_STREQ(MessageText(MsgTempFolder), "TEMP");
    EXPECT_STREQ(MessageText(MsgThisFile), "this self-extractor file");
    EXPECT_STREQ(MessageText(MsgCannotRun), "Cannot run %s");
    // The main dialog's template: DS_SETFONT and the rest of its style, 14 controls.
    EXPECT_EQ(block[0] | block[1] << 8 | block[2] << 16 | static_cast<uint32_t>(block[3]) << 24, 0x90C800C4u);
    EXPECT_EQ(block[8] | block[9] << 8, 14);
}

// The password template where the dialog is made from it: byte for byte its
// source, on the 4-byte boundary a dialog template needs.
TEST_F(PackedStoreTest, PasswordTemplateIsTheSourceByteForByte) {
    Bytes source = Reference("password.bin");
    ASSERT_GT(source.size(), 300u);
    const uint8_t* passwordTemplate = PasswordTemplate();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(passwordTemplate) % 4, 0u);
    EXPECT_EQ(Bytes(passwordTemplate, passwordTemplate + source.size()), source);
    EXPECT_LT(passwordTemplate, reinterpret_cast<const uint8_t*>(MessageText(0)));
}

// The geometry of a dialog template: the dialog's box and each item's id
// and box, in dialog units, read as the dialog manager reads them.
struct Box {
    int id, x, y, cx, cy;
    bool operator==(const Box& o) const {
        return id == o.id && x == o.x && y == o.y && cx == o.cx && cy == o.cy;
    }
};

std::vector<Box> TemplateBoxes(const uint8_t* t) {
    auto word = [t](size_t at) { return static_cast<int>(static_cast<int16_t>(t[at] | t[at + 1] << 8)); };
    // A name or ordinal: 0xFFFF and a number, or a NUL-terminated string.
    auto skipName = [&](size_t at) {
        if (word(at) == -1)
            return at + 4;
        while (word(at))
            at += 2;
        return at + 2;
    };
    std::vector<Box> boxes{{0, word(10), word(12), word(14), word(16)}};
    size_t at = skipName(skipName(skipName(18))); // menu, class, title
    at = skipName(at + 2);                        // point size, face
    for (int item = 0; item < word(8); item++) {
        at = (at + 3) & ~size_t{3};
        boxes.push_back({word(at + 16) & 0xFFFF, word(at + 8), word(at + 10), word(at + 12), word(at + 14)});
        at = skipName(skipName(at + 18)); // class, text
        at += 2 + word(at);               // creation data
    }
    return boxes;
}

// On a double-byte system the password message gets a fourth line: its
// item grows by 8 units, the field and the buttons move down as far, and
// the dialog grows with them; nothing else of the template changes.
TEST_F(PackedStoreTest, PasswordTemplateTakesOneMoreLineOfText) {
    Bytes source = Reference("password.bin");
    Bytes changed = source;
    const std::vector<Box> before = {
        {0, 71, 71, 186, 76}, {401, 6, 6, 174, 24}, {402, 6, 38, 174, 12}, {1, 35, 56, 50, 14}, {2, 101, 56, 50, 14},
    };
    EXPECT_EQ(TemplateBoxes(changed.data()), before);
    AddPasswordTextLine(changed.data());
    const std::vector<Box> after = {
        {0, 71, 71, 186, 84}, {401, 6, 6, 174, 32}, {402, 6, 46, 174, 12}, {1, 35, 64, 50, 14}, {2, 101, 64, 50, 14},
    };
    EXPECT_EQ(TemplateBoxes(changed.data()), after);
    size_t differing = 0;
    for (size_t i = 0; i < source.size(); i++)
        differing += changed[i] != source[i];
    EXPECT_EQ(differing, 5u) << "one byte in each of the five fields";
}

// Streams laid out like the store's that the block must refuse or take. The
// block is exactly MessageBlockSize bytes on the heap, so a write past it
// is caught by the sanitizer, and output that reaches the guard bytes, texts
// that run into them, or a stream that does not decode whole end in the
// header-corrupt message.
TEST_F(PackedStoreTest, DamagedStreamsEndInHeaderCorrupt) {
    Bytes endsLikeGuards = Filler(MessageBlockSize);
    endsLikeGuards[MessageGuardAt] = 0xDE;
    endsLikeGuards[MessageGuardAt + 1] = 0xAD;
    Bytes cut = Deflate(Filler(3000));
    cut.resize(cut.size() / 2);
    struct Row {
        const char* name;
        Bytes stream;
        bool corrupt;
        size_t unpacked; // when taken
    };
    const Row rows[] = {
        {"fills the block up to the guard bytes", Deflate(Filler(MessageGuardAt)), false, MessageGuardAt},
        {"an empty stream", Deflate(Bytes()), false, 0},
        {"texts that run into the guard bytes", Deflate(Filler(MessageGuardAt, false)), true, 0},
        {"reaches the first guard byte", Deflate(Filler(MessageGuardAt + 1)), true, 0},
        {"runs far past the block", Deflate(Filler(40000)), true, 0},
        {"writes the guard values over the guard bytes", Deflate(endsLikeGuards), true, 0},
        {"cut short", cut, true, 0},
        {"block type 3", Bytes{0x07, 0x00}, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostBoxes().clear();
        char* block = nullptr;
        uint16_t starts[MsgMainDialog + 1];
        int code = Guarded([&] {
            block = UnpackMessageBlock(row.stream.data(), static_cast<uint32_t>(row.stream.size()), starts);
        });
        EXPECT_EQ(extract.memoryMode, 0);
        if (row.corrupt) {
            EXPECT_EQ(code, RunFailed);
            ASSERT_EQ(HostBoxes().size(), 1u);
            EXPECT_EQ(HostBoxes()[0].text, headerCorruptText);
            EXPECT_EQ(HostBoxes()[0].style, BoxOk | BoxIconError);
            continue;
        }
        EXPECT_EQ(code, -1);
        EXPECT_TRUE(HostBoxes().empty());
        ASSERT_NE(block, nullptr);
        Bytes expected = Filler(row.unpacked);
        EXPECT_EQ(Bytes(block, block + row.unpacked), expected);
        EXPECT_EQ(static_cast<uint8_t>(block[MessageGuardAt]), 0xDE);
        EXPECT_EQ(static_cast<uint8_t>(block[MessageGuardAt + 1]), 0xAD);
        FreeBlock(block);
    }
    // The store's own texts are untouched by all this.
    EXPECT_STREQ(MessageText(MsgKeywordAuto), "AUTO");
}

} // namespace
