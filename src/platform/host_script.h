// What tests and fuzzers script in the host build: the drives and network
// shares that Windows paths map to, the answers to message boxes, injected
// write failures, and a record of what the engine showed and called back.
// Only host code includes this; the engine never does.
#pragma once
#include <stdint.h>
#include <functional>
#include <string>
#include <vector>
#include "platform/platform.h"

// One message box as the engine showed it.
struct HostBox {
    WindowHandle owner;
    std::string text;
    std::string caption;
    uint32_t style;
    int answer; // what the box returned
};

// Forgets every drive, share, answer, box, failure and count below.
void HostResetScript();

// Maps drive `letter` ("X:" in Windows paths) to a host folder. kind is the
// drive type GetDriveKind reports (3 = fixed, 2 = removable). The volume label
// is the first line of `<hostDir>/.windows-label`; without that file the
// drive holds no readable disk. An empty hostDir leaves the drive unmapped.
void HostMapDrive(char letter, const std::string& hostDir, uint32_t kind = 3);
// Puts another disk (a host folder) into a mapped drive; "" empties it.
void HostInsertDisk(char letter, const std::string& hostDir);
// Maps the network prefix "\\server\share" to a host folder.
void HostMapShare(const std::string& serverShare, const std::string& hostDir);
// The host path a Windows path maps to; "" when it names an unmapped drive or share.
std::string HostPath(const char* windowsPath);

// Answers for the next message boxes, in order. `then` runs before the box
// returns (to swap a disk, say). When the queue is empty the fallback
// decides; the default fallback gives the answer that ends the question:
// OK, Cancel, Abort, Cancel, No for the five button sets.
void HostQueueAnswer(int answer, std::function<void()> then = {});
void HostSetFallbackAnswer(std::function<int(const HostBox&)> fallback);
std::vector<HostBox>& HostBoxes();
size_t HostPendingAnswers();

// Every create and folder creation must land under `root` (a host folder,
// "" for no check); one that would not aborts the process, so that a test
// or fuzzer stops at the first write outside the destination.
void HostSetSandbox(const std::string& root);

// After `bytes` more bytes have been written, writes fail: with -1 when
// hard, else with a short count. A negative value lifts the limit.
void HostLimitWrites(int64_t bytes, bool hard);

// Every drive type asked for ("drive D:\"), every existence test ("find
// D:\Setup") and every folder made or tried ("make D:\Setup\d"), in order:
// what each costs the stub a look at the disk.
std::vector<std::string>& HostPathQueries();
// Every ReadFile and SeekFile, of any file: a call into the system each.
int& HostReadsAndSeeks();
// The largest count any ReadFile asked for: how long a read may keep the
// run from looking at the window.
uint32_t& HostLargestReadAsked();

// The last DOS date and time handed to SetFileDosTime (after clamping),
// and the last exact times handed to SetFileExactTime.
struct HostStamp {
    uint16_t dosDate, dosTime;
    int count;
    FileTimes exact;
    int exactCount;
};
HostStamp HostLastStamp();

// The user interface's stand-ins (feedback_host.cpp).
struct HostFeedback {
    int statusCalls;
    std::vector<std::string> statusNames; // outputName at each ShowStatusText
    int pollCalls;
    int cancelAtPoll;                     // PollCancel answers true at this call (1-based); 0 never
    int progressCalls;
    std::vector<uint32_t> progressBytes;  // bytesWritten at each ShowProgress
    uint32_t lastTotal;
    int cursorRunning;                    // ShowRunCursor(true) minus ShowRunCursor(false)
    int cursorCalls;
    int displayNowCalls;                  // ShowDisplayNow: before a question or an error box
};
extern HostFeedback hostFeedback;
void HostResetFeedback();
