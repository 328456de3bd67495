// Puts a self-extractor together: the stub image with its new last section,
// the filled parameter record, the strings and the archive, the stub checksum
// computed last, and the file written under a temporary name and renamed only
// once it is complete, so that a refusal never leaves an output behind.
#pragma once
#include "disk_set.h"
#include "name_decoding.h"
#include "zip_checks.h"

#include <string>
#include <vector>

// A record field forced by a test option: the value, or an amount added to
// the value the builder computed.
struct FieldOverride {
    std::string field; // a SfxParamRecord member name, e.g. "complete"
    bool relative = false;
    int64_t value = 0;
};

struct SfxOptions {
    std::string archivePath, outputPath;
    Bytes stub;            // the stub image to extend
    std::string stubName;  // how messages name it: its path, or that it is built in
    bool fromFolder = false; // archivePath is a folder to pack
    int level = 0;           // its compression level (deflate_entry.h)
    bool progress = false;   // a progress line on stderr while packing
    uint64_t spanSize = 0;   // > 0: a disk set of this many bytes per disk
    std::string strings[5]; // the parameter strings, as stored (code page 1252)
    uint32_t flags = 0;     // option bits; FlagEncrypted is added from the archive
    bool noCrc = false;     // stubCrc 0: the stub skips its self-check
    bool raw = false;       // embed the archive as it is, without any checks
    const std::string* password = nullptr; // for the trial decode of encrypted entries
    const NameEncoding* names = nullptr;    // for names the archive does not mark (--name-encoding)
    // The program to run after a complete extraction, as the user gave it
    // (UTF-8): a file entry's name, quoted when it holds blanks, then fixed
    // arguments. Empty for none. Stored as string #2 with FlagRunProgram.
    std::string run;
    std::vector<FieldOverride> overrides;
};

// The run string as the stub reads it, `"name" arguments` in UTF-8: the
// entry's name exactly as the archive will store it (ASCII, or UTF-8), with
// backslashes, and the arguments as given. For `run` (see SfxOptions), the
// name matched without regard to the case of ASCII letters. Refuses a
// program that is no file entry of the archive or is neither an ".exe" nor
// an ".msi", and a string longer than the stub takes.
std::string RunString(const std::string& run, const ArchivePlan& plan);

// Field names accepted by FieldOverride.
bool IsRecordField(const std::string& name);

// What was made, for the line that reports it.
struct SfxSummary {
    bool counted = false;       // false for --raw, which reads no entries
    size_t entries = 0;
    uint64_t uncompressed = 0, compressed = 0; // entry data, before and after
    uint64_t archiveBytes = 0;  // the archive with its headers
    uint64_t fileBytes = 0;     // the self-extractor (disk 1's file of a set)
    std::vector<DiskPart> disks; // a spanned set's files
};

// Makes the file; refuses (Refusal) without leaving one. Notes for the user
// are added to `notes`.
SfxSummary MakeSfx(const SfxOptions& options, std::vector<std::string>& notes);

// Writes `bytes` to `path` through a temporary file in the same folder.
void WriteFileAtomically(const std::string& path, const Bytes& bytes);
