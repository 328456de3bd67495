// The self-extractor file as the stub sees it: the parameter record in its
// data, the strings block after its image, and the checks that refuse a
// damaged, altered or unfinished file before anything is shown.
#include <stdint.h>
#include <windows.h>
#include "common/sfx_record.h"
#include "startup/stub_image.h"
#include "engine/archive_input.h"
#include "engine/crc32.h"
#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/record_walk.h"
#include "engine/recovery.h"
#include "common/messages.h"
#include "ui/dialog_state.h"
#include "ui/run_program.h"

char infoText[ParamInfoMax + 1];
char* startupMessage;
wchar_t* ownWidePath;

namespace {

// Copies one zero-terminated string of the block; returns the byte after its
// terminator. The caller has checked that a terminator lies inside the block.
const uint8_t* TakeString(const uint8_t* from, char* target, uint32_t targetSize) {
    if (target)
        CopyText(target, targetSize, reinterpret_cast<const char*>(from));
    while (*from)
        from++;
    return from + 1;
}

} // namespace

// The file read is exactly the one the system started: by its full wide
// path where the system has one, since the ANSI form of a name outside the
// code page holds "?" and could name another file. That one handle serves
// every check and the extraction.
void OpenArchive() {
    if (ownWidePath) {
        HANDLE file = CreateFileW(ownWidePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        // The simple file calls take the system's handle as it is.
        extract.archiveFile = file == INVALID_HANDLE_VALUE ? FileError : reinterpret_cast<FileHandle>(file);
    } else {
        extract.archiveFile = OpenFileForRead(extract.ownPath);
    }
    if (extract.archiveFile == FileError) {
        extract.archiveFile = 0;
        HeaderCorrupt();
    }
}

// The CRC covers the stub image and the strings block, with the stored CRC
// counted as zero. A hostile record can only make it fail, never make it
// read outside the copy.
void VerifyStubCrc(uint32_t length, uint32_t expectedCrc, const uint8_t* marker) {
    if (length < 8)
        HeaderCorrupt();
    uint8_t* copy = static_cast<uint8_t*>(AllocZeroed(length));
    if (!copy)
        HeaderCorrupt();
    if (SeekFile(extract.archiveFile, 0, SeekFromStart) != 0)
        HeaderCorrupt();
    if (static_cast<uint32_t>(ReadFile(extract.archiveFile, copy, length)) != length)
        HeaderCorrupt();
    uint32_t at = 0;
    for (;; at++) {
        if (at > length - 8)
            HeaderCorrupt();
        uint32_t i = 0;
        while (i < 8 && copy[at + i] == marker[i])
            i++;
        if (i == 8)
            break;
    }
    // The stored CRC must sit inside the copy to be zeroed.
    if (length - at < 12)
        HeaderCorrupt();
    for (int i = 8; i < 12; i++)
        copy[at + i] = 0;
    uint32_t start = 0;
    if (sfxRecord.flags & FlagCrcAfterHeaders) {
        if (length < 64)
            HeaderCorrupt();
        uint32_t peOffset = ReadLe32(copy + 60);
        if (peOffset > length || length - peOffset < PeHeadersSize)
            HeaderCorrupt();
        start = peOffset + PeHeadersSize;
    }
    extract.crcRegister = 0xFFFFFFFFu;
    CrcUpdate(copy + start, length - start);
    if (~extract.crcRegister != expectedCrc)
        HeaderCorrupt();
    FreeBlock(copy);
}

// Fills unzipFolder, startupMessage, titleText and infoText from the block
// between stringsOffset and archiveOffset. The block must hold five
// terminated strings within its 1,256 bytes; each copy is cut at its target.
void ReadParamStrings() {
    if (sfxRecord.stringsOffset == 0)
        return;
    if (sfxRecord.stringsOffset > sfxRecord.archiveOffset)
        HeaderCorrupt();
    uint32_t length = sfxRecord.archiveOffset - sfxRecord.stringsOffset;
    if (length > ParamStringsMax)
        HeaderCorrupt();
    if (extract.spanned)
        SwitchDisk(1, 1);
    if (static_cast<uint32_t>(SeekFile(extract.archiveFile, static_cast<int32_t>(sfxRecord.stringsOffset),
                                       SeekFromStart)) != sfxRecord.stringsOffset)
        HeaderCorrupt();
    uint8_t block[ParamStringsMax];
    if (static_cast<uint32_t>(ReadFile(extract.archiveFile, block, length)) != length)
        HeaderCorrupt();
    uint32_t terminators = 0;
    for (uint32_t i = 0; i < length; i++)
        terminators += block[i] == 0;
    if (terminators < 5)
        HeaderCorrupt();

    const uint8_t* next = TakeString(block, settings.unzipFolder, sizeof settings.unzipFolder);
    next = TakeString(next, (sfxRecord.flags & FlagRunProgram) ? runString : nullptr, sizeof runString);
    if (*next) {
        startupMessage = static_cast<char*>(AllocZeroed(ParamMessageMax + 1));
        if (!startupMessage)
            HeaderCorrupt();
    }
    next = TakeString(next, startupMessage, ParamMessageMax + 1);
    next = TakeString(next, (sfxRecord.flags & FlagTitleString) ? dialog.titleText : nullptr,
                      ParamTitleMax + 1);
    TakeString(next, infoText, ParamInfoMax + 1);
}

void VerifyEndRecord() {
    if (extract.spanned || sfxRecord.endRecordOffset == 0)
        return;
    uint8_t signature[4];
    if (static_cast<uint32_t>(SeekFile(extract.archiveFile, static_cast<int32_t>(sfxRecord.endRecordOffset),
                                       SeekFromStart)) != sfxRecord.endRecordOffset ||
        ReadFile(extract.archiveFile, signature, 4) != 4 || signature[0] != sigEnd[0] ||
        signature[1] != sigEnd[1] || signature[2] != sigEnd[2] || signature[3] != sigEnd[3])
        FatalError(MessageText(MsgDamaged));
}

// Compares the image's AddressOfEntryPoint, read afresh from the own file,
// with the one the builder recorded. Reads nothing but those two headers'
// bytes, through the handle that OpenArchive left; the position it leaves
// does not matter, since every later read seeks first.
bool VerifyEntryPoint() {
    uint8_t* headers = static_cast<uint8_t*>(AllocZeroed(PeHeadersSize));
    if (!headers)
        return false;
    bool matches = false;
    FileHandle file = extract.archiveFile;
    if (SeekFile(file, 0, SeekFromStart) == 0 && ReadFile(file, headers, 64) == 64) {
        uint32_t peOffset = ReadLe32(headers + 60);
        if (peOffset <= 0x7FFFFFFFu &&
            static_cast<uint32_t>(SeekFile(file, static_cast<int32_t>(peOffset), SeekFromStart)) == peOffset &&
            ReadFile(file, headers, PeHeadersSize) == static_cast<int32_t>(PeHeadersSize))
            matches = ReadLe32(headers + 40) == sfxRecord.entryPoint;
    }
    FreeBlock(headers);
    return matches;
}
