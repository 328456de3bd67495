// The fuzz target's run, kept apart from libFuzzer so that the unit tests
// can replay the cases it found.
#include "support/walk_harness.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <filesystem>
#include <unistd.h>

#include "engine/crc32.h"
#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/record_walk.h"
#include "engine/recovery.h"
#include "resources/packed_store.h"
#include "platform/host_script.h"
#include "common/sfx_record.h"
#include "engine/run_settings.h"

namespace {

enum : uint8_t {
    OptionSpanned = 0x01,
    OptionExeParts = 0x02,
    OptionOverwrite = 0x04,
    OptionPassword = 0x08,
    OptionAnswerNo = 0x10,
    OptionAnswerCancel = 0x20,
    OptionAbortAtPoll = 0x40,
};

const int64_t WriteBudget = 64 << 20; // output of one run at most; more is a write error

void RemoveTree(const std::string& path) {
    std::error_code ignored; // a tree that is already gone is fine
    std::filesystem::remove_all(path, ignored);
}

void WriteAll(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        abort();
    if (size)
        fwrite(data, 1, size, file);
    fclose(file);
}

// A disk of the set: its label and its part under both names.
void WriteDisk(const std::string& folder, int number, const uint8_t* data, size_t size) {
    mkdir(folder.c_str(), 0777);
    char label[16];
    snprintf(label, sizeof label, "PKBACK# %03d", number);
    WriteAll(folder + "/.windows-label", reinterpret_cast<const uint8_t*>(label), TextLength(label));
    WriteAll(folder + "/SETUP.EXE", data, size);
    WriteAll(folder + "/SETUP.ZIP", data, size);
}

} // namespace

int RunWalkOnce(const uint8_t* data, size_t size, const std::string& scratch) {
    static uint8_t* inBuffer;
    static uint8_t* outBuffer;
    static uint8_t* window;
    static char* messages;
    if (!inBuffer) {
        // The engine's own buffers, sized as start-up sizes them; kept here
        // because every run starts from a fresh ExtractState.
        if (!AllocateEngineBuffers())
            abort();
        inBuffer = extract.inBuffer;
        outBuffer = extract.outBuffer;
        window = extract.slideWindow;
        messages = static_cast<char*>(AllocZeroed(MessageBufferSize));
        BuildCrcTable();
        FormSignatures();
    }

    uint8_t options = size > 0 ? data[0] : 0;
    size_t firstDisk = size > 2 ? static_cast<size_t>(data[1] | data[2] << 8) : 0;
    const uint8_t* archive = data + (size > 3 ? 3 : size);
    size_t archiveSize = size > 3 ? size - 3 : 0;
    if (firstDisk > archiveSize)
        firstDisk = archiveSize;

    RemoveTree(scratch);
    mkdir(scratch.c_str(), 0777);
    mkdir((scratch + "/D").c_str(), 0777);
    mkdir((scratch + "/D/out").c_str(), 0777);
    mkdir((scratch + "/S").c_str(), 0777);

    HostResetScript();
    HostResetFeedback();
    HostMapDrive('D', scratch + "/D", 3);
    HostMapDrive('S', scratch + "/S", 3);
    HostSetSandbox(scratch + "/D/out");
    HostLimitWrites(WriteBudget, true);
    HostSetFallbackAnswer([&](const HostBox& box) {
        switch (box.style & 0xF) {
        case BoxYesNoCancel:
            return (options & OptionAnswerCancel) ? AnswerCancel : (options & OptionAnswerNo) ? AnswerNo : AnswerYes;
        case BoxOkCancel: {
            // "Please insert disk N in drive A:.": the user inserts disk N when the set has it.
            int wanted = atoi(box.text.c_str() + sizeof "Please insert disk" - 1);
            if (wanted < 1 || wanted > 2)
                return AnswerCancel;
            HostInsertDisk('A', scratch + "/disk" + std::to_string(wanted));
            return AnswerOk;
        }
        case BoxAbortRetryIgnore:
            return AnswerAbort;
        default:
            return AnswerOk;
        }
    });

    extract = ExtractState{};
    extract.inBuffer = inBuffer;
    extract.outBuffer = outBuffer;
    extract.slideWindow = window;
    static bool unpacked = false; // the texts, once per process, as start-up unpacks them
    if (!unpacked) {
        UnpackMessages();
        unpacked = true;
    }
    messageBuffer = messages;
    extract.currentDisk = 1;
    extract.password = (options & OptionPassword) ? "secret" : nullptr;
    settings = RunSettings{};
    settings.overwriteAll = (options & OptionOverwrite) ? 1 : 0;
    CopyText(settings.unzipFolder, sizeof settings.unzipFolder, "D:\\out");
    sfxRecord = SfxParamRecord{};
    sfxRecord.totalUncompressed = 1 << 20;
    hostFeedback.cancelAtPoll = (options & OptionAbortAtPoll) ? 2 : 0;
    activeRecovery = nullptr;

    if (options & OptionSpanned) {
        WriteDisk(scratch + "/disk1", 1, archive, firstDisk);
        WriteDisk(scratch + "/disk2", 2, archive + firstDisk, archiveSize - firstDisk);
        HostMapDrive('A', scratch + "/disk1", 2);
        CopyText(extract.ownPath, sizeof extract.ownPath, "A:\\SETUP.EXE");
        extract.spanned = 1;
        extract.diskFileIsExe = (options & OptionExeParts) ? 1 : 0;
    } else {
        WriteAll(scratch + "/S/SETUP.EXE", archive, archiveSize);
        CopyText(extract.ownPath, sizeof extract.ownPath, "S:\\SETUP.EXE");
        extract.archiveFile = OpenFileForRead(extract.ownPath);
        if (extract.archiveFile == FileError)
            abort();
    }

    int result = ExtractAll();

    if (activeRecovery)
        abort(); // the run must leave the recovery points as it found them
    if (extract.archiveFile)
        CloseFile(extract.archiveFile);
    if (extract.outputFile)
        abort(); // every path out of a run closes the output file
    extract.archiveFile = 0;
    return result;
}
