// The engine's global state: one instance, created by start-up and kept for
// the whole process. Each group of fields belongs to the stage named above
// it; the others read it. See the stage's file for the contract of each.
#pragma once
#include <stdint.h>
#include "platform/platform.h"

enum : uint32_t {
    IoBlockSize = 2048,       // the sink's block (CRC, progress); a spanned set's data goes out in it
    // Writes of output files, and reads of a spanned set's parts: a call
    // into the system costs far more than moving 64 KB, most of all under
    // Wine, and neither the user nor a disk prompt can tell the difference.
    LargeBlockSize = 65536,
    // Reads of a single-volume archive. Under Wine a stored 100 MB entry
    // read in 64 KB blocks took about 0.17 s beyond the program's start,
    // where 128 KB and larger blocks took 0.05-0.08 s; a read of 256 KB from
    // a local disk still ends well within a cancel poll's 100 ms. A spanned
    // set's removable disks are slow, so their reads stay at LargeBlockSize.
    ReadAheadSize = 262144,
    InBufferAlloc = ReadAheadSize + 20,  // the look-ahead, 20 spare bytes
    IoBufferAlloc = LargeBlockSize + 20, // the output buffer, 20 spare bytes
    WindowSize = 32768,       // Deflate's sliding window
    WindowAlloc = 32776,      // ... as allocated: 8 spare bytes
    // Longest entry name: what the header's 16-bit length can say. What
    // Windows cannot hold is refused by its length in UTF-16 units (a
    // component over 255, a path over what LongestPath allows).
    MaxEntryName = 65535,
    MaxFolder = 260,          // longest destination folder
    // folder (ANSI, or UTF-8 at up to 3 bytes a character), separator, entry
    // name and terminator
    PathBufferSize = 3 * MaxFolder + 1 + MaxEntryName + 1,
    MessageBufferSize = 500,  // messageBuffer
    // A message that embeds a path: every path of 259 characters or fewer in
    // ANSI, the longest text around it; a longer path is cut.
    PathMessageSize = 1024 + 128,
};

// Fields of localHeader (the local header from its offset 4 on), by offset.
enum LocalHeaderField {
    LocalFlagBits = 2,     // u16: bit 0 encrypted, bit 3 data descriptor follows (windows.h owns "LocalFlags")
    LocalMethod = 4,       // u16: 0 stored, 8 deflated
    LocalTime = 6,         // u16: DOS time
    LocalDate = 8,         // u16: DOS date
    LocalCrc = 10,         // u32: CRC-32 of the uncompressed data
    LocalCompressed = 14,  // u32: compressed size, encryption header included
    LocalUncompressed = 18,// u32
    LocalNameLength = 22,  // u16
    LocalExtraLength = 24, // u16
};

enum : uint16_t {
    FlagBitUtf8Name = 0x0800, // general purpose bit 11: the name is UTF-8
};

// Little-endian fields of the records as read.
inline uint16_t ReadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t ReadLe32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct ExtractState {
    // archive input (archive_input.cpp)
    FileHandle archiveFile;   // the own file, or the part on the current disk; 0 while closed
    char ownPath[MaxFolder + 1];
    int spanned;              // FlagSpanned
    int diskFileIsExe;        // FlagExeParts
    uint16_t currentDisk;
    uint8_t* inBuffer;        // InBufferAlloc bytes: the look-ahead over the archive file
    uint8_t* aheadPtr;        // archive bytes read but not yet taken, in inBuffer
    uint32_t aheadCount;      // how many; 0 whenever the file is opened or moved
    uint8_t* inPtr;           // next unread input byte
    int32_t inCount;          // unread bytes at inPtr
    uint32_t entryRemaining;  // compressed bytes of the entry not yet read
    int memoryMode;           // byte source and sink work on memory blocks
    uint16_t byteCell;        // the decoder's last byte taken (NextByte puts each here)

    // record walk (record_walk.cpp)
    uint8_t localHeader[26];  // local header, offsets 4..29
    int entryEncrypted;
    int entryHasDescriptor;
    int nameIsUtf8;           // flag bit 11: the entry's name, and so its paths, are UTF-8
    int hasExactTime;         // exactTimes came from the extra field
    FileTimes exactTimes;
    uint32_t filesExtracted;

    // output (output.cpp)
    FileHandle outputFile;    // 0 when none
    char entryName[PathBufferSize];  // entry name, then the composed path (UTF-8 when nameIsUtf8)
    char outputName[PathBufferSize]; // the path as named in messages, in ANSI
    char knownFolder[PathBufferSize]; // made or found in this run, with every folder above it
    int knownFolderUtf8;             // knownFolder's bytes are UTF-8
    char folderPath[PathBufferSize]; // a path being composed, or made a folder at a time
    uint8_t* outBuffer;       // IoBufferAlloc bytes: full blocks waiting for their write, then the current one
    uint8_t* outPtr;          // next output byte
    uint8_t* outEnd;          // memory mode: end of the destination, never written past
    int32_t outCount;         // bytes in the current block, 0..2048
    uint32_t crcRegister;
    uint32_t bytesWritten;    // full blocks written in this run
    uint32_t lastProgress;    // bytesWritten at the last meter update

    // Deflate (inflate.cpp)
    uint32_t bitBuf;
    uint16_t bitCount;
    uint16_t windowPos;
    uint8_t* slideWindow;     // WindowAlloc bytes

    // decryption (decrypt.cpp)
    uint32_t key0, key1, key2;
    const char* password;     // null when none was given
};

extern ExtractState extract;

// The window and the input and output buffers, zero-filled, as start-up
// makes them before anything is read; false when one could not be had.
bool AllocateEngineBuffers();

// Where the engine formats its messages (MessageBufferSize bytes).
extern char* messageBuffer;
