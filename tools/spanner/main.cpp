// lumbra-spanner: writes a spanned disk set from a ZIP archive, as fixtures
// for the stub's disk changes: one folder per disk with its volume label in
// `.windows-label` (as Wine reads it) and the disk's part, in the ".EXE" or
// the ".ZIP" form, cut where the tests want the disk to end.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "span_plan.h"
#include "common/sfx_record.h"

namespace {

// The text that --help prints to stdout; a wrong count of positional arguments prints it to stderr
// and exits with 2, while every other error goes through Fail and exits with 1.
const char usage[] =
    "Usage: lumbra-spanner ARCHIVE.zip OUTDIR [options]\n"
    "\n"
    "Writes OUTDIR/disk1, OUTDIR/disk2, ...: each disk a folder holding\n"
    "`.windows-label` (\"PKBACK# 001\", ...) and its part of the archive. The\n"
    "archive gets the spanning marker in front; records the stub reads whole\n"
    "never straddle two disks.\n"
    "\n"
    "Options:\n"
    "  --form exe|zip     parts named NAME.EXE on every disk, the first behind the\n"
    "                     self-extractor; or NAME.ZIP on every disk, with the\n"
    "                     self-extractor as NAME.EXE beside the first (default zip)\n"
    "  --sfx FILE         the self-extractor, made by lumbra-sfx with --flags-extra\n"
    "                     0x1000 (0x9000 for the exe form). The zip form copies it\n"
    "                     whole; the exe form keeps its bytes up to archiveOffset\n"
    "                     and appends the first part, so its last section must end\n"
    "                     within that: make it from a ZIP that holds only an end\n"
    "                     record, with --set totalUncompressed=N for the real total\n"
    "  --stub-bytes N     instead of --sfx: N filler bytes stand for the stub\n"
    "  --name NAME        base name of the parts (default SETUP)\n"
    "  --disk-size N      archive bytes per disk (default 1457664)\n"
    "  --cut KIND[,KIND]  where each disk ends, for the successive disks (the last\n"
    "                     kind repeats): any (default), mid-block (inside entry\n"
    "                     data, off a 2048-byte block boundary), block-boundary\n"
    "                     (inside entry data, on one), after-entry\n"
    "  --cut-at N[,N]     end the disks at these archive offsets instead (checked)\n"
    "\n"
    "Prints one line per disk: its number, archive range and cut kind.\n";

// Reads the whole file as raw bytes; an empty file gives an empty vector and true, and only a file
// that cannot be opened gives false.
bool ReadAll(const std::string& path, ByteVector& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// Creates or truncates the file; the stream's state after the write is the result, so a failed
// open also shows up as false.
bool WriteAll(const std::string& path, const ByteVector& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

// Splits on every comma and keeps empty pieces: "3000,4096" gives two parts, "a," gives "a" and
// "", and an empty text gives one empty part. On the last piece comma is npos, so the length wraps
// around and substr takes the rest of the text.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

// Where the image's last section ends in the file: a loader refuses an
// image whose sections run past the file's end. 0 when there are no headers.
size_t LastSectionEnd(const ByteVector& image) {
    // Little-endian reads that give 0 past the end of the image, so a short or header-less file
    // yields 0 sections and 0 as the result instead of reading out of bounds.
    auto u16 = [&](size_t at) { return at + 2 <= image.size() ? image[at] | image[at + 1] << 8 : 0; };
    auto u32 = [&](size_t at) { return static_cast<size_t>(u16(at) | u16(at + 2) << 16); };
    // Offset 60 of the MS-DOS header holds the offset of the PE signature; the section count is 6
    // bytes after it, the optional header's size 20 bytes after it, and the section table follows
    // the 24 bytes of signature and file header plus that optional header.
    size_t pe = u32(60);
    size_t sections = u16(pe + 6);
    size_t table = pe + 24 + u16(pe + 20);
    size_t end = 0;
    for (size_t i = 0; i < sections; i++) {
        // Each section header is 40 bytes, with its size in the file at 16 and its file offset at
        // 20; sections with no raw data are skipped. A section at 0x400 holding 0x200 bytes ends
        // at 0x600.
        size_t header = table + 40 * i;
        size_t raw = u32(header + 16), rawPointer = u32(header + 20);
        if (raw && rawPointer + raw > end)
            end = rawPointer + raw;
    }
    // The largest end found over all sections, whichever section it belongs to.
    return end;
}

// The self-extractor's bytes before its archive, found through its record.
bool StubPrefix(const ByteVector& sfx, ByteVector& prefix, uint32_t& flags, std::string& error) {
    // Tries every byte offset for the marker's first 8 bytes, stopping where a whole record no
    // longer fits; the first match is taken as the record.
    const char marker[] = SFX_RECORD_MARKER;
    for (size_t at = 0; at + sizeof(SfxParamRecord) <= sfx.size(); at++) {
        if (memcmp(sfx.data() + at, marker, 8) != 0)
            continue;
        SfxParamRecord record;
        // Copied out rather than read in place, because the match can sit at any byte offset.
        memcpy(&record, sfx.data() + at, sizeof record);
        // An archiveOffset equal to the file's size passes and makes the prefix the whole file.
        if (record.archiveOffset > sfx.size()) {
            error = "the self-extractor's archiveOffset lies beyond its end";
            return false;
        }
        prefix.assign(sfx.begin(), sfx.begin() + record.archiveOffset);
        flags = record.flags;
        return true;
    }
    error = "no parameter record in the self-extractor";
    return false;
}

int Fail(const std::string& text) {
    fprintf(stderr, "lumbra-spanner: %s\n", text.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string form = "zip", sfxPath, name = "SETUP", cutKinds = "any", cutAt;
    long stubBytes = -1;
    size_t diskSize = 1457664; // a 1.44 MB diskette
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the value is not
        // seen again as an option or a positional; false when the option is the last argument.
        auto value = [&](std::string& target) {
            if (i + 1 >= argc)
                return false;
            target = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            fputs(usage, stdout);
            return 0;
        } else if (arg == "--form") {
            if (!value(form) || (form != "exe" && form != "zip"))
                return Fail("--form takes exe or zip");
        } else if (arg == "--sfx") {
            if (!value(sfxPath))
                return Fail("--sfx takes a file");
        } else if (arg == "--stub-bytes") {
            if (!value(text))
                return Fail("--stub-bytes takes a number");
            // Base 0 takes decimal, 0x hex or leading-0 octal; -1 stays the mark for no filler
            // stub.
            stubBytes = strtol(text.c_str(), nullptr, 0);
        } else if (arg == "--name") {
            if (!value(name) || name.empty())
                return Fail("--name takes a name");
        } else if (arg == "--disk-size") {
            // The size is assigned inside the test so it is checked at once; text that does not
            // parse gives 0 and is refused like any value under 64.
            if (!value(text) || (diskSize = strtoul(text.c_str(), nullptr, 0)) < 64)
                return Fail("--disk-size takes a number of at least 64");
        } else if (arg == "--cut") {
            if (!value(cutKinds))
                return Fail("--cut takes kinds");
        } else if (arg == "--cut-at") {
            if (!value(cutAt))
                return Fail("--cut-at takes offsets");
        } else if (!arg.empty() && arg[0] == '-') {
            return Fail("unknown option " + arg + " (see --help)");
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        fputs(usage, stderr);
        return 2;
    }

    ByteVector zip;
    if (!ReadAll(positional[0], zip))
        return Fail("cannot read " + positional[0]);
    SpanLayout layout;
    std::string error;
    // The layout's archive is the input with the spanning marker in front, and every offset below
    // counts in it.
    if (!ReadLayout(zip, layout, error))
        return Fail(positional[0] + ": " + error);

    std::vector<size_t> cuts;
    std::vector<CutKind> kinds;
    // Explicit offsets override --cut and --disk-size; each must lie strictly above the previous
    // one and be a place where a cut of any kind is allowed, so "100,100" fails, as does an offset
    // inside a header.
    if (!cutAt.empty()) {
        for (const std::string& part : SplitCommas(cutAt)) {
            size_t offset = strtoul(part.c_str(), nullptr, 0);
            if ((!cuts.empty() && offset <= cuts.back()) || !CutAllowed(layout, offset, CutKind::Any))
                return Fail("a disk cannot end at offset " + part);
            cuts.push_back(offset);
        }
    } else {
        // One kind per disk in order; PlanCuts repeats the last kind for the remaining disks.
        for (const std::string& part : SplitCommas(cutKinds)) {
            CutKind kind;
            if (!ParseCutKind(part, kind))
                return Fail("unknown cut kind " + part);
            kinds.push_back(kind);
        }
        if (!PlanCuts(layout, diskSize, kinds, cuts, error))
            return Fail(error);
    }

    // prefix is what goes in front of the archive on disk 1 (the stub's bytes up to archiveOffset,
    // or filler), while sfx keeps the whole self-extractor for the zip form.
    ByteVector prefix, sfx;
    if (!sfxPath.empty()) {
        uint32_t flags = 0;
        if (!ReadAll(sfxPath, sfx))
            return Fail("cannot read " + sfxPath);
        if (!StubPrefix(sfx, prefix, flags, error))
            return Fail(sfxPath + ": " + error);
        // Flag mismatches only warn; the set is still written.
        if (!(flags & FlagSpanned))
            fprintf(stderr, "lumbra-spanner: warning: %s lacks the spanned flag (0x1000)\n", sfxPath.c_str());
        if ((form == "exe") != ((flags & FlagExeParts) != 0))
            fprintf(stderr, "lumbra-spanner: warning: the exe-parts flag (0x8000) of %s does not match --form %s\n",
                    sfxPath.c_str(), form.c_str());
        // Size of disk 1's EXE in the exe form: the prefix plus the first part, or plus the whole
        // archive when there is only one disk. A 512-byte prefix and a first cut at 3000 give
        // 3512.
        size_t firstPart = prefix.size() + (cuts.empty() ? layout.archive.size() : cuts[0]);
        if (form == "exe" && LastSectionEnd(sfx) > firstPart)
            return Fail(sfxPath + ": its last section ends at " + std::to_string(LastSectionEnd(sfx)) +
                        ", beyond the end of disk 1's part (" + std::to_string(firstPart) +
                        " bytes); make it from a ZIP that holds only an end record");
    } else if (stubBytes >= 0) {
        prefix.assign(static_cast<size_t>(stubBytes), 0x5A);
    } else if (form == "exe") {
        return Fail("the exe form needs --sfx or --stub-bytes");
    }

    const std::string& outDir = positional[1];
    mkdir(outDir.c_str(), 0777);
    // The archive's end closes the last disk, so cuts now holds one end per disk and the loop
    // writes cuts.size() disks.
    cuts.push_back(layout.archive.size());
    size_t start = 0;
    for (size_t disk = 1; disk <= cuts.size(); disk++) {
        std::string folder = outDir + "/disk" + std::to_string(disk);
        mkdir(folder.c_str(), 0777);
        std::string label = DiskLabel(disk);
        // Each part runs from the previous disk's end to this one's, so the parts tile the archive
        // without gap or overlap.
        ByteVector part(layout.archive.begin() + static_cast<long>(start),
                        layout.archive.begin() + static_cast<long>(cuts[disk - 1]));
        bool ok = WriteAll(folder + "/.windows-label", ByteVector(label.begin(), label.end()));
        if (form == "exe") {
            if (disk == 1)
                part.insert(part.begin(), prefix.begin(), prefix.end());
            ok = ok && WriteAll(folder + "/" + name + ".EXE", part);
        } else {
            // Beside disk 1's ZIP goes the whole self-extractor when one was given, else the
            // filler; later disks hold only their ZIP.
            if (disk == 1 && !sfx.empty())
                ok = ok && WriteAll(folder + "/" + name + ".EXE", sfx);
            else if (disk == 1 && !prefix.empty())
                ok = ok && WriteAll(folder + "/" + name + ".EXE", prefix);
            ok = ok && WriteAll(folder + "/" + name + ".ZIP", part);
        }
        if (!ok)
            return Fail("cannot write " + folder);
        const char* kind = "end";
        // The reported kind is the first of these three that the cut satisfies, in this order; a
        // cut that passes only the any check, such as offset 4 just after the marker, is reported
        // as "record". The last disk always ends at the archive's end and reads "end".
        if (disk < cuts.size()) {
            kind = CutAllowed(layout, cuts[disk - 1], CutKind::MidBlock)        ? "mid-block"
                   : CutAllowed(layout, cuts[disk - 1], CutKind::BlockBoundary) ? "block-boundary"
                   : CutAllowed(layout, cuts[disk - 1], CutKind::AfterEntry)    ? "after-entry"
                                                                                : "record";
        }
        // The range is half-open: "disk 1: archive bytes 0-3000, mid-block" holds bytes 0 to 2999,
        // and disk 2 starts at 3000.
        printf("disk %zu: archive bytes %zu-%zu, %s\n", disk, start, cuts[disk - 1], kind);
        start = cuts[disk - 1];
    }
    return 0;
}
