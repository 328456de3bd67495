// The few result codes of the system, in one place.
#pragma once

// How an extraction run ended (ExtractAll), also the codes of non-local exits.
enum RunResult {
    RunCompleted = 0, // the walk reached the end record (or a spanned set's central directory)
    RunCancelled = 1, // the user ended it: Cancel at the overwrite question, Abort or Cancel
                      // at a disk prompt, Yes to "Abort unzip operation?"
    RunFailed = 2,    // FatalError
};

// The process's exit code, which a script or a deployment tool that started
// the self-extractor reads; the codes the archivers' command-line tools use.
// A program run after the extraction and waited for gives its own code.
enum ExitCode {
    ExitDone = 0,         // everything extracted, "-info" answered
    ExitFailed = 2,       // an error or a refusal ended it, or no dialog could be made
    ExitCancelled = 255,  // the user cancelled before or during a run
};

// Results of the Deflate routines and of the Huffman table builder.
enum InflateResult {
    InflateOk = 0,         // block or stream decoded; complete code set
    InflateBadData = 1,    // invalid code, bad stored length, incomplete set, input ran out
    InflateBadHeader = 2,  // block type 3; over-subscribed code lengths
    InflateNoMemory = 3,   // table memory exhausted (FatalError comes first)
};
