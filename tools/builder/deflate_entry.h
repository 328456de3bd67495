// The compressor behind `make FOLDER`: one entry's bytes in, a raw Deflate
// stream out, as small as the chosen level makes it.
#pragma once
#include "bytes.h"

#include <memory>

// Level 0 stores every entry. Levels 1 to 12 are libdeflate's (12 is the
// smallest it writes); where the builder is made without libdeflate they
// map onto zlib's 1 to 9. The default serves size first.
enum : int { LevelStore = 0, LevelMax = 12, LevelDefault = 12 };

// The library behind the levels, for --version and the help text.
const char* CompressorName();

class EntryCompressor {
  public:
    explicit EntryCompressor(int level);
    ~EntryCompressor();
    EntryCompressor(const EntryCompressor&) = delete;
    EntryCompressor& operator=(const EntryCompressor&) = delete;

    // The Deflate stream of `data`; false (and `out` undefined) when it
    // would not be smaller than the data, so that storing pays.
    bool Compress(const uint8_t* data, size_t size, Bytes& out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};
