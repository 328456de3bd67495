// Decoding speed of our Deflate decoder beside zlib and libdeflate over the
// same streams (every Deflate entry of the Info-ZIP archives given), and
// whole extraction by our engine beside Info-ZIP unzip. Prints MB/s of
// output (1 MB = 10^6 bytes) and ratios; asserts nothing about time.
// Each figure is the best of N runs, by CPU time (user and system, the
// child's for unzip), which a machine shared with other work disturbs
// less than the clock on the wall; wall-clock MB/s follow in brackets.
//
// Usage: inflate_bench [--repeat N] [--scratch DIR] [--only-ours] ARCHIVE.zip...
//   --only-ours  times our decoder in memory mode alone (for profiling)
//   --no-extract leaves out the whole extractions
#include "engine/archive_input.h"
#include "engine/crc32.h"
#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/inflate.h"
#include "engine/output.h"
#include "engine/record_walk.h"
#include "engine/recovery.h"
#include "resources/packed_store.h"
#include "platform/host_script.h"
#include "common/sfx_record.h"
#include "engine/run_settings.h"
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <libdeflate.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

typedef std::vector<uint8_t> Data;
typedef std::chrono::steady_clock Clock;

const size_t BlockSize = 2048; // the stub's input and output blocks

struct Entry {
    std::string name;
    size_t dataOffset; // in the archive file
    uint32_t compressed, uncompressed, crc;
};

struct Archive {
    std::string path;
    Data bytes;
    std::vector<Entry> deflated;
    uint64_t deflatedOutput = 0; // bytes the Deflate entries decode to
    uint64_t allOutput = 0;      // bytes of every file entry, stored ones included
    size_t files = 0;
};

uint32_t Le16(const Data& d, size_t at) {
    return d[at] | d[at + 1] << 8;
}
uint32_t Le32(const Data& d, size_t at) {
    return Le16(d, at) | Le16(d, at + 2) << 16;
}

// Walks the local headers front to back (Info-ZIP writes sizes into them
// when its output is a file).
Archive Load(const std::string& path) {
    Archive a;
    a.path = path;
    std::ifstream in(path, std::ios::binary);
    a.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    size_t at = 0;
    while (at + 30 <= a.bytes.size() && Le32(a.bytes, at) == 0x04034B50) {
        uint32_t flags = Le16(a.bytes, at + 6), method = Le16(a.bytes, at + 8);
        Entry e;
        e.crc = Le32(a.bytes, at + 14);
        e.compressed = Le32(a.bytes, at + 18);
        e.uncompressed = Le32(a.bytes, at + 22);
        uint32_t nameLength = Le16(a.bytes, at + 26), extraLength = Le16(a.bytes, at + 28);
        e.name.assign(a.bytes.begin() + static_cast<long>(at + 30),
                      a.bytes.begin() + static_cast<long>(at + 30 + nameLength));
        e.dataOffset = at + 30 + nameLength + extraLength;
        if (flags & 8) {
            fprintf(stderr, "%s: data descriptors are not expected here\n", path.c_str());
            exit(1);
        }
        if (!e.name.empty() && e.name.back() != '/') {
            a.files++;
            a.allOutput += e.uncompressed;
        }
        if (method == 8) {
            a.deflated.push_back(e);
            a.deflatedOutput += e.uncompressed;
        }
        at = e.dataOffset + e.compressed;
    }
    return a;
}

struct Time {
    double cpu = 1e30, wall = 1e30; // seconds, the best of the runs
    void Keep(double c, double w) {
        cpu = c < cpu ? c : cpu;
        wall = w < wall ? w : wall;
    }
};

// CPU time of this process and of its waited-for children, in seconds.
double CpuSeconds() {
    struct rusage self, children;
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto sum = [](const struct rusage& r) {
        return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    return sum(self) + sum(children);
}

// Times one run of `pass`.
void Measure(Time& t, const std::function<void()>& pass) {
    double cpu = CpuSeconds();
    Clock::time_point start = Clock::now();
    pass();
    t.Keep(CpuSeconds() - cpu, std::chrono::duration<double>(Clock::now() - start).count());
}

// Best of `repeat` runs of `pass`.
Time Best(int repeat, const std::function<void()>& pass) {
    Time t;
    for (int i = 0; i < repeat; i++)
        Measure(t, pass);
    return t;
}

void Fail(const std::string& what, const Entry& e) {
    fprintf(stderr, "inflate_bench: %s: %s\n", what.c_str(), e.name.c_str());
    exit(1);
}

// The engine as start-up leaves it.
void PrepareEngine() {
    BuildCrcTable();
    FormSignatures();
    if (!AllocateEngineBuffers())
        exit(1);
    messageBuffer = static_cast<char*>(AllocZeroed(MessageBufferSize));
    UnpackMessages();
    extract.currentDisk = 1;
}

int GuardedInflate() {
    RecoveryPoint point;
    if (ARM_RECOVERY(point))
        return -1;
    int result = Inflate();
    DISARM_RECOVERY(point);
    return result;
}

// Ours in memory mode: the whole stream from memory into a destination.
void OursInMemory(const Archive& a, const std::vector<Entry>& entries, Data& out) {
    for (const Entry& e : entries) {
        extract.inPtr = const_cast<uint8_t*>(a.bytes.data() + e.dataOffset);
        extract.inCount = static_cast<int32_t>(e.compressed);
        extract.outPtr = out.data();
        extract.outEnd = out.data() + e.uncompressed;
        extract.outCount = 0;
        extract.memoryMode = 1;
        int result = GuardedInflate();
        extract.memoryMode = 0;
        if (result != 0 || extract.outPtr != out.data() + e.uncompressed)
            Fail("our decoder failed (memory mode)", e);
    }
}

// Ours as an entry is extracted, less the file's creation: 256 KB reads from
// the archive file through the look-ahead, 2048-byte blocks through
// FlushOutput (CRC; a write to /dev/null and a cancel poll per 64 KB), the
// last partial block as the record walk does.
void OursThroughFiles(const Archive& a, FileHandle archive, FileHandle sink) {
    extract.archiveFile = archive;
    extract.outputFile = sink;
    for (const Entry& e : a.deflated) {
        SeekArchive(e.dataOffset);
        extract.entryRemaining = e.compressed;
        extract.inCount = 0;
        extract.outPtr = extract.outBuffer;
        extract.outCount = 0;
        extract.crcRegister = 0xFFFFFFFFu;
        int result = GuardedInflate();
        FlushLastBlock();
        if (result != 0 || ~extract.crcRegister != e.crc)
            Fail("our decoder failed (file mode)", e);
    }
    extract.archiveFile = 0;
    extract.outputFile = 0;
}

void ZlibWhole(const Archive& a, Data& out) {
    for (const Entry& e : a.deflated) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<uint8_t*>(a.bytes.data() + e.dataOffset);
        z.avail_in = e.compressed;
        z.next_out = out.data();
        z.avail_out = e.uncompressed;
        int result = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (result != Z_STREAM_END || z.total_out != e.uncompressed)
            Fail("zlib failed", e);
    }
}

// The CRC-32 one byte per step through the 256-entry table, as CrcUpdate
// was before it took 8 bytes per step: the reference for both figures.
uint32_t BytewiseCrc(uint32_t crc, const uint8_t* p, size_t n) {
    while (n--)
        crc = CrcStep(crc, *p++);
    return crc;
}

enum CrcKind { NoCrc, BytewiseTableCrc, OurCrcUpdate };

// zlib through the same buffers: 2048-byte reads from the archive file,
// 2048-byte output blocks written to /dev/null, with or without a CRC.
void ZlibBlocks(const Archive& a, int archiveFd, int sinkFd, CrcKind crc) {
    uint8_t in[BlockSize], out[BlockSize];
    for (const Entry& e : a.deflated) {
        z_stream z{};
        inflateInit2(&z, -15);
        lseek(archiveFd, static_cast<off_t>(e.dataOffset), SEEK_SET);
        uint32_t remaining = e.compressed;
        extract.crcRegister = 0xFFFFFFFFu;
        int result = Z_OK;
        z.next_out = out;
        z.avail_out = BlockSize;
        while (result == Z_OK) {
            if (z.avail_in == 0 && remaining > 0) {
                uint32_t want = remaining < BlockSize ? remaining : BlockSize;
                if (read(archiveFd, in, want) != static_cast<ssize_t>(want))
                    Fail("read", e);
                remaining -= want;
                z.next_in = in;
                z.avail_in = want;
            }
            result = inflate(&z, Z_NO_FLUSH);
            if (z.avail_out == 0 || result == Z_STREAM_END) {
                size_t have = BlockSize - z.avail_out;
                if (crc == OurCrcUpdate)
                    CrcUpdate(out, static_cast<uint32_t>(have));
                else if (crc == BytewiseTableCrc)
                    extract.crcRegister = BytewiseCrc(extract.crcRegister, out, have);
                if (write(sinkFd, out, have) != static_cast<ssize_t>(have))
                    Fail("write", e);
                z.next_out = out;
                z.avail_out = BlockSize;
            }
        }
        inflateEnd(&z);
        if (result != Z_STREAM_END || (crc != NoCrc && ~extract.crcRegister != e.crc))
            Fail("zlib failed (2 KB blocks)", e);
    }
}

void Libdeflate(const Archive& a, const std::vector<Entry>& entries, Data& out, libdeflate_decompressor* d) {
    for (const Entry& e : entries) {
        size_t got = 0;
        if (libdeflate_deflate_decompress(d, a.bytes.data() + e.dataOffset, e.compressed, out.data(),
                                          e.uncompressed, &got) != LIBDEFLATE_SUCCESS ||
            got != e.uncompressed)
            Fail("libdeflate failed", e);
    }
}

std::string RemoveAndMake(const std::string& dir) {
    std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (system(command.c_str()) != 0)
        exit(1);
    return dir;
}

// Our engine's whole run over the archive (the own file mapped as drive D:
// of the host layer), into scratch/engine.
void OursExtract(const Archive& a, const std::string& scratch, Time& t) {
    std::string folder = a.path.substr(0, a.path.rfind('/'));
    std::string file = a.path.substr(a.path.rfind('/') + 1);
    RemoveAndMake(scratch + "/engine");
    HostResetScript();
    HostResetFeedback();
    HostMapDrive('D', folder, 3);
    HostMapDrive('E', scratch, 3);
    CopyText(extract.ownPath, sizeof extract.ownPath, ("D:\\" + file).c_str());
    CopyText(settings.unzipFolder, sizeof settings.unzipFolder, "E:\\engine");
    settings.overwriteAll = 1;
    sfxRecord.archiveOffset = 0;
    sfxRecord.totalUncompressed = static_cast<uint32_t>(a.allOutput);
    extract.archiveFile = OpenFileForRead(extract.ownPath);
    extract.bytesWritten = 0;
    extract.lastProgress = 0;
    extract.filesExtracted = 0;
    int result = RunCompleted;
    Measure(t, [&] { result = ExtractAll(); });
    CloseFile(extract.archiveFile);
    extract.archiveFile = 0;
    if (result != RunCompleted || extract.filesExtracted < a.files) {
        fprintf(stderr, "inflate_bench: our extraction of %s ended with %d after %u files\n", a.path.c_str(),
                result, extract.filesExtracted);
        for (const HostBox& box : HostBoxes())
            fprintf(stderr, "  box: %s\n", box.text.c_str());
        exit(1);
    }
}

void UnzipExtract(const Archive& a, const std::string& scratch, Time& t) {
    std::string dir = RemoveAndMake(scratch + "/unzip");
    std::string command = "unzip -qq -o '" + a.path + "' -d '" + dir + "'";
    int status = 0;
    Measure(t, [&] { status = system(command.c_str()); });
    if (status != 0) {
        fprintf(stderr, "inflate_bench: unzip failed on %s\n", a.path.c_str());
        exit(1);
    }
}

double MBs(uint64_t bytes, double seconds) {
    return bytes / seconds / 1e6;
}

// "cpu-figure (wall-figure)" and, given a reference, the ratio of our CPU
// speed to the reference's.
std::string Figure(uint64_t bytes, const Time& t) {
    char text[64];
    snprintf(text, sizeof text, "%8.1f (%6.1f)", MBs(bytes, t.cpu), MBs(bytes, t.wall));
    return text;
}

} // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    std::string scratch = "/dev/shm/lumbra-bench";
    bool onlyOurs = false;
    bool noExtract = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--repeat" && i + 1 < argc)
            repeat = atoi(argv[++i]);
        else if (arg == "--scratch" && i + 1 < argc)
            scratch = argv[++i];
        else if (arg == "--only-ours")
            onlyOurs = true;
        else if (arg == "--no-extract")
            noExtract = true;
        else
            paths.push_back(arg);
    }
    if (paths.empty()) {
        fprintf(stderr, "usage: inflate_bench [--repeat N] [--scratch DIR] ARCHIVE.zip...\n");
        return 2;
    }
    PrepareEngine();
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    int devNull = open("/dev/null", O_WRONLY);
    FileHandle nullSink = CreateFileForWrite("/dev/null");

    printf("MB/s of decoded output (10^6 bytes/s), best of %d; ratios are ours / theirs\n\n", repeat);
    for (const std::string& path : paths) {
        Archive a = Load(path);
        size_t largest = 0;
        uint64_t compressed = 0;
        for (const Entry& e : a.deflated) {
            largest = e.uncompressed > largest ? e.uncompressed : largest;
            compressed += e.compressed;
        }
        Data out(largest ? largest : 1);
        int archiveFd = open(path.c_str(), O_RDONLY);
        FileHandle archive = OpenFileForRead(path.c_str());
        uint64_t n = a.deflatedOutput;

        // Correctness first: our output equals libdeflate's for every entry.
        {
            Data theirs(out.size());
            for (const Entry& e : a.deflated) {
                OursInMemory(a, {e}, out);
                Libdeflate(a, {e}, theirs, decompressor);
                if (memcmp(out.data(), theirs.data(), e.uncompressed) != 0)
                    Fail("our output differs from libdeflate's", e);
            }
        }

        Time oursMemory = Best(repeat, [&] { OursInMemory(a, a.deflated, out); });
        if (onlyOurs) {
            printf("%s: ours (memory mode) %s\n", path.c_str(), Figure(n, oursMemory).c_str());
            continue;
        }
        Time oursFiles = Best(repeat, [&] { OursThroughFiles(a, archive, nullSink); });
        Time zlibWhole = Best(repeat, [&] { ZlibWhole(a, out); });
        Time zlibBlocks = Best(repeat, [&] { ZlibBlocks(a, archiveFd, devNull, NoCrc); });
        Time zlibBlocksTable = Best(repeat, [&] { ZlibBlocks(a, archiveFd, devNull, BytewiseTableCrc); });
        Time zlibBlocksCrc = Best(repeat, [&] { ZlibBlocks(a, archiveFd, devNull, OurCrcUpdate); });
        Time libdeflate = Best(repeat, [&] { Libdeflate(a, a.deflated, out, decompressor); });
        // CRC alone over the decoded bytes (decoded once more, not timed).
        Data all;
        all.reserve(n);
        for (const Entry& e : a.deflated) {
            Libdeflate(a, {e}, out, decompressor);
            all.insert(all.end(), out.begin(), out.begin() + e.uncompressed);
        }
        uint32_t bytewise = 0;
        Time crcBytewise = Best(repeat, [&] {
            bytewise = 0xFFFFFFFFu;
            for (size_t at = 0; at < all.size(); at += BlockSize)
                bytewise = BytewiseCrc(bytewise, all.data() + at, std::min(BlockSize, all.size() - at));
        });
        Time crcUpdate = Best(repeat, [&] {
            extract.crcRegister = 0xFFFFFFFFu;
            for (size_t at = 0; at < all.size(); at += BlockSize)
                CrcUpdate(all.data() + at, static_cast<uint32_t>(std::min(BlockSize, all.size() - at)));
        });
        if (extract.crcRegister != bytewise) {
            fprintf(stderr, "inflate_bench: CrcUpdate differs from the byte-wise CRC\n");
            return 1;
        }

        Time oursExtract, unzip;
        for (int i = 0; i < repeat && !noExtract; i++) {
            OursExtract(a, scratch, oursExtract);
            UnzipExtract(a, scratch, unzip);
        }
        RemoveAndMake(scratch);

        auto line = [&](const char* name, uint64_t bytes, const Time& t, const char* versus,
                        const Time* ours) {
            printf("    %-34s %s", name, Figure(bytes, t).c_str());
            if (ours)
                printf("   ours/%s %.2f", versus, t.cpu / ours->cpu);
            printf("\n");
        };
        printf("%s: %zu files, %zu Deflate entries, %.1f MB -> %.1f MB (%.1f%%)\n", path.c_str(), a.files,
               a.deflated.size(), compressed / 1e6, n / 1e6, n ? 100.0 * compressed / n : 0.0);
        printf("  decoder, memory to memory                  MB/s cpu (wall)\n");
        line("ours (memory mode)", n, oursMemory, "", nullptr);
        line("zlib inflate, whole buffer", n, zlibWhole, "zlib", &oursMemory);
        line("libdeflate, whole buffer", n, libdeflate, "libdeflate", &oursMemory);
        printf("  decoder through 2 KB reads and 2 KB blocks, written to /dev/null\n");
        line("ours (file mode, with CRC)", n, oursFiles, "", nullptr);
        line("zlib, no CRC", n, zlibBlocks, "zlib", &oursFiles);
        line("zlib, byte-wise table CRC", n, zlibBlocksTable, "zlib", &oursFiles);
        line("zlib, our CrcUpdate", n, zlibBlocksCrc, "zlib", &oursFiles);
        printf("  CRC-32 alone over the output, 2 KB at a time\n");
        line("byte-wise table", n, crcBytewise, "", nullptr);
        printf("    %-34s %s   sliced/byte-wise %.2f\n", "CrcUpdate (slicing by 16)",
               Figure(n, crcUpdate).c_str(), crcBytewise.cpu / crcUpdate.cpu);
        if (!noExtract) {
            printf("  whole extraction into %s (%.1f MB of files)\n", scratch.c_str(), a.allOutput / 1e6);
            line("ours (native engine, ExtractAll)", a.allOutput, oursExtract, "", nullptr);
            line("Info-ZIP unzip", a.allOutput, unzip, "unzip", &oursExtract);
        }
        printf("\n");
        fflush(stdout);
        close(archiveFd);
        CloseFile(archive);
    }
    libdeflate_free_decompressor(decompressor);
    return 0;
}
