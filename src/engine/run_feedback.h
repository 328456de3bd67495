// What the engine calls back into the user interface while a run lasts: the
// status line, the meter, the cursor and the cancel poll. The stub implements
// these over the main dialog; the host build has stand-ins.
#pragma once
#include <stdint.h>

// Names the entry about to be decoded on the status line (outputName).
void ShowStatusText();
// Pumps the message queue; true when the user confirmed "Abort unzip operation?".
bool PollCancel();
// Progress step (every 64 KB): moves the meter when shown and repaints it.
void ShowProgress(uint32_t bytesWritten, uint32_t totalBytes);
// Before a question or an error box: whatever the status line or the meter
// holds back for its next repaint is shown at once.
void ShowDisplayNow();
// The wait cursor during a run, the arrow after it.
void ShowRunCursor(bool running);
