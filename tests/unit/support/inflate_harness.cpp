// Implementation of the decoder harness (see inflate_harness.h).
#include "support/inflate_harness.h"

#include "engine/crc32.h"
#include "engine/engine_state.h"
#include "engine/inflate.h"
#include "engine/output.h"
#include "engine/recovery.h"
#include "resources/packed_store.h"
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

void PrepareEngineBuffers() {
    static bool done = false;
    if (done)
        return;
    done = true;
    BuildCrcTable();
    if (!AllocateEngineBuffers())
        abort();
    if (!messageBuffer)
        messageBuffer = static_cast<char*>(AllocZeroed(MessageBufferSize));
    UnpackMessages();
}

// Calls Inflate inside a recovery point; -1 when a non-local exit came back.
static int GuardedInflate(bool* leftEarly) {
    RecoveryPoint point;
    *leftEarly = false;
    if (ARM_RECOVERY(point)) {
        *leftEarly = true;
        return -1;
    }
    int result = Inflate();
    DISARM_RECOVERY(point);
    return result;
}

int InflateIntoBuffer(const std::vector<uint8_t>& stream, uint8_t* dest, size_t destSize, size_t* written) {
    PrepareEngineBuffers();
    // The memory preset of the byte source, then the sink.
    extract.inPtr = const_cast<uint8_t*>(stream.data());
    extract.inCount = static_cast<int32_t>(stream.size());
    extract.outPtr = dest;
    extract.outEnd = dest + destSize;
    extract.memoryMode = 1;
    bool leftEarly;
    int result = GuardedInflate(&leftEarly);
    *written = static_cast<size_t>(extract.outPtr - dest);
    extract.memoryMode = 0;
    extract.inPtr = nullptr;
    extract.outEnd = nullptr;
    return result;
}

InflateRun InflateInMemory(const std::vector<uint8_t>& stream, size_t destSize, int32_t outCountBefore) {
    InflateRun run;
    // Exactly destSize bytes on the heap: a byte past them is an overflow
    // AddressSanitizer reports. One byte at least, so the pointer is real.
    uint8_t* dest = static_cast<uint8_t*>(malloc(destSize ? destSize : 1));
    PrepareEngineBuffers(); // before the preset: the first call unpacks the texts
    extract.outCount = outCountBefore;
    size_t written = 0;
    run.result = InflateIntoBuffer(stream, dest, destSize, &written);
    run.leftEarly = run.result == -1;
    run.output.assign(dest, dest + written);
    run.outCountAfter = extract.outCount;
    free(dest);
    return run;
}

std::string ScratchFolder(const std::string& name) {
    const char* base = getenv("TMPDIR");
    std::string root =
        std::string(base && *base ? base : "/tmp") + "/lumbra-inflate-" + std::to_string(getpid());
    std::string folder = root + "/" + name;
    std::filesystem::create_directories(folder);
    return folder;
}

InflateRun InflateThroughFiles(const std::vector<uint8_t>& stream, int32_t outCountBefore) {
    PrepareEngineBuffers();
    InflateRun run;
    std::string folder = ScratchFolder("files");
    std::string inPath = folder + "/stream.bin";
    std::string outPath = folder + "/output.bin";
    {
        std::ofstream in(inPath, std::ios::binary);
        in.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
    // The byte source as ExtractEntryData leaves it for an entry's data.
    extract.archiveFile = OpenFileForRead(inPath.c_str());
    extract.aheadCount = 0; // nothing of the new file is read ahead
    extract.spanned = 0;
    extract.entryEncrypted = 0;
    extract.memoryMode = 0;
    extract.entryRemaining = static_cast<uint32_t>(stream.size());
    extract.inCount = 0;
    // The sink for a new output file.
    extract.outputFile = CreateFileForWrite(outPath.c_str());
    for (int32_t i = 0; i < outCountBefore; i++)
        extract.outBuffer[i] = 0xEE;
    extract.outPtr = extract.outBuffer + outCountBefore;
    extract.outCount = outCountBefore;
    extract.crcRegister = 0xFFFFFFFFu;

    bool leftEarly;
    run.result = GuardedInflate(&leftEarly);
    run.leftEarly = leftEarly;
    // The last partial block, as the record walk hands it on.
    run.outCountAfter = extract.outCount;
    FlushLastBlock();
    run.crc = ~extract.crcRegister;
    CloseFile(extract.outputFile);
    CloseFile(extract.archiveFile);
    extract.outputFile = 0;
    extract.archiveFile = 0;

    std::ifstream out(outPath, std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    return run;
}
