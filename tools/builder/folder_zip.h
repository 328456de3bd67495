// `make FOLDER`: the folder packed into a ZIP archive the stub can extract,
// every file and empty folder under names relative to it. The archive then
// takes the same checks as one the user brings.
#pragma once
#include "bytes.h"

#include <string>

struct FolderPackResult {
    Bytes archive;
    size_t files = 0, folders = 0;
    uint64_t uncompressed = 0;
};

// Refuses (Refusal) what the stub or the format cannot hold: names Windows
// cannot create, files the ZIP format without ZIP64 cannot count, links to
// folders and other files that are not plain. `level` is as in
// deflate_entry.h; `progress` draws a progress line on stderr.
FolderPackResult PackFolder(const std::string& folder, int level, bool progress);
