// libdeflate where the build has it: at its top levels it writes streams
// some 3.5 % smaller than zlib's level 9 (which is what Info-ZIP's -9 uses),
// a few times faster than zopfli for the same gain. zlib otherwise.
#include "deflate_entry.h"

#ifdef LUMBRA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#include <algorithm>
#include <climits>

#ifdef LUMBRA_HAVE_LIBDEFLATE

struct EntryCompressor::State {
    libdeflate_compressor* compressor = nullptr;
};

const char* CompressorName() {
    return "libdeflate";
}

EntryCompressor::EntryCompressor(int level) : state_(new State) {
    assert(level >= 1 && level <= LevelMax);
    state_->compressor = libdeflate_alloc_compressor(level);
    Require(state_->compressor != nullptr, "out of memory for the compressor");
}

EntryCompressor::~EntryCompressor() {
    libdeflate_free_compressor(state_->compressor);
}

bool EntryCompressor::Compress(const uint8_t* data, size_t size, Bytes& out) {
    if (size == 0)
        return false;
    // Room for one byte less than the data: a stream that does not fit is
    // one that does not pay, and libdeflate says so by returning 0.
    out.resize(size - 1);
    size_t n =
        size > 1 ? libdeflate_deflate_compress(state_->compressor, data, size, out.data(), out.size()) : 0;
    out.resize(n);
    return n != 0;
}

#else

struct EntryCompressor::State {
    int level = 9;
};

const char* CompressorName() {
    return "zlib";
}

EntryCompressor::EntryCompressor(int level) : state_(new State) {
    assert(level >= 1 && level <= LevelMax);
    state_->level = std::min(level, 9);
}

EntryCompressor::~EntryCompressor() = default;

bool EntryCompressor::Compress(const uint8_t* data, size_t size, Bytes& out) {
    if (size == 0)
        return false;
    z_stream z{};
    // Raw Deflate (negative window bits), the largest window and memory.
    Require(deflateInit2(&z, state_->level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK,
            "out of memory for the compressor");
    // zlib's longest searches: a little smaller than its level 9 alone.
    if (state_->level == 9)
        deflateTune(&z, 258, 258, 258, 4096);
    out.resize(size - 1);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int result = Z_OK;
    size_t done = 0;
    while (result == Z_OK) {
        // zlib counts in unsigned int: feed larger entries in steps.
        size_t step = std::min<size_t>(size - done, UINT_MAX / 2);
        z.next_in = const_cast<uint8_t*>(data + done);
        z.avail_in = uInt(step);
        done += step;
        result = deflate(&z, done == size ? Z_FINISH : Z_NO_FLUSH);
        if (z.avail_out == 0 && result != Z_STREAM_END)
            break;
    }
    size_t n = z.total_out;
    deflateEnd(&z);
    out.resize(n);
    return result == Z_STREAM_END;
}

#endif
