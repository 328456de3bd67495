// One extraction run: walks the archive's records front to back by their
// signatures and extracts every entry.
#pragma once
#include <stdint.h>
#include "engine/results.h"

// The run's result: RunCompleted, RunCancelled or RunFailed.
int ExtractAll();

// Reads and tests the current entry's encryption header; true on pass.
bool CheckPassword();

// The five signatures, formed at start-up so the image holds none of them.
extern uint8_t sigLocal[5], sigCentral[5], sigEnd[5], sigSpanMarker[5], sigSingleDisk[5];
void FormSignatures();
