// The Deflate decoder: one raw stream from the byte source into the sink.
#pragma once
#include <stdint.h>
#include "engine/results.h"

// Decodes one whole stream; InflateOk or the first failure.
int Inflate();
// After InflateOk: whole bytes taken from the byte source beyond the
// stream's end (what its last code looked ahead at).
uint32_t InflateBytesPastEnd();
