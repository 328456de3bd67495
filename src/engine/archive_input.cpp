// Archive input: the look-ahead through which every byte of the archive is
// read, the byte source that hands compressed data to the copy and the
// Deflate decoder (decrypting and changing disks as it refills), the reads of
// records and names, the read errors, and the prompts that bring the right
// disk of a spanned set into the drive.
#include "engine/archive_input.h"

#include "engine/decrypt.h"
#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/recovery.h"
#include "common/messages.h"
#include "engine/run_feedback.h"
#include "engine/run_settings.h"

namespace {

enum : uint16_t { NoDiskNumber = 0xFFFF }; // ReadDiskNumber: no valid label
enum : uint32_t { LabelSize = 32 };         // volume labels are read into 32 characters

const char diskLabelPrefix[] = "PKBACK#";

// The look-ahead (aheadPtr, aheadCount): bytes of the current archive file
// read but not yet taken. Records, names and entry data are all taken from
// it, so a walk over many small entries reads the file in large blocks
// where it called the system for every header, name and skip. Whatever
// opens or moves the file empties it.

// Makes count bytes (at most LargeBlockSize) wait in the look-ahead as far as
// the file still has them: what is left moves to the front of the buffer and
// the rest of a read's size is read (ReadAheadSize, a spanned set's
// LargeBlockSize). 1 when count bytes wait, 0 when the file has fewer, -1
// when the read failed.
int FillAhead(uint32_t count) {
    if (extract.aheadCount >= count)
        return 1;
    // Fewer than count bytes move, to a lower address: front to back is safe.
    for (uint32_t i = 0; i < extract.aheadCount; i++)
        extract.inBuffer[i] = extract.aheadPtr[i];
    extract.aheadPtr = extract.inBuffer;
    uint32_t size = extract.spanned ? LargeBlockSize : ReadAheadSize;
    int32_t got =
        ReadFile(extract.archiveFile, extract.inBuffer + extract.aheadCount, size - extract.aheadCount);
    if (got < 0)
        return -1;
    extract.aheadCount += static_cast<uint32_t>(got);
    return extract.aheadCount >= count;
}

void TakeAhead(uint32_t count) {
    extract.aheadPtr += count;
    extract.aheadCount -= count;
}

} // namespace

// Expects inCount 0 (the calling NextByte took its decrement). Hands out at
// most entryRemaining bytes, so the input never holds bytes of the next
// record. Leaves inPtr at them, inCount at their number less the byte
// NextByte takes. At the end of the input NextByte's cell keeps its value:
// the decoder goes on from the old byte.
// The data goes out in whole 2048-byte blocks counted from its start (the
// entry's last block may be shorter): as many as wait on a single archive,
// one at a time on a spanned set. A block that the file does not hold whole
// is never used: an archive cut short leaves the output as far as its last
// whole block, then read error 2. On a spanned set a short block is this
// disk's part ending: it is used as it is, the next disk is asked for at
// once, and the next block comes from the start of the next disk's part,
// exactly where the design puts each switch.
int32_t RefillInput() {
    if (extract.memoryMode || extract.entryRemaining == 0) {
        extract.inCount = 0;
        return 0;
    }
    uint32_t remaining = extract.entryRemaining;
    uint32_t want = remaining < IoBlockSize ? remaining : IoBlockSize;
    int filled = FillAhead(want);
    uint32_t got = extract.aheadCount < remaining ? extract.aheadCount : remaining;
    uint8_t* from = extract.aheadPtr;
    if (filled > 0) {
        // A spanned set goes on a block at a time, as its parts were read.
        if (extract.spanned)
            got = want;
        else if (got < remaining)
            got -= got % IoBlockSize;
        TakeAhead(got);
    } else {
        if (!extract.spanned || filled < 0)
            ReadError(2);
        // The part's last bytes stay where they are until they are used.
        SwitchDisk(static_cast<uint16_t>(extract.currentDisk + 1), extract.diskFileIsExe);
        if (got == 0) {
            // A next part that yields nothing at all is as much a read error
            // as one that fails: the entry's data is missing either way.
            if (FillAhead(want) < 0 || extract.aheadCount == 0)
                ReadError(2);
            from = extract.aheadPtr;
            got = extract.aheadCount < want ? extract.aheadCount : want;
            TakeAhead(got);
        }
    }
    extract.entryRemaining -= got;
    extract.inPtr = from;
    if (extract.entryEncrypted)
        DecryptBlock(from, got);
    extract.inCount = static_cast<int32_t>(got) - 1;
    return static_cast<int32_t>(got);
}

bool ReadArchive(void* buffer, uint32_t count) {
    if (FillAhead(count) <= 0)
        return false;
    __builtin_memcpy(buffer, extract.aheadPtr, count);
    TakeAhead(count);
    return true;
}

const uint8_t* PeekArchive(uint32_t count) {
    return FillAhead(count) > 0 ? extract.aheadPtr : nullptr;
}

// Counts come from the file and may exceed what one signed seek can take;
// each step goes forward, so no field can make the walk go back and loop.
// On a spanned set the bytes are read and dropped instead: only a read shows
// where a disk's part ends, and a skip that runs past it goes on from the
// start of the next disk's part, with the prompts of any read, so the walk
// never resumes inside the bytes it passed over. A next part that yields
// nothing is read error 2, as for a refill.
void SkipArchive(uint32_t count) {
    if (count <= extract.aheadCount) {
        TakeAhead(count);
        return;
    }
    count -= extract.aheadCount;
    extract.aheadCount = 0;
    while (count && !extract.spanned) {
        uint32_t step = count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count;
        SeekFile(extract.archiveFile, static_cast<int32_t>(step), SeekFromCurrent);
        count -= step;
    }
    while (count) {
        int filled = FillAhead(1);
        if (filled == 0) {
            SwitchDisk(static_cast<uint16_t>(extract.currentDisk + 1), extract.diskFileIsExe);
            filled = FillAhead(1);
        }
        if (filled <= 0)
            ReadError(2);
        uint32_t step = count < extract.aheadCount ? count : extract.aheadCount;
        TakeAhead(step);
        count -= step;
    }
}

bool SeekArchive(uint32_t offset) {
    extract.aheadCount = 0;
    return static_cast<uint32_t>(
               SeekFile(extract.archiveFile, static_cast<int32_t>(offset), SeekFromStart)) == offset;
}

// count is at most MaxEntryName (the callers refuse longer names); buffer
// holds count + 1 bytes. Never continues on another disk.
void ReadName(uint32_t count, char* buffer) {
    if (!ReadArchive(buffer, count))
        ReadError(1);
    buffer[count] = 0;
}

// Names ownPath also when the part being read is a disk's ".ZIP" file.
void ReadError(int code) {
    char suffix[16];
    FormatText(messageBuffer, MessageBufferSize, MessageText(MsgReadError), extract.ownPath);
    FormatText(suffix, sizeof suffix, " <%d>", code);
    AppendText(messageBuffer, MessageBufferSize, suffix);
    FatalError(messageBuffer);
}

// The drive is the one whose letter begins ownPath. A label of the form
// "PKBACK# nnn" (a full stop may stand for the blank) gives nnn, taken
// modulo 65536; anything else, or no readable disk, gives NoDiskNumber.
uint16_t ReadDiskNumber() {
    const char root[4] = {extract.ownPath[0], ':', '\\', 0};
    char label[LabelSize] = {};
    if (!ReadVolumeLabel(root, label, LabelSize))
        return NoDiskNumber;
    for (uint32_t i = 0; i < sizeof diskLabelPrefix - 1; i++)
        if (label[i] != diskLabelPrefix[i])
            return NoDiskNumber;
    const char* p = label;
    while (*p && *p != '.' && *p != ' ')
        p++;
    if (*p == 0)
        return NoDiskNumber; // no separator, so no number (PKBACK#001)
    while (*p && (*p < '0' || *p > '9'))
        p++;
    if (*p == 0)
        return NoDiskNumber;
    uint16_t number = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        number = static_cast<uint16_t>(number * 10 + (*p - '0'));
    return number;
}

// Closes the current part, prompts until the drive holds disk `disk` (or the
// user accepts whatever it holds with Ignore), and opens that disk's part at
// its start. Abort and Cancel leave with RunCancelled, a prompt that could
// not be shown with RunFailed; a part that cannot be opened is
// HeaderCorrupt. currentDisk is the number last accepted.
void SwitchDisk(uint16_t disk, int useExe) {
    if (extract.archiveFile) {
        CloseFile(extract.archiveFile);
        extract.archiveFile = 0;
    }
    extract.aheadCount = 0;
    const char drive[3] = {extract.ownPath[0], ':', 0};
    ShowDisplayNow(); // the prompts below show the display as far as the run got
    for (;;) {
        uint16_t number = ReadDiskNumber();
        while (number == NoDiskNumber) {
            FormatText(messageBuffer, MessageBufferSize, MessageText(MsgBadDiskLabel), disk);
            int answer = ShowMessageBox(settings.mainDialog, messageBuffer, appCaption,
                                        BoxAbortRetryIgnore | BoxIconQuestion);
            // A box that could not be shown (answer 0) ends the run too:
            // taking it for Retry would ask again for ever.
            if (answer != AnswerRetry && answer != AnswerIgnore)
                AbortRun(answer);
            number = answer == AnswerIgnore ? disk : ReadDiskNumber();
        }
        extract.currentDisk = number;
        if (number == disk)
            break;
        FormatText(messageBuffer, MessageBufferSize, MessageText(MsgInsertDisk), disk, drive);
        int answer = ShowMessageBox(settings.mainDialog, messageBuffer, appCaption, BoxOkCancel);
        if (answer != AnswerOk)
            AbortRun(answer);
    }

    // The part is named like the own file, with its extension (from the
    // last full stop on) replaced; a name without one gets it appended.
    char partName[MaxFolder + 5]; // ownPath and a four-character extension
    CopyText(partName, MaxFolder + 1, extract.ownPath);
    char* extension = partName + TextLength(partName);
    for (char* p = partName; *p; p++)
        if (*p == '.')
            extension = p;
    *extension = 0;
    AppendText(partName, sizeof partName, useExe ? ".EXE" : ".ZIP");
    FileHandle part = OpenFileForRead(partName);
    if (part == FileError)
        HeaderCorrupt();
    extract.archiveFile = part;
}

bool AskOkCancel(const char* text) {
    return ShowMessageBox(settings.mainDialog, text, appCaption, BoxOkCancel) == AnswerOk;
}
