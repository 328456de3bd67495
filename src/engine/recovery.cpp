// The exits that leave a run or the start-up at once: they unwind to the
// innermost armed RecoveryPoint instead of passing codes up the call chain.
#include "engine/recovery.h"
#include "engine/engine_state.h"
#include "engine/run_feedback.h"
#include "engine/run_settings.h"

RecoveryPoint* activeRecovery;
int recoveryCode;

const char appCaption[] = "Lumbra Self-Extractor";
const char headerCorruptText[] =
    "Lumbra Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

void LeaveToRecoveryPoint(int code) {
    RecoveryPoint* point = activeRecovery;
    activeRecovery = point->outer;
    recoveryCode = code;
    __builtin_longjmp(point->jumpBuffer, 1);
}

void FatalError(const char* text) {
    ShowDisplayNow();
    ShowMessageBox(settings.mainDialog, text, appCaption, BoxOk | BoxIconError);
    LeaveToRecoveryPoint(RunFailed);
}

void HeaderCorrupt() {
    FatalError(headerCorruptText);
}

void AbortRun(int answer) {
    LeaveToRecoveryPoint(answer ? RunCancelled : RunFailed);
}
