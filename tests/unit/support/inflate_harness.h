// Runs the Deflate decoder the two ways the stub does: memory mode into a
// destination of exact size (so AddressSanitizer sees any byte past its
// end), and file mode from an archive file through the real output side
// into a file, with CRC. Each run sits inside a recovery point, so a
// non-local exit comes back as a flag instead of ending the test.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

struct InflateRun {
    int result = -1;             // Inflate's result; -1 after a non-local exit
    bool leftEarly = false;      // a non-local exit came back to the harness
    std::vector<uint8_t> output; // memory mode: the destination up to outPtr; file mode: the file
    uint32_t crc = 0;            // file mode: CRC-32 of every byte handed on
    int32_t outCountAfter = 0;   // outCount when Inflate returned
};

// Allocates the engine's window and buffers once (as start-up does) and
// builds the CRC table. Later calls do nothing.
void PrepareEngineBuffers();

// Memory mode: input is the whole stream; the destination holds destSize
// bytes and outEnd is its end. outCountBefore presets outCount.
InflateRun InflateInMemory(const std::vector<uint8_t>& stream, size_t destSize, int32_t outCountBefore = 0);
// The same with the destination supplied (and kept) by the caller.
int InflateIntoBuffer(const std::vector<uint8_t>& stream, uint8_t* dest, size_t destSize, size_t* written);

// File mode: the stream is written to a scratch archive file, read back
// through the byte source in 2048-byte refills, decoded into a scratch
// output file through FlushOutput; the last partial block is written and
// run through the CRC as the record walk does. outCountBefore bytes of 0xEE
// stand in the output block before the stream's first byte.
InflateRun InflateThroughFiles(const std::vector<uint8_t>& stream, int32_t outCountBefore = 0);

// A fresh scratch folder under the test temp folder.
std::string ScratchFolder(const std::string& name);
