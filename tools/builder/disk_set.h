// `make --span SIZE`: the self-extractor as a numbered set of removable
// disks, in the form the stub reads: disk 1 holds the self-extractor with the
// first part of the archive, each later disk the next part in a file of the
// same name, every disk labelled "PKBACK# 00N".
#pragma once
#include "span_plan.h"
#include "zip_rebuild.h"

#include <string>
#include <vector>

struct DiskPart {
    std::string path;  // the part's file, as written
    std::string label; // the volume label the disk must carry
    uint64_t bytes = 0;
};

// A disk size from the command line: a number of bytes, optionally with K or
// M (1,024 or 1,048,576; fractions allowed, as in 2.5M), or 1.44M for the
// room on a formatted 1.44 MB diskette. False when the text is none of these.
bool ParseDiskSize(const std::string& text, uint64_t& bytes);

// The archive (placed at offset 0) with the spanning marker in front and its
// offsets counted per disk, and where each disk but the last ends in it, for
// disks of `diskSize` bytes of which the first gives `archiveOffset` bytes to
// the self-extractor. The disks are cut where `walk` (CheckStubWalk's walk of
// `placed`) can carry on to the next disk. Refuses when the disks are too
// small for its records.
Bytes SpanArchive(const PlacedArchive& placed, const SpanLayout& walk, uint32_t archiveOffset, uint64_t diskSize,
                  std::vector<size_t>& cuts);

// Writes the set beside `output`: folder diskN holds the part under the
// output's file name, and `.windows-label` with the disk's label (the file
// from which Wine takes a folder's volume label). `first` is disk 1's whole
// file (self-extractor and first part). A diskN folder already there is
// written into only when it is a real folder (not a link) holding nothing
// but such a part and label; the diskN folders of an earlier set of more
// disks are removed when they hold nothing else, and named in `notes`.
// Refuses, before it writes or removes anything, when a folder holds more.
std::vector<DiskPart> WriteDiskSet(const std::string& output, const Bytes& first, const Bytes& archive,
                                   const std::vector<size_t>& cuts, std::vector<std::string>& notes);
