// Non-local exits. A RecoveryPoint is armed by start-up around the whole
// program and by each extraction run; FatalError and the other exits return
// to the innermost armed point with a code. Frames crossed by such a jump
// must hold nothing that needs a destructor.
#pragma once
#include "engine/results.h"

struct RecoveryPoint {
    void* jumpBuffer[5];   // __builtin_setjmp's buffer: frame, resume address, stack
    RecoveryPoint* outer;  // the point that becomes active again when this one is left
};

extern RecoveryPoint* activeRecovery;
extern int recoveryCode; // the code the last exit carried

// Arms `point` and makes it the active one. Evaluates to 0 when armed and to
// 1 when an exit came back to it (the code is then in recoveryCode). Must be
// used directly in the condition of an if, in the frame that stays alive.
#define ARM_RECOVERY(point) \
    ((point).outer = activeRecovery, activeRecovery = &(point), __builtin_setjmp((point).jumpBuffer))

// Makes the point outside `point` active again.
#define DISARM_RECOVERY(point) (activeRecovery = (point).outer)

// Leaves to the active point with `code`; the point is disarmed on the way.
[[noreturn]] void LeaveToRecoveryPoint(int code);

// Shows `text` in an error box (caption "Lumbra Self-Extractor", owner the
// main dialog once it exists) and leaves with RunFailed.
[[noreturn]] void FatalError(const char* text);
// FatalError with the header-corrupt text, which needs no unpacked messages.
[[noreturn]] void HeaderCorrupt();
// Leaves after a prompt that did not let the run go on, with no message:
// RunCancelled when the user answered it, RunFailed when it could not be
// shown (answer 0).
[[noreturn]] void AbortRun(int answer);

extern const char appCaption[];
extern const char headerCorruptText[];
