// The corpus folder, as the build passes it in LUMBRA_ZIP_CORPUS_DIR.
#include "support/zip_corpus.h"

#include <stdlib.h>

std::string ZipCorpusFolder() {
    const char* env = getenv("LUMBRA_CORPUS");
    if (env && *env)
        return env;
    return LUMBRA_ZIP_CORPUS_DIR;
}
