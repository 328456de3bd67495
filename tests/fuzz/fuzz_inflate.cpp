// Fuzz target of the Deflate decoder over raw streams, in the stub's two
// modes: memory mode into a destination of exact size (AddressSanitizer
// sees any byte past its end), and file mode from an archive file through
// the real output side into a file. Whatever the stream, the decoder must
// end (libFuzzer's timeout catches a loop), stay inside its buffers, write
// no more than the stream can encode, and agree with zlib (a black box
// here) on every stream zlib decodes.
//
// Input: one mode byte, then the stream.
//   bit 0      file mode instead of memory mode
//   bit 1      memory mode: destination exactly zlib's output length (when
//              zlib decodes the stream), less bits 2..3 bytes
//   bits 2..7  otherwise: destination of (value * 4096 + 7) bytes
#include "engine/crc32.h"
#include "engine/engine_state.h"
#include "engine/inflate.h"
#include "engine/output.h"
#include "engine/recovery.h"
#include "resources/packed_store.h"
#include "platform/host_script.h"
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// Deflate's ceiling: 258 bytes from one length code of 1 bit and a
// distance code of 1 bit, so 1032 bytes per input byte; the look-ahead and
// a final partial window add nothing beyond this margin.
const size_t MaxRatio = 1032;

void Prepare() {
    static bool done = false;
    if (done)
        return;
    done = true;
    BuildCrcTable();
    if (!AllocateEngineBuffers())
        abort();
    messageBuffer = static_cast<char*>(AllocZeroed(MessageBufferSize));
    UnpackMessages();
}

// zlib's verdict on the raw stream: true with its output when the stream
// ends properly within the input.
bool ZlibInflate(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        abort();
    out->assign(MaxRatio * size + 64, 0);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    int result = inflate(&z, Z_FINISH);
    out->resize(z.total_out);
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

int GuardedInflate() {
    RecoveryPoint point;
    if (ARM_RECOVERY(point))
        return -1;
    int result = Inflate();
    DISARM_RECOVERY(point);
    return result;
}

void Check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "fuzz_inflate: %s\n", what);
        abort();
    }
}

void MemoryMode(uint8_t mode, const uint8_t* data, size_t size, bool zlibOk,
                const std::vector<uint8_t>& expected) {
    size_t destSize = (mode & 2) && zlibOk
                          ? expected.size() - std::min<size_t>(expected.size(), (mode >> 2) & 3)
                          : size_t(mode >> 2) * 4096 + 7;
    uint8_t* dest = static_cast<uint8_t*>(malloc(destSize));
    extract.inPtr = const_cast<uint8_t*>(data);
    extract.inCount = static_cast<int32_t>(size);
    extract.outPtr = dest;
    extract.outEnd = dest + destSize;
    extract.outCount = 0;
    extract.memoryMode = 1;
    int result = GuardedInflate();
    size_t written = static_cast<size_t>(extract.outPtr - dest);
    extract.memoryMode = 0;
    extract.inPtr = nullptr;
    Check(result >= 0 && result <= 2, "result out of range, or a non-local exit");
    Check(written <= destSize, "wrote past the destination");
    if (zlibOk) {
        if (destSize >= expected.size()) {
            Check(result == 0, "zlib decodes the stream, we do not");
            Check(written == expected.size() && memcmp(dest, expected.data(), written) == 0,
                  "output differs from zlib");
        } else {
            Check(result == 1 && written == destSize, "destination too small, yet no stop at its end");
            Check(memcmp(dest, expected.data(), written) == 0, "output before the destination's end differs");
        }
    }
    free(dest);
}

void FileMode(const uint8_t* data, size_t size, bool zlibOk, const std::vector<uint8_t>& expected) {
    static std::string inPath, outPath;
    if (inPath.empty()) {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        inPath = std::string(base) + "/fuzz-inflate-in-" + std::to_string(getpid());
        outPath = std::string(base) + "/fuzz-inflate-out-" + std::to_string(getpid());
    }
    FILE* in = fopen(inPath.c_str(), "wb");
    if (size)
        fwrite(data, 1, size, in);
    fclose(in);
    extract.archiveFile = OpenFileForRead(inPath.c_str());
    extract.aheadCount = 0; // nothing of the new file is read ahead
    extract.spanned = 0;
    extract.entryEncrypted = 0;
    extract.entryRemaining = static_cast<uint32_t>(size);
    extract.inCount = 0;
    extract.outputFile = CreateFileForWrite(outPath.c_str());
    extract.outPtr = extract.outBuffer;
    extract.outCount = 0;
    extract.crcRegister = 0xFFFFFFFFu;
    extract.bytesWritten = 0;
    extract.lastProgress = 0;
    int result = GuardedInflate();
    Check(result >= 0 && result <= 2, "result out of range, or a non-local exit");
    Check(extract.outCount >= 0 && extract.outCount < 2048, "partial block out of range");
    size_t total = extract.bytesWritten + static_cast<uint32_t>(extract.outCount);
    FlushLastBlock();
    CloseFile(extract.outputFile);
    CloseFile(extract.archiveFile);
    extract.outputFile = 0;
    extract.archiveFile = 0;
    Check(total <= MaxRatio * size + WindowSize, "more output than the stream can encode");
    if (zlibOk) {
        Check(result == 0, "zlib decodes the stream, we do not (file mode)");
        Check(total == expected.size(), "file length differs from zlib");
        uint32_t crc = static_cast<uint32_t>(crc32(0, expected.data(), static_cast<uInt>(expected.size())));
        Check(~extract.crcRegister == crc, "CRC differs from zlib's output");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 100000)
        return 0;
    Prepare();
    HostResetScript();
    uint8_t mode = data[0];
    data++;
    size--;
    std::vector<uint8_t> expected;
    bool zlibOk = ZlibInflate(data, size, &expected);
    if (mode & 1)
        FileMode(data, size, zlibOk, expected);
    else
        MemoryMode(mode, data, size, zlibOk, expected);
    return 0;
}
