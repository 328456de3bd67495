// The Deflate decoder: one raw stream from the byte source into the sink.
#pragma once
#include "engine/results.h"

// Decodes one whole stream; InflateOk or the first failure.
int Inflate();
