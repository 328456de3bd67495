// The output side of a run: output paths under the destination folder, the
// folders they need, the overwrite question, the output file, and the sink
// that takes decoded bytes in 2048-byte blocks (CRC, progress, then a write
// and a cancel poll once the output buffer is full) or, in memory mode, into
// a memory destination.
#include "engine/output.h"

#include "engine/crc32.h"
#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/recovery.h"
#include "common/messages.h"
#include "common/sfx_record.h"
#include "engine/run_settings.h"
#include "engine/run_feedback.h"
#include "common/name_rules.h"

namespace {

enum : uint32_t {
    ProgressStep = 65536,   // the meter moves at most once per 64 KB written
    FolderAttribute = 0x10, // what PathExists reports for a folder (the platform's value)
};

// True when the first `length` characters of path name knownFolder or a
// folder above it: made or found earlier in this run, so it exists. Either
// separator matches either; letters must match exactly (a name that differs
// only in case is merely tested again).
bool IsKnownFolder(const char* path, uint32_t length) {
    const char* known = extract.knownFolder;
    if (extract.knownFolderUtf8 != extract.nameIsUtf8)
        return false; // the same bytes may name another folder in the other encoding
    for (uint32_t i = 0; i < length; i++) {
        if (known[i] != path[i] && !(IsSeparator(known[i]) && IsSeparator(path[i])))
            return false;
    }
    return known[length] == 0 || IsSeparator(known[length]);
}

// The output buffer's limit: what it holds is written when it is full. A
// spanned set writes every 2048-byte block at once, as it always has, so
// that a disk prompt finds the output file as far as it was decoded.
uint32_t WriteBlockSize() {
    return extract.spanned ? IoBlockSize : LargeBlockSize;
}

// Writes the output buffer up to outPtr, checks the write and polls for
// cancel. The buffer starts again before the check, so that a run that ends
// there (a failed write, a cancel) finds nothing waiting to be written.
void WriteOutputBuffer() {
    uint32_t count = static_cast<uint32_t>(extract.outPtr - extract.outBuffer);
    extract.outPtr = extract.outBuffer;
    CheckWrite(WriteFile(extract.outputFile, extract.outBuffer, count), count);
}

// Writes the destination folder into path (PathBufferSize bytes), a
// separator unless the folder is empty or ends in one, and name after it.
// The folder is ANSI; with a UTF-8 name it goes in as UTF-8, so that the
// whole path is in the entry's encoding.
void JoinToFolder(char* path, const char* name) {
    if (extract.nameIsUtf8)
        AnsiToUtf8(settings.unzipFolder, path, 3 * MaxFolder + 1);
    else
        CopyText(path, MaxFolder + 1, settings.unzipFolder);
    uint32_t length = TextLength(path);
    if (length && !IsSeparator(path[length - 1]))
        AppendText(path, PathBufferSize, "\\");
    AppendText(path, PathBufferSize, name);
}

} // namespace

// path is in the current entry's encoding; the message names it in ANSI
// (in outputName). The buffer holds every path of 259 characters and its
// text; the formatter cuts anything longer rather than overrun it.
void FatalWithPath(int slot, const char* path) {
    char text[PathMessageSize];
    TextForDisplay(path, extract.nameIsUtf8, extract.outputName, sizeof extract.outputName);
    FormatText(text, sizeof text, MessageText(slot), extract.outputName);
    FatalError(text);
}

// Expects the entry name in entryName and a non-empty unzipFolder (a run
// never starts without one). Leaves the output path there: the folder, one
// separator, the name less one leading separator, all slashes backslashes.
bool ComposeOutputPath() {
    if (settings.unzipFolder[0]) {
        const char* name = extract.entryName;
        if (IsSeparator(*name))
            name++;
        JoinToFolder(extract.folderPath, name);
        CopyText(extract.entryName, sizeof extract.entryName, extract.folderPath);
    }
    for (char* p = extract.entryName; *p; p++)
        if (*p == '/')
            *p = '\\';
    return true;
}

// Makes every missing folder on the current entry's path exist, one level at
// a time from the destination's drive or network share on: the folders above
// the file of a composed file entry, or the whole path of a folder entry
// (whose name in entryName is still as read). A folder that exists is never
// an error; one that is missing and cannot be made ends the run.
// The folders made or found are remembered for the rest of the run
// (knownFolder, which ExtractAll empties): a level known to exist is not
// tested again, nor is the drive of a known folder. Under Wine each test of
// a level reads the whole folder above it, since names match without
// regard to case; testing every level of every file cost milliseconds per
// file. A folder removed by someone else during the run then shows as the
// file that cannot be created. A level is made first and tested only when
// that fails (anything of its name counts as there, as before): a new
// folder then costs one look at the disk where the test and the making
// cost two (6-18 % off a run of 3,000 files in 190 folders under Wine).
bool CreateParentFolders() {
    char* path = extract.folderPath;
    const char* name = extract.entryName;
    uint32_t nameLength = TextLength(name);
    if (nameLength && IsSeparator(name[nameLength - 1]))
        JoinToFolder(path, name);
    else
        CopyText(path, PathBufferSize, name);

    bool driveKnown = path[0] && path[0] == extract.knownFolder[0] && path[1] == extract.knownFolder[1];
    if (path[0] && path[1] == ':' && !driveKnown && !DriveIsValid(path)) {
        path[1] = 0; // the message names the bare letter
        FatalWithPath(MsgBadDrive, path);
    }

    char* start = path;
    if (path[0] == '\\' && path[1] == '\\') {
        // \\server\share\...: the share's root is never made.
        start += 2;
        while (*start && !IsSeparator(*start))
            start++;
        if (*start) {
            start++;
            while (*start && !IsSeparator(*start))
                start++;
        }
    }
    if (IsSeparator(*start))
        start++;

    char* end = BaseName(path);
    while (start < end) {
        // An empty step (a doubled separator, or a folder entry's leading
        // one) names the folder just made again, with a trailing separator
        // that the existence test never finds: pass over it.
        if (IsSeparator(*start)) {
            start++;
            continue;
        }
        char* cut = start;
        while (*cut && !IsSeparator(*cut))
            cut++;
        *cut = 0;
        if (!IsKnownFolder(path, static_cast<uint32_t>(cut - path))) {
            bool bareDrive = path[1] == ':' && path[2] == 0;
            if (!bareDrive && MakeFolder(path, extract.nameIsUtf8) &&
                !PathExists(path, nullptr, extract.nameIsUtf8))
                FatalWithPath(MsgCannotCreateFolder, path);
        }
        *cut = '\\';
        start = cut + 1;
    }
    // Every level up to the base name now exists: the deepest one is known.
    if (end > path) {
        uint32_t length = static_cast<uint32_t>(end - path) - 1;
        CopyText(extract.knownFolder, length + 1, path);
        extract.knownFolderUtf8 = extract.nameIsUtf8;
    }
    return true;
}

bool DriveIsValid(const char* path) {
    const char root[4] = {path[0], ':', '\\', 0};
    return GetDriveKind(root) > 1;
}

// Expects the composed path in entryName. True when the entry may be
// written; false when the user keeps the existing file (No). Cancel leaves
// with RunCancelled. Anything of the path's name, a folder too, counts as
// existing.
bool ConfirmOverwrite() {
    if (settings.overwriteAll)
        return true;
    if (!PathExists(extract.entryName, nullptr, extract.nameIsUtf8))
        return true;
    if (settings.meterShown)
        ShowProgress(extract.bytesWritten, sfxRecord.totalUncompressed);
    ShowDisplayNow();
    TextForDisplay(extract.entryName, extract.nameIsUtf8, extract.outputName, sizeof extract.outputName);
    char text[PathMessageSize];
    FormatText(text, sizeof text, MessageText(MsgOverwrite), extract.outputName);
    int answer = ShowMessageBox(settings.mainDialog, text, appCaption, BoxYesNoCancel);
    if (answer == AnswerCancel)
        LeaveToRecoveryPoint(RunCancelled);
    return answer == AnswerYes;
}

// Creates entryName (or empties the existing file) into outputFile and
// names it in outputName for the status line and the messages that follow.
void CreateOutputFile() {
    TextForDisplay(extract.entryName, extract.nameIsUtf8, extract.outputName, sizeof extract.outputName);
    FileHandle file = CreateFileForWrite(extract.entryName, extract.nameIsUtf8);
    if (file == FileError)
        FatalWithPath(MsgCannotCreateFile, extract.entryName);
    extract.outputFile = file;
}

// File mode: counts the block (the outCount bytes before outPtr) towards
// progress (full blocks only) and runs it through the CRC; once the output
// buffer is full, writes it and polls for cancel. The next block follows in
// the buffer. Memory mode: only restarts the count. outPtr goes on where it
// stands, so the destination fills without gaps; the writers in front of
// the sink keep outPtr within outEnd, and nothing is written here.
void FlushOutput() {
    if (extract.memoryMode) {
        extract.outCount = 0;
        return;
    }
    extract.bytesWritten += static_cast<uint32_t>(extract.outCount);
    if (extract.bytesWritten >= extract.lastProgress + ProgressStep) {
        extract.lastProgress = extract.bytesWritten;
        ShowProgress(extract.bytesWritten, sfxRecord.totalUncompressed);
    }
    CrcUpdate(extract.outPtr - extract.outCount, static_cast<uint32_t>(extract.outCount));
    extract.outCount = 0;
    if (extract.outPtr >= extract.outBuffer + WriteBlockSize())
        WriteOutputBuffer();
}

// The end of an entry's data: the last partial block goes through the CRC
// (it is not counted as progress), and what the output buffer still holds
// is written, checked and followed by a cancel poll.
void FlushLastBlock() {
    CrcUpdate(extract.outPtr - extract.outCount, static_cast<uint32_t>(extract.outCount));
    extract.outCount = 0;
    if (extract.outPtr > extract.outBuffer)
        WriteOutputBuffer();
}

// `written` is what the write of `count` bytes returned. A short or failed
// write ends the run (RunFailed); so does the user's confirmed abort
// (RunCancelled).
void CheckWrite(int32_t written, uint32_t count) {
    if (written == -1 || written != static_cast<int32_t>(count))
        FatalWithPath(MsgWriteError, extract.entryName);
    if (PollCancel())
        LeaveToRecoveryPoint(RunCancelled);
}

// Stamps outputFile with the exact times of the entry's extra field when it
// has them; else with the local header's DOS date and time (local time),
// each field first brought into its range: no conversion then fails for a
// field that no clock can show.
void StampFileTime() {
    if (extract.hasExactTime) {
        SetFileExactTime(extract.outputFile, &extract.exactTimes);
        return;
    }
    uint32_t time = ReadLe16(extract.localHeader + LocalTime);
    uint32_t date = ReadLe16(extract.localHeader + LocalDate);
    uint32_t halfSeconds = time & 0x1F, minutes = (time >> 5) & 0x3F, hours = time >> 11;
    uint32_t day = date & 0x1F, month = (date >> 5) & 0xF, year = date >> 9;
    if (halfSeconds > 29)
        halfSeconds = 29;
    if (minutes > 59)
        minutes = 59;
    if (hours > 23)
        hours = 23;
    if (day == 0)
        day = 1;
    if (month == 0)
        month = 1;
    if (month > 12)
        month = 12;
    SetFileDosTime(extract.outputFile, static_cast<uint16_t>(year << 9 | month << 5 | day),
                   static_cast<uint16_t>(hours << 11 | minutes << 5 | halfSeconds));
}

// An existence test by directory search. *folderFlag gets FolderAttribute
// when the path is a folder; it is left alone otherwise.
bool PathExists(const char* path, int* folderFlag, bool utf8) {
    bool isFolder = false;
    if (!FindPath(path, &isFolder, utf8))
        return false;
    if (folderFlag && isFolder)
        *folderFlag = FolderAttribute;
    return true;
}

bool MakeFolder(const char* path, bool utf8) {
    return !CreateFolder(path, utf8);
}

// The path must have room for one more character.
void AppendBackslash(char* path) {
    uint32_t length = TextLength(path);
    if (length == 0 || !IsSeparator(path[length - 1])) {
        path[length] = '\\';
        path[length + 1] = 0;
    }
}

// A separator in the first position does not count: "\x" gives "\x".
const char* BaseName(const char* path) {
    const char* base = path;
    if (*path)
        for (const char* p = path + 1; *p; p++)
            if (IsSeparator(*p))
                base = p + 1;
    return base;
}

char* BaseName(char* path) {
    return const_cast<char*>(BaseName(static_cast<const char*>(path)));
}
