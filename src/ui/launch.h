// Handing the self-extractor to the archiver program.
#pragma once

// True when the archiver program was started.
bool RunArchiver();
