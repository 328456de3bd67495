// One extraction run: the archive is walked front to back by its 4-byte
// record signatures, without the central directory. Each local header is
// handled as it comes (folders made, files extracted, verified and stamped),
// central headers are passed over, and the end record ends the walk.
#include "engine/record_walk.h"

#include "engine/archive_input.h"
#include "engine/crc32.h"
#include "engine/decrypt.h"
#include "engine/engine_state.h"
#include "engine/exact_time.h"
#include "engine/format.h"
#include "engine/inflate.h"
#include "engine/output.h"
#include "engine/recovery.h"
#include "common/messages.h"
#include "common/name_rules.h"
#include "common/sfx_record.h"
#include "engine/run_settings.h"
#include "engine/run_feedback.h"

uint8_t sigLocal[5], sigCentral[5], sigEnd[5], sigSpanMarker[5], sigSingleDisk[5];

namespace {

enum : uint32_t {
    EncryptionHeaderSize = 12, // in front of an encrypted entry's data
    LocalHeaderRest = 26,   // local header after its signature
    CentralHeaderRest = 42, // central directory header after its signature
    EndRecordRest = 18,     // end of central directory record after its signature
    DescriptorSize = 16,    // signature, CRC-32, both sizes
    CentralNameLength = 24, // offsets inside the 42 bytes
    CentralExtraLength = 26,
    CentralCommentLength = 28,
    EndCommentLength = 16,  // offset inside the 18 bytes
    MethodStored = 0,
    MethodDeflated = 8,
};

// The tails of the five signatures, kept apart from their lead byte 'P' so
// that the stub's image holds no signature a ZIP reader could take for a
// record of the archive. The leading zero keeps a stray 'P' in front of the
// table from completing the first one. Read-only: the writable data section
// holds only what the loader and the run must write.
const uint8_t signatureTails[16] = {
    0,
    0x4B, 0x03, 0x04, // local file header
    0x4B, 0x01, 0x02, // central directory header
    0x4B, 0x05, 0x06, // end of central directory record
    0x4B, 0x07, 0x08, // spanning marker (and data descriptor)
    0x4B, 0x30, 0x30, // PK00: a spanned archive that fits on one disk
};
uint8_t* const signatureSlots[5] = {sigLocal, sigCentral, sigEnd, sigSpanMarker, sigSingleDisk};

bool SameSignature(const uint8_t* bytes, const uint8_t* signature) {
    uint32_t a, b;
    __builtin_memcpy(&a, bytes, 4);
    __builtin_memcpy(&b, signature, 4);
    return a == b;
}

// Reads count bytes of a record's fixed part. A short read on a spanned
// set means this disk's part has ended: the whole part is read again from
// the start of the next disk (a record never straddles two disks).
void ReadRecord(uint8_t* buffer, uint32_t count, int spannedCode, int plainCode) {
    if (ReadArchive(buffer, count))
        return;
    if (!extract.spanned)
        ReadError(plainCode);
    SwitchDisk(static_cast<uint16_t>(extract.currentDisk + 1), extract.diskFileIsExe);
    if (!ReadArchive(buffer, count))
        ReadError(spannedCode);
}

// The entry names are joined to the destination folder as they come, so a
// name with a ".." component (either separator) or any colon (a drive, or a
// stream of a file) could lead outside it, and a component that Windows
// takes for a device or renames would not give the entry's file; a UTF-8
// name is held to the rules as the text it decodes to, and one that is no
// strict UTF-8 is refused like a name leading outside (JudgeEntryName). So is
// a UTF-8 name that the system cannot give a file exactly (the Windows 95
// family writes through its code page). A path longer than the file calls
// take cannot be written either. Such an entry ends the run before anything
// of it is made. Expects the name's `length` bytes as read in entryName.
void RefuseUnsafeName(uint32_t length) {
    const char* name = extract.entryName;
    uint32_t units;
    NameVerdict verdict = JudgeEntryName(name, length, extract.nameIsUtf8, &units);
    if (verdict == NameAccepted && !NameFitsSystem(name, extract.nameIsUtf8))
        verdict = NameLeadsOutside;
    if (verdict == NameLeadsOutside)
        FatalWithPath(MsgUnsafeName, name);
    if (verdict == NameNotForWindows)
        FatalWithPath(MsgDeviceName, name);
    // The folder's bytes are at least its characters: the whole path's
    // length in UTF-16 units is never more than this.
    if (verdict == NameTooLong || TextLength(settings.unzipFolder) + 1 + units > LongestPath())
        FatalError(MessageText(MsgNameTooLong));
}

// Expects archiveFile at the entry's data (after the encryption header) and
// entryRemaining counting it. Creates the file, decodes into it, writes the
// last partial block, stamps and closes it, then compares the CRC with the
// local header's. Leaves entryRemaining at the data's bytes never handed out
// (at most one), for the caller to pass over.
void ExtractEntryData() {
    extract.outPtr = extract.outBuffer;
    extract.crcRegister = 0xFFFFFFFF;
    extract.inCount = 0;
    extract.outCount = 0;
    CreateOutputFile();
    bool sound = true;
    if (extract.entryRemaining > 0) {
        uint16_t method = ReadLe16(extract.localHeader + LocalMethod);
        if (method == MethodStored) {
            ShowStatusText();
            uint16_t cell = 0;
            while (NextByte(&cell)) {
                *extract.outPtr++ = static_cast<uint8_t>(cell);
                if (++extract.outCount == IoBlockSize)
                    FlushOutput();
                // The rest of the input block, as far as the output block reaches.
                uint32_t run =
                    TakeInputRun(extract.outPtr, IoBlockSize - static_cast<uint32_t>(extract.outCount));
                extract.outPtr += run;
                extract.outCount += static_cast<int32_t>(run);
                if (extract.outCount == static_cast<int32_t>(IoBlockSize))
                    FlushOutput();
            }
        } else if (method == MethodDeflated) {
            ShowStatusText();
            // The stream must end where the header says the data ends: its
            // last code may have looked ahead at one byte it did not use,
            // no more. Bytes behind an earlier end belong to no file and are
            // never taken for records: the walk passes over them, and the
            // entry is damaged.
            sound =
                Inflate() == InflateOk && extract.entryRemaining <= 1 &&
                InflateBytesPastEnd() + static_cast<uint32_t>(extract.inCount) + extract.entryRemaining <= 1;
        } else {
            FatalError(MessageText(MsgBadMethod));
        }
    }
    extract.filesExtracted++;
    FlushLastBlock();
    StampFileTime();
    CloseFile(extract.outputFile);
    extract.outputFile = 0;
    uint32_t crc = ~extract.crcRegister;
    uint32_t expected = ReadLe32(extract.localHeader + LocalCrc);
    if (crc != expected || !sound) {
        char text[PathMessageSize];
        FormatText(text, sizeof text, MessageText(MsgBadCrc), extract.outputName, crc, expected);
        FatalError(text);
    }
}

// Expects archiveFile just after a local header's signature; leaves it after
// the entry's data and data descriptor.
void ReadLocalEntry() {
    ReadRecord(extract.localHeader, LocalHeaderRest, 3, 4);
    uint16_t flags = ReadLe16(extract.localHeader + LocalFlagBits);
    extract.entryEncrypted = flags & 1;
    extract.entryHasDescriptor = (flags >> 3) & 1;
    extract.nameIsUtf8 = (flags & FlagBitUtf8Name) != 0;
    extract.entryRemaining = ReadLe32(extract.localHeader + LocalCompressed);
    uint32_t nameLength = ReadLe16(extract.localHeader + LocalNameLength);
    if (nameLength > MaxEntryName)
        FatalError(MessageText(MsgNameTooLong));
    ReadName(nameLength, extract.entryName);
    RefuseUnsafeName(nameLength);
    // An encrypted entry begins with its 12-byte encryption header; a shorter
    // one would wrap the byte counter and read the next record as its data.
    if (extract.entryEncrypted && extract.entryRemaining < EncryptionHeaderSize)
        FatalError(MessageText(MsgBadHeader));
    // The exact times are taken where the field lies in the look-ahead; a
    // field the file does not hold whole is only passed over, as before.
    uint32_t extraLength = ReadLe16(extract.localHeader + LocalExtraLength);
    const uint8_t* extra = PeekArchive(extraLength);
    extract.hasExactTime = extra && FindExactTimes(extra, extraLength, &extract.exactTimes);
    SkipArchive(extraLength);

    // The name is judged as the text the later steps see: a zero byte
    // inside it ends it there, so its last character is the one before.
    uint32_t compressed = extract.entryRemaining;
    uint32_t textLength = TextLength(extract.entryName);
    TextForDisplay(extract.entryName, extract.nameIsUtf8, extract.outputName, sizeof extract.outputName);
    if (textLength && IsSeparator(extract.entryName[textLength - 1])) {
        // A folder entry: made with its parents; not counted, not stamped.
        CreateParentFolders();
        if (ReadLe32(extract.localHeader + LocalUncompressed) == 0 && compressed > 0)
            SkipArchive(compressed); // e.g. the two bytes of an empty Deflate stream
    } else {
        ComposeOutputPath();
        CreateParentFolders();
        // A kept file's data is passed over whole, an extracted one's as far
        // as it was not handed out: the next record follows the data as the
        // header sizes it, whatever the decoder took.
        if (ConfirmOverwrite()) {
            if (extract.entryEncrypted && !CheckPassword())
                FatalError(MessageText(extract.password ? MsgWrongPassword : MsgNoPassword));
            ExtractEntryData();
        }
        SkipArchive(extract.entryRemaining);
    }
    if (extract.entryHasDescriptor)
        SkipArchive(DescriptorSize); // the local header's sizes and CRC are the ones used
}

void SkipCentralHeader() {
    uint8_t header[CentralHeaderRest];
    if (!ReadArchive(header, CentralHeaderRest))
        ReadError(6);
    uint32_t nameLength = ReadLe16(header + CentralNameLength);
    if (nameLength > MaxEntryName)
        FatalError(MessageText(MsgNameTooLong));
    ReadName(nameLength, extract.entryName);
    SkipArchive(ReadLe16(header + CentralExtraLength));
    SkipArchive(ReadLe16(header + CentralCommentLength));
}

void ReadEndRecord() {
    uint8_t record[EndRecordRest];
    if (!ReadArchive(record, EndRecordRest))
        ReadError(7);
    SkipArchive(ReadLe16(record + EndCommentLength));
}

// Returns when the walk is over: at the end record, or at the first central
// header of a spanned set (whose central directory may lie on a later disk).
// In a spanned set anything unrecognised is passed over 4 bytes at a time.
void WalkRecords() {
    for (;;) {
        uint8_t signature[4];
        ReadRecord(signature, 4, 8, 9);
        if (SameSignature(signature, sigLocal)) {
            ReadLocalEntry();
        } else if (SameSignature(signature, sigSpanMarker)) {
            if (!extract.spanned)
                FatalError(MessageText(MsgBadHeader));
        } else if (SameSignature(signature, sigCentral)) {
            if (extract.spanned)
                return;
            SkipCentralHeader();
        } else if (SameSignature(signature, sigEnd)) {
            ReadEndRecord();
            return;
        } else if (SameSignature(signature, sigSingleDisk)) {
            // PK00 in front of a one-part set: nothing to do
        } else if (!extract.spanned) {
            FatalError(MessageText(MsgBadHeader));
        }
    }
}

} // namespace

void FormSignatures() {
    // Through an opaque pointer and lead, so that the compiler cannot fold a
    // whole signature back into one constant of the image.
    const uint8_t* tails = signatureTails + 1;
    uint8_t lead = 'P';
    __asm__("" : "+r"(tails), "+r"(lead));
    for (int i = 0; i < 5; i++) {
        uint8_t* signature = signatureSlots[i];
        signature[0] = lead;
        for (int j = 0; j < 3; j++)
            signature[1 + j] = *tails++;
        signature[4] = 0;
    }
}

// The Unzip command has set bytesWritten, lastProgress and filesExtracted
// to 0 (and the password when one is needed). Every exit during the run
// comes back here; the output file is then closed as far as it was written,
// and nothing is deleted. The enclosing recovery point is active on return.
int ExtractAll() {
    RecoveryPoint run;
    int result = RunCompleted;
    settings.runInProgress = 1;
    extract.knownFolder[0] = 0; // nothing is known of the destination before the run
    if (ARM_RECOVERY(run) == 0) {
        ShowRunCursor(true);
        bool seek = true;
        if (extract.spanned) {
            SwitchDisk(1, extract.diskFileIsExe);
            seek = extract.diskFileIsExe != 0; // a ".ZIP" part starts with the archive
        }
        if (seek && !SeekArchive(sfxRecord.archiveOffset))
            FatalError(MessageText(MsgSeekError));
        WalkRecords();
        DISARM_RECOVERY(run);
    } else {
        result = recoveryCode;
        if (extract.outputFile) {
            // The full blocks still waiting in the output buffer are
            // written: the file is left as far as the 2048-byte blocks
            // handed on before the exit (a failed write or a cancel leaves
            // none waiting).
            uint32_t waiting = static_cast<uint32_t>(extract.outPtr - extract.outCount - extract.outBuffer);
            if (waiting)
                WriteFile(extract.outputFile, extract.outBuffer, waiting);
            CloseFile(extract.outputFile);
            extract.outputFile = 0;
        }
    }
    ShowRunCursor(false);
    settings.runInProgress = 0;
    return result;
}

// Expects archiveFile at the entry's first data byte. On pass it stands at
// the first byte after the header, entryRemaining counts the data only and
// the keys are ready for it. Without a password nothing is read.
bool CheckPassword() {
    if (!extract.password)
        return false;
    uint8_t header[EncryptionHeaderSize];
    if (!ReadArchive(header, EncryptionHeaderSize))
        ReadError(14);
    extract.entryRemaining -= EncryptionHeaderSize;
    InitKeys(extract.password);
    DecryptBlock(header, EncryptionHeaderSize);
    // With a data descriptor the CRC may not be known when the header is
    // written, so the check byte is then the time's high byte.
    uint8_t check = extract.entryHasDescriptor ? extract.localHeader[LocalTime + 1]
                                               : extract.localHeader[LocalCrc + 3];
    return header[EncryptionHeaderSize - 1] == check;
}
