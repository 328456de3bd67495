// Start-up's preparation of the engine, done for tests over a scratch folder.
#include "support/engine_fixture.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>

#include "engine/crc32.h"
#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/record_walk.h"
#include "engine/recovery.h"
#include "resources/packed_store.h"
#include "common/sfx_record.h"
#include "engine/run_settings.h"

// ARM_RECOVERY yields 0 when the point is set. An exit taken inside the step comes back through
// the same test with a nonzero value, and the code is then read from recoveryCode; the point is
// disarmed only on the normal path.
int Guarded(const std::function<void()>& step) {
    RecoveryPoint point;
    if (ARM_RECOVERY(point) == 0) {
        step();
        DISARM_RECOVERY(point);
        return -1;
    }
    return recoveryCode;
}

namespace {

void RemoveTree(const std::string& path) {
    std::error_code ignored; // a tree that is already gone is fine
    std::filesystem::remove_all(path, ignored);
}

void ListTree(const std::string& base, const std::string& relative, std::vector<std::string>& out) {
    // A folder that cannot be opened adds nothing, so a missing tree lists as empty.
    DIR* dir = opendir((base + "/" + relative).c_str());
    if (!dir)
        return;
    while (dirent* item = readdir(dir)) {
        std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat info;
        // lstat does not follow links, so a link to a folder is listed as a plain entry and is not
        // descended.
        lstat((base + "/" + path).c_str(), &info);
        if (S_ISDIR(info.st_mode)) {
            // Folders carry a trailing slash and come before their contents; readdir's order is
            // arbitrary until Tree sorts.
            out.push_back(path + "/");
            ListTree(base, path, out);
        } else {
            out.push_back(path);
        }
    }
    closedir(dir);
}

} // namespace

void EngineTest::SetUp() {
    // mkdtemp replaces the X's in place, so pattern then holds the new folder's path. A failed
    // ASSERT ends SetUp and leaves root empty.
    char pattern[] = "/tmp/lumbra-unit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    mkdir((root + "/D").c_str(), 0777);

    HostResetScript();
    HostResetFeedback();
    HostMapDrive('D', root + "/D", 3);

    // Engine globals are cleared before the CRC table, signatures and buffers are built, so no
    // state carries over from an earlier test.
    extract = ExtractState{};
    settings = RunSettings{};
    sfxRecord = SfxParamRecord{};
    activeRecovery = nullptr;
    BuildCrcTable();
    FormSignatures();
    ASSERT_TRUE(AllocateEngineBuffers());
    // The texts, once per process, as start-up unpacks them.
    static bool unpacked = false;
    // The texts are unpacked once per process, while the message buffer is allocated for each test
    // and freed in TearDown.
    if (!unpacked) {
        UnpackMessages();
        unpacked = true;
    }
    messageBuffer = static_cast<char*>(AllocZeroed(MessageBufferSize));
    extract.currentDisk = 1;
    CopyText(extract.ownPath, sizeof extract.ownPath, "D:\\SETUP.EXE");
    CopyText(settings.unzipFolder, sizeof settings.unzipFolder, "D:\\Setup");
}

void EngineTest::TearDown() {
    // Open files are closed before the buffers are freed and the state is cleared, so the next
    // SetUp starts from empty handles.
    if (extract.archiveFile)
        CloseFile(extract.archiveFile);
    if (extract.outputFile)
        CloseFile(extract.outputFile);
    FreeBlock(extract.inBuffer);
    FreeBlock(extract.outBuffer);
    FreeBlock(extract.slideWindow);
    FreeBlock(messageBuffer);
    extract = ExtractState{};
    messageBuffer = nullptr;
    HostResetScript();
    // An empty root means mkdtemp failed, and nothing is removed.
    if (!root.empty())
        RemoveTree(root);
}

std::string EngineTest::Host(const std::string& relative) const {
    return root + "/" + relative;
}

void EngineTest::Put(const std::string& relative, const ByteVector& bytes) const {
    // An existing file is truncated; the parent folder must already exist.
    std::ofstream file(Host(relative), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ByteVector EngineTest::Get(const std::string& relative) const {
    std::ifstream file(Host(relative), std::ios::binary);
    // A file that does not open yields an empty vector.
    return ByteVector(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool EngineTest::Exists(const std::string& relative) const {
    struct stat info;
    return lstat(Host(relative).c_str(), &info) == 0;
}

bool EngineTest::IsFolder(const std::string& relative) const {
    struct stat info;
    return lstat(Host(relative).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> EngineTest::Tree(const std::string& relative) const {
    std::vector<std::string> out;
    // Entries are relative to the folder asked for: for D holding SETUP.EXE and Setup/x, the
    // result is SETUP.EXE, Setup/, Setup/x.
    ListTree(root + (relative.empty() ? "" : "/" + relative), "", out);
    std::sort(out.begin(), out.end());
    return out;
}

void EngineTest::UseArchive(const ByteVector& archive, uint32_t offset) {
    ByteVector file(offset, 0x5A); // stands for the stub and its strings
    file.insert(file.end(), archive.begin(), archive.end());
    Put("D/SETUP.EXE", file);
    sfxRecord.archiveOffset = offset;
    // Closing an earlier handle lets a test call UseArchive more than once.
    if (extract.archiveFile)
        CloseFile(extract.archiveFile);
    extract.archiveFile = OpenFileForRead("D:\\SETUP.EXE");
    extract.aheadCount = 0; // a file just opened has nothing read ahead
    ASSERT_GT(extract.archiveFile, 0);
}

int32_t EngineTest::ArchivePosition() {
    // With the file at 4096 and 100 bytes read ahead, the engine stands at 3996.
    return SeekFile(extract.archiveFile, 0, SeekFromCurrent) - static_cast<int32_t>(extract.aheadCount);
}

void EngineTest::WriteDiskSet(const std::string& set, const std::vector<ByteVector>& parts, bool exeParts,
                              uint32_t offset) const {
    mkdir(Host(set).c_str(), 0777);
    for (size_t i = 0; i < parts.size(); i++) {
        std::string disk = set + "/disk" + std::to_string(i + 1);
        mkdir(Host(disk).c_str(), 0777);
        char label[32];
        // Disk i + 1 gets a three-digit label, so the first is PKBACK# 001.
        snprintf(label, sizeof label, "PKBACK# %03zu", i + 1);
        Put(disk + "/.windows-label", Bytes(label));
        ByteVector stub(offset, 0x5A);
        if (exeParts) {
            // Only the first exe part carries the stub; later disks hold their part alone.
            ByteVector part = i == 0 ? stub : ByteVector();
            part.insert(part.end(), parts[i].begin(), parts[i].end());
            Put(disk + "/SETUP.EXE", part);
        } else {
            if (i == 0)
                Put(disk + "/SETUP.EXE", stub);
            Put(disk + "/SETUP.ZIP", parts[i]);
        }
    }
}

void EngineTest::UseDiskSet(const std::string& set, bool exeParts, uint32_t offset) {
    HostMapDrive('A', Host(set + "/disk1"), 2);
    CopyText(extract.ownPath, sizeof extract.ownPath, "A:\\SETUP.EXE");
    extract.spanned = 1;
    extract.diskFileIsExe = exeParts;
    sfxRecord.archiveOffset = offset;
}

void EngineTest::SwapDisksOnRequest(const std::string& set) {
    std::string base = Host(set);
    // base is captured by value, so the answer keeps working after this call returns.
    HostSetFallbackAnswer([base](const HostBox& box) {
        int wanted = 0;
        // Boxes that are not a disk prompt get a fixed answer chosen by the button kind in the low
        // four bits of style: Abort for Abort/Retry/Ignore, No for Yes/No/Cancel, and OK
        // otherwise.
        if ((box.style & 0xF) != BoxOkCancel || sscanf(box.text.c_str(), "Please insert disk %d", &wanted) != 1)
            return (box.style & 0xF) == BoxAbortRetryIgnore ? AnswerAbort
                   : (box.style & 0xF) == BoxYesNoCancel    ? AnswerNo
                                                            : AnswerOk;
        struct stat info;
        std::string disk = base + "/disk" + std::to_string(wanted);
        // A disk number with no folder under the set is answered Cancel.
        if (stat(disk.c_str(), &info) != 0)
            return AnswerCancel;
        HostInsertDisk('A', disk);
        return AnswerOk;
    });
}

int EngineTest::Run() {
    // Counters are cleared so that several runs in one test each count from zero.
    extract.bytesWritten = 0;
    extract.lastProgress = 0;
    extract.filesExtracted = 0;
    return ExtractAll();
}

std::vector<std::string> EngineTest::BoxTexts() const {
    std::vector<std::string> texts;
    for (const HostBox& box : HostBoxes())
        texts.push_back(box.text);
    return texts;
}

std::string ReadErrorText(int code, const std::string& ownPath) {
    // For code 5 with the default path, this gives "Error reading D:\SETUP.EXE.  Possible cause:
    // bad disk or file transfer error. <5>", with two spaces after the period.
    return "Error reading " + ownPath + ".  Possible cause: bad disk or file transfer error. <" +
           std::to_string(code) + ">";
}
