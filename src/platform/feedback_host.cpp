// Host stand-ins for what the stub's user interface and start-up provide to
// the engine: the run feedback calls count themselves for tests, the cancel
// poll answers as scripted, and the parameter record is an ordinary global
// that tests fill.
#include "platform/host_script.h"
#include "engine/engine_state.h"
#include "common/sfx_record.h"
#include "engine/run_feedback.h"

SfxParamRecord sfxRecord;
HostFeedback hostFeedback;

void HostResetFeedback() {
    hostFeedback = HostFeedback{};
}

void ShowStatusText() {
    hostFeedback.statusCalls++;
    hostFeedback.statusNames.push_back(extract.outputName);
}

bool PollCancel() {
    hostFeedback.pollCalls++;
    return hostFeedback.cancelAtPoll != 0 && hostFeedback.pollCalls == hostFeedback.cancelAtPoll;
}

void ShowProgress(uint32_t bytesWritten, uint32_t totalBytes) {
    hostFeedback.progressCalls++;
    hostFeedback.progressBytes.push_back(bytesWritten);
    hostFeedback.lastTotal = totalBytes;
}

void ShowDisplayNow() {
    hostFeedback.displayNowCalls++;
}

void ShowRunCursor(bool running) {
    hostFeedback.cursorCalls++;
    hostFeedback.cursorRunning += running ? 1 : -1;
}
