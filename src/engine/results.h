// The few result codes of the system, in one place.
#pragma once

// How an extraction run ended (ExtractAll), also the codes of non-local exits.
enum RunResult {
    RunCompleted = 0, // the walk reached the end record (or a spanned set's central directory)
    RunCancelled = 1, // Cancel at the overwrite question
    RunFailed = 2,    // FatalError, Abort at a disk prompt, or a confirmed abort
};

// Results of the Deflate routines and of the Huffman table builder.
enum InflateResult {
    InflateOk = 0,         // block or stream decoded; complete code set
    InflateBadData = 1,    // invalid code, bad stored length, incomplete set, input ran out
    InflateBadHeader = 2,  // block type 3; over-subscribed code lengths
    InflateNoMemory = 3,   // table memory exhausted (FatalError comes first)
};
