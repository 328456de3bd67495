// Where the tests find the ZIP corpus (tests/corpus/zip/make-corpus.py):
// the folder the build wrote it to, holding files/ and manifest.tsv.
#pragma once
#include <string>

// LUMBRA_CORPUS when it is set and not empty, for a corpus elsewhere;
// otherwise the build's own.
std::string ZipCorpusFolder();
