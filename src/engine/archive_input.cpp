// Archive input: the byte source that hands compressed data to the copy and
// the Deflate decoder through a 2048-byte buffer (decrypting and changing
// disks as it refills), the direct reads of record names, the read errors,
// and the prompts that bring the right disk of a spanned set into the drive.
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

} // namespace

// Expects inCount 0 (the calling NextByte took its decrement). Reads at most
// entryRemaining bytes, so the buffer never holds bytes of the next record
// and the file ends up positioned right after the entry's data. Leaves
// inPtr at the block, inCount at its length less the byte NextByte takes.
// At the end of the input NextByte's cell keeps its value: the decoder goes
// on from the old byte. A spanned set is read in 2048-byte blocks, so that
// each disk's part is used up, and the next disk asked for, exactly where
// the design puts it; a single archive in LargeBlockSize blocks.
int32_t RefillInput() {
    if (extract.memoryMode || extract.entryRemaining == 0) {
        extract.inCount = 0;
        return 0;
    }
    uint32_t block = extract.spanned ? IoBlockSize : LargeBlockSize;
    int32_t want = static_cast<int32_t>(extract.entryRemaining < block ? extract.entryRemaining : block);
    int32_t got = ReadFile(extract.archiveFile, extract.inBuffer, static_cast<uint32_t>(want));
    if (!extract.spanned || got == -1) {
        if (got != want) {
            // As a read of 2048-byte blocks would: the whole blocks before
            // the gap are used first (and written), and the block that is
            // short is read again by the next refill, which fails on it.
            int32_t whole = got > 0 ? got - got % static_cast<int32_t>(IoBlockSize) : 0;
            if (whole == 0)
                ReadError(2);
            SeekFile(extract.archiveFile, whole - got, SeekFromCurrent);
            got = whole;
        }
    } else if (got < want) {
        // This disk's part has ended: what it gave is used as it is, and the
        // next refill reads on from the start of the next disk's part.
        SwitchDisk(static_cast<uint16_t>(extract.currentDisk + 1), extract.diskFileIsExe);
        if (got == 0)
            got = ReadFile(extract.archiveFile, extract.inBuffer, static_cast<uint32_t>(want));
        // A next part that yields nothing at all is as much a read error as
        // one that fails: the entry's data is missing either way.
        if (got <= 0)
            ReadError(2);
    }
    extract.entryRemaining -= static_cast<uint32_t>(got);
    extract.inPtr = extract.inBuffer;
    if (extract.entryEncrypted)
        DecryptBlock(extract.inBuffer, static_cast<uint32_t>(got));
    extract.inCount = got - 1;
    return got;
}

// count is at most MaxEntryName (the callers refuse longer names); buffer
// holds count + 1 bytes. Never continues on another disk.
void ReadName(uint32_t count, char* buffer) {
    if (ReadFile(extract.archiveFile, buffer, count) != static_cast<int32_t>(count))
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
// its start. Abort and Cancel leave with RunFailed; a part that cannot be
// opened is HeaderCorrupt. currentDisk is the number last accepted.
void SwitchDisk(uint16_t disk, int useExe) {
    if (extract.archiveFile) {
        CloseFile(extract.archiveFile);
        extract.archiveFile = 0;
    }
    const char drive[3] = {extract.ownPath[0], ':', 0};
    ShowDisplayNow(); // the prompts below show the display as far as the run got
    for (;;) {
        uint16_t number = ReadDiskNumber();
        while (number == NoDiskNumber) {
            FormatText(messageBuffer, MessageBufferSize, MessageText(MsgBadDiskLabel), disk);
            int answer = ShowMessageBox(settings.mainDialog, messageBuffer, appCaption,
                                        BoxAbortRetryIgnore | BoxIconQuestion);
            // A box that could not be shown (answer 0) counts as Abort:
            // taking it for Retry would ask again for ever.
            if (answer != AnswerRetry && answer != AnswerIgnore)
                AbortRun();
            number = answer == AnswerIgnore ? disk : ReadDiskNumber();
        }
        extract.currentDisk = number;
        if (number == disk)
            break;
        FormatText(messageBuffer, MessageBufferSize, MessageText(MsgInsertDisk), disk, drive);
        if (!AskOkCancel(messageBuffer))
            AbortRun();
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
