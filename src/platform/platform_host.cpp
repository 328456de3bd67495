// The platform layer over POSIX, so that the engine runs natively under
// sanitizers, valgrind and fuzzers. Windows paths are mapped to host folders
// through a table of drives and network shares that tests script, and message
// boxes are answered from a queue that tests fill (host_script.h).
#include "platform/platform.h"
#include "platform/host_script.h"
#include "common/name_rules.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <map>

namespace {

// Runs the engine's platform calls over POSIX. HostPath turns a drive-letter or \\server\share
// path into a host path through the drives and shares maps that tests fill; a path of neither kind
// only has its backslashes turned into slashes. File creates and folder creations pass
// CheckSandbox first, which aborts the process when the target resolves outside the sandbox root.
// ShowMessageBox records each box and takes its answer from the queue, else from the fallback,
// else from EndingAnswer. All of this state is file-scope and lives until HostResetScript clears
// it; writeBudget is spent by writes to any file.
struct Drive {
    std::string hostDir; // the disk in the drive; "" when empty
    // Returned by GetDriveKind as it stands.
    uint32_t kind;
};

// One scripted box answer; `then` runs inside ShowMessageBox before the answer is returned.
struct Answer {
    int answer;
    std::function<void()> then;
};

// Keyed by the upper-cased letter, so "d:" and "D:" find the same drive.
std::map<char, Drive> drives;
std::map<std::string, std::string> shares; // "\\SERVER\SHARE" upper-cased -> host folder
std::deque<Answer> answers;
std::vector<HostBox> boxes;
std::function<int(const HostBox&)> fallback;
std::string sandbox;
// -1 means no limit; WriteFile subtracts the bytes it lets through, across every file.
int64_t writeBudget = -1;
bool writeFailHard;
HostStamp lastStamp;
std::vector<std::string> pathQueries;
// Counts ReadFile and SeekFile calls only, not writes.
int fileCalls;
uint32_t largestReadAsked; // HostLargestReadAsked

// ASCII only and independent of the C locale.
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Slashes(const char* text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

// The low four bits hold the button set: BoxYesNo | BoxIconQuestion is 0x24, 0x24 & 0xF is 4, so
// the answer is AnswerNo. BoxOk and any unlisted set get AnswerOk.
int EndingAnswer(const HostBox& box) {
    switch (box.style & 0xF) {
    case BoxOkCancel: return AnswerCancel;
    case BoxAbortRetryIgnore: return AnswerAbort;
    case BoxYesNoCancel: return AnswerCancel;
    case BoxYesNo: return AnswerNo;
    default: return AnswerOk;
    }
}

// Aborts when a file or folder would be made outside the sandbox.
void CheckSandbox(const std::string& path) {
    if (sandbox.empty())
        return;
    std::string full;
    // The target need not exist yet, so the parent is resolved and the last name appended: for
    // "/tmp/sb/out/a.txt", /tmp/sb/out goes through realpath (following links) and "/a.txt" is
    // added.
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    char resolved[PATH_MAX];
    // An empty, "." or ".." last name would stay unresolved if appended, so the whole path is
    // resolved instead.
    if (base.empty() || base == "." || base == "..") {
        if (!realpath(path.c_str(), resolved))
            return; // nothing there: the operation fails by itself
        full = resolved;
    } else {
        if (!realpath(parent.c_str(), resolved))
            return;
        full = std::string(resolved) + "/" + base;
    }
    // The trailing slash keeps a sibling such as /tmp/sb2 from passing for the sandbox /tmp/sb.
    if (full == sandbox || full.compare(0, sandbox.size() + 1, sandbox + "/") == 0)
        return;
    fprintf(stderr, "host platform: write outside the sandbox %s: %s\n", sandbox.c_str(), full.c_str());
    abort();
}

} // namespace

// hostFeedback is not touched here; HostResetFeedback clears it.
void HostResetScript() {
    drives.clear();
    shares.clear();
    answers.clear();
    boxes.clear();
    fallback = nullptr;
    sandbox.clear();
    writeBudget = -1;
    writeFailHard = false;
    lastStamp = HostStamp{};
    pathQueries.clear();
    fileCalls = 0;
    largestReadAsked = 0;
}

// These accessors return references so that a test can read a count and also set it back to zero.
std::vector<std::string>& HostPathQueries() {
    return pathQueries;
}

int& HostReadsAndSeeks() {
    return fileCalls;
}

uint32_t& HostLargestReadAsked() {
    return largestReadAsked;
}

// An empty hostDir erases the mapping, so paths on that letter then map to "".
void HostMapDrive(char letter, const std::string& hostDir, uint32_t kind) {
    if (hostDir.empty())
        drives.erase(Upper(letter));
    else
        drives[Upper(letter)] = Drive{hostDir, kind};
}

// On an unmapped letter, operator[] creates the drive with kind 0, which GetDriveKind then reports
// as unknown.
void HostInsertDisk(char letter, const std::string& hostDir) {
    drives[Upper(letter)].hostDir = hostDir;
}

// Normalised like HostPath's key: "//srv/Data" is stored as "\\SRV\DATA".
void HostMapShare(const std::string& serverShare, const std::string& hostDir) {
    std::string key;
    for (char c : serverShare)
        key += c == '/' ? '\\' : Upper(c);
    shares[key] = hostDir;
}

// With D mapped to /tmp/d, "d:\Setup\a.txt" gives "/tmp/d/Setup/a.txt" and "D:a" gives "/tmp/d/a":
// a drive-relative path is taken from the drive's root.
std::string HostPath(const char* path) {
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':') {
        auto drive = drives.find(Upper(path[0]));
        if (drive == drives.end() || drive->second.hostDir.empty())
            return "";
        const char* rest = path + 2;
        if (*rest == 0)
            return drive->second.hostDir;
        return drive->second.hostDir + (IsSeparator(*rest) ? "" : "/") + Slashes(rest);
    }
    // For "\\srv\data\x", the key is "\\SRV\DATA" and the result is the share's folder followed by
    // "/x".
    if (IsSeparator(path[0]) && IsSeparator(path[1])) {
        // \\server\share: the key is both names, the rest follows the share.
        const char* p = path + 2;
        while (*p && !IsSeparator(*p))
            p++;
        // Steps over the separator between the server and the share name.
        if (*p)
            p++;
        while (*p && !IsSeparator(*p))
            p++;
        std::string key;
        for (const char* c = path; c < p; c++)
            key += IsSeparator(*c) ? '\\' : Upper(*c);
        auto share = shares.find(key);
        if (share == shares.end())
            return "";
        return share->second + Slashes(p);
    }
    return Slashes(path);
}

void HostQueueAnswer(int answer, std::function<void()> then) {
    answers.push_back(Answer{answer, std::move(then)});
}

void HostSetFallbackAnswer(std::function<int(const HostBox&)> decide) {
    fallback = std::move(decide);
}

std::vector<HostBox>& HostBoxes() {
    return boxes;
}

size_t HostPendingAnswers() {
    return answers.size();
}

// The root is resolved here so CheckSandbox compares resolved paths on both sides; a root that
// does not exist aborts at once.
void HostSetSandbox(const std::string& root) {
    char resolved[PATH_MAX];
    if (root.empty())
        sandbox.clear();
    else if (realpath(root.c_str(), resolved))
        sandbox = resolved;
    else {
        fprintf(stderr, "host platform: sandbox %s does not exist\n", root.c_str());
        abort();
    }
}

void HostLimitWrites(int64_t bytes, bool hard) {
    writeBudget = bytes;
    writeFailHard = hard;
}

HostStamp HostLastStamp() {
    return lastStamp;
}

FileHandle OpenFileForRead(const char* path) {
    std::string host = HostPath(path);
    if (host.empty())
        return FileError;
    int fd = open(host.c_str(), O_RDONLY);
    if (fd < 0)
        return FileError;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) { // Windows opens no folder as a file
        close(fd);
        return FileError;
    }
    return fd;
}

// The utf8 flag is ignored because host names are bytes.
FileHandle CreateFileForWrite(const char* path, bool) {
    std::string host = HostPath(path);
    if (host.empty())
        return FileError;
    // Checked before open, so O_CREAT never makes a file outside the sandbox.
    CheckSandbox(host);
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return FileError;
    return fd;
}

// Loops until count bytes or the end of the file, so a smaller result only ever means the end of
// the file was reached.
int32_t ReadFile(FileHandle file, void* buffer, uint32_t count) {
    fileCalls++;
    // Records the size asked for, not the bytes returned.
    if (count > largestReadAsked)
        largestReadAsked = count;
    uint32_t got = 0;
    while (got < count) {
        ssize_t n = read(static_cast<int>(file), static_cast<char*>(buffer) + got, count - got);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(got);
}

// Soft limit: with a budget of 100, writing 300 returns 100 and leaves 0, and later calls return
// 0. Hard limit: the same write returns -1 and leaves the budget at 100, so a later write of 50
// still succeeds.
int32_t WriteFile(FileHandle file, const void* buffer, uint32_t count) {
    uint32_t allowed = count;
    if (writeBudget >= 0) {
        if (writeBudget < count) {
            if (writeFailHard)
                return -1;
            allowed = static_cast<uint32_t>(writeBudget);
        }
        writeBudget -= allowed;
    }
    uint32_t done = 0;
    while (done < allowed) {
        ssize_t n = write(static_cast<int>(file), static_cast<const char*>(buffer) + done, allowed - done);
        // A partial write reports the bytes it managed; a write that managed none reports -1.
        if (n <= 0)
            return done ? static_cast<int32_t>(done) : -1;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

int32_t SeekFile(FileHandle file, int32_t offset, SeekOrigin origin) {
    fileCalls++;
    off_t position = lseek(static_cast<int>(file), offset, origin == SeekFromStart ? SEEK_SET : SEEK_CUR);
    return position < 0 ? -1 : static_cast<int32_t>(position);
}

void CloseFile(FileHandle file) {
    close(static_cast<int>(file));
}

// The drive holds a disk when its host folder exists; a missing label file yields an empty label
// but still true.
bool ReadVolumeLabel(const char* root, char* label, uint32_t labelSize) {
    std::string host = HostPath(root);
    struct stat info;
    if (host.empty() || stat(host.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false; // no disk in the drive
    std::string text;
    if (FILE* file = fopen((host + "/.windows-label").c_str(), "rb")) {
        int c;
        while ((c = fgetc(file)) != EOF && c != '\n' && c != '\r')
            text += static_cast<char>(c);
        fclose(file);
    }
    // With no room at all, nothing is written to label.
    if (labelSize == 0)
        return true;
    size_t length = text.size() < labelSize - 1 ? text.size() : labelSize - 1;
    memcpy(label, text.data(), length);
    label[length] = 0;
    return true;
}

uint32_t GetDriveKind(const char* root) {
    // Recorded before any check, so even a malformed root appears in the query log. An unmapped
    // letter reports 1, no such root.
    pathQueries.push_back(std::string("drive ") + root);
    if (!root[0] || root[1] != ':')
        return 1;
    auto drive = drives.find(Upper(root[0]));
    return drive == drives.end() ? 1 : drive->second.kind;
}

bool FindPath(const char* path, bool* isFolder, bool) {
    // Recorded before the trailing-separator test, so "find D:\Setup\" is logged even though it
    // never finds anything.
    pathQueries.push_back(std::string("find ") + path);
    std::string host = HostPath(path);
    struct stat info;
    // A directory search for a name that ends in a separator finds nothing
    // on Windows, whatever exists there; so it does here.
    size_t length = strlen(path);
    if (length && IsSeparator(path[length - 1]))
        return false;
    if (host.empty() || stat(host.c_str(), &info) != 0)
        return false;
    if (isFolder)
        *isFolder = S_ISDIR(info.st_mode);
    return true;
}

bool CreateFolder(const char* path, bool) {
    pathQueries.push_back(std::string("make ") + path);
    std::string host = HostPath(path);
    if (host.empty())
        return false;
    CheckSandbox(host);
    // mkdir fails on a folder that already exists, so that case returns false too.
    return mkdir(host.c_str(), 0777) == 0;
}

// Bits 15–9 of the date hold years since 1980, 8–5 the month and 4–0 the day; the time holds
// hours, minutes and two-second units. dosTime 0x6A0F is 13:16:30.
void SetFileDosTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
    lastStamp.dosDate = dosDate;
    lastStamp.dosTime = dosTime;
    lastStamp.count++;
    struct tm local = {};
    local.tm_year = 80 + (dosDate >> 9);
    local.tm_mon = ((dosDate >> 5) & 0xF) - 1;
    local.tm_mday = dosDate & 0x1F;
    local.tm_hour = dosTime >> 11;
    local.tm_min = (dosTime >> 5) & 0x3F;
    local.tm_sec = (dosTime & 0x1F) * 2;
    local.tm_isdst = -1; // DOS times are local time
    struct timespec times[2];
    // Only the access and modification times are set; POSIX offers no creation time to stamp.
    // mktime normalises out-of-range fields instead of failing.
    times[0].tv_sec = times[1].tv_sec = mktime(&local);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    futimens(static_cast<int>(file), times);
}

void SetFileExactTime(FileHandle file, const FileTimes* times) {
    lastStamp.exact = *times;
    lastStamp.exactCount++;
    // FILETIME counts 100 ns steps from 1601; the host's clock counts from 1970.
    const int64_t unixEpoch = 116444736000000000ll;
    struct timespec stamps[2];
    // futimens takes the access time first and the modification time second; `created` has no
    // counterpart here.
    const uint64_t fileTimes[2] = {times->accessed, times->written};
    for (int i = 0; i < 2; i++) {
        // Windows takes no FILETIME from 2^63 on (the call fails); such a
        // time is left as it is here.
        if (fileTimes[i] > static_cast<uint64_t>(INT64_MAX)) {
            stamps[i].tv_sec = 0;
            stamps[i].tv_nsec = UTIME_OMIT;
            continue;
        }
        // Floor division keeps tv_nsec non-negative: 15 steps before 1970 gives seconds -1 and
        // rest 9999985, that is 999998500 ns.
        int64_t steps = static_cast<int64_t>(fileTimes[i]) - unixEpoch;
        int64_t seconds = steps / 10000000, rest = steps % 10000000;
        if (rest < 0) {
            seconds--;
            rest += 10000000;
        }
        stamps[i].tv_sec = static_cast<time_t>(seconds);
        stamps[i].tv_nsec = static_cast<long>(rest * 100);
    }
    futimens(static_cast<int>(file), stamps);
}

// The host stands for Windows NT with every name at hand: its file names are
// bytes, so a UTF-8 path is written as it is and a message shows it so.
bool NameFitsSystem(const char*, bool) {
    return true;
}

uint32_t LongestPath() {
    return 32767 - 8; // as on Windows NT
}

void AnsiToUtf8(const char* ansi, char* utf8, uint32_t size) {
    // snprintf truncates to size - 1 bytes and terminates whenever size is above 0.
    snprintf(utf8, size, "%s", ansi);
}

void TextForDisplay(const char* text, bool, char* shown, uint32_t size) {
    snprintf(shown, size, "%s", text);
}

void* AllocZeroed(uint32_t size) {
    // calloc zero-fills and returns null on failure, matching the contract of AllocZeroed.
    return calloc(1, size);
}

// The host stands for a system whose OEM and ANSI code pages agree.
void OemToAnsiInPlace(char*, uint32_t) {}

void FreeBlock(void* block) {
    free(block);
}

int ShowMessageBox(WindowHandle owner, const char* text, const char* caption, uint32_t style) {
    // The box is recorded before it is answered, so `then` and the fallback can see it in
    // HostBoxes; the 0 is replaced once the answer is known.
    boxes.push_back(HostBox{owner, text, caption, style, 0});
    int answer;
    if (!answers.empty()) {
        Answer next = std::move(answers.front());
        answers.pop_front();
        if (next.then)
            next.then();
        answer = next.answer;
    } else {
        answer = fallback ? fallback(boxes.back()) : EndingAnswer(boxes.back());
    }
    boxes.back().answer = answer;
    return answer;
}
