// Cuts the archive where the stub's walk can carry on to the next disk
// (span_plan), and rewrites the offsets that ZIP readers take per disk: the
// disk on which each entry and the central directory start, and their
// offsets inside that disk's file.
#include "disk_set.h"

#include "host_os.h"
#include "sfx_writer.h"
#include "span_plan.h"
#include "zip_reader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// What disk 1 must have room for besides the self-extractor: a part the
// last section can end in, and some records.
constexpr uint64_t kFirstDiskRoom = 4096;

} // namespace

bool ParseDiskSize(const std::string& text, uint64_t& bytes) {
    // The room a 1.44 MB diskette offers once formatted: 2,847 clusters of 512 bytes.
    if (text == "1.44M" || text == "1.44m") {
        bytes = 1457664;
        return true;
    }
    if (text.empty() || !(text[0] >= '0' && text[0] <= '9'))
        return false;
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    std::string unit(end);
    double scale = unit.empty()                 ? 1
                   : unit == "K" || unit == "k" ? 1024.0
                   : unit == "M" || unit == "m" ? 1048576.0
                                                : 0;
    if (scale == 0 || !(v > 0) || v * scale > 4294967295.0)
        return false;
    bytes = uint64_t(std::floor(v * scale));
    return bytes > 0;
}

Bytes SpanArchive(const PlacedArchive& placed, uint32_t archiveOffset, uint64_t diskSize,
                  std::vector<size_t>& cuts) {
    Require(diskSize >= uint64_t(archiveOffset) + kFirstDiskRoom,
            "--span " + std::to_string(diskSize) +
                " leaves too little room on disk 1: the self-extractor takes " +
                std::to_string(archiveOffset) + " bytes of it, and at least " +
                std::to_string(kFirstDiskRoom) + " more are needed for the archive");
    SpanLayout layout;
    std::string error;
    // The checked archive always reads; a failure here is the builder's own.
    Require(ReadLayout(placed.bytes, layout, error), "the archive cannot be spanned: " + error);
    if (!PlanCuts(layout, size_t(diskSize - archiveOffset), size_t(diskSize), {CutKind::Any}, cuts, error))
        throw Refusal("disks of " + std::to_string(diskSize) +
                      " bytes are too small for this archive, whose "
                      "headers a disk must hold whole (" +
                      error + ")");
    Bytes s = layout.archive;
    // A set that fits on one disk has a marker of its own.
    if (cuts.empty())
        Put32(s, 0, SigPk00);

    // Disk number (from 0) and the offset in that disk's file of position `at`.
    auto diskOf = [&](size_t at) {
        size_t d = 0;
        while (d < cuts.size() && cuts[d] <= at)
            d++;
        return d;
    };
    auto offsetIn = [&](size_t at) {
        size_t d = diskOf(at);
        return uint32_t(d == 0 ? archiveOffset + at : at - cuts[d - 1]);
    };
    const size_t shift = s.size() - placed.bytes.size(); // the marker in front
    size_t end = placed.endRecord + shift;
    size_t cd = end - Get32(s, end + 12);
    size_t lastDisk = cuts.size();
    uint16_t onLastDisk = 0;
    for (size_t at = cd; at < end;) {
        size_t local = Get32(s, at + 42) + shift;
        Put16(s, at + 34, uint16_t(diskOf(local)));
        Put32(s, at + 42, offsetIn(local));
        onLastDisk += diskOf(at) == lastDisk;
        at += CentralFixed + Get16(s, at + 28) + Get16(s, at + 30) + Get16(s, at + 32);
    }
    Require(lastDisk < 0xFFFF, "the set would take more than 65,534 disks");
    Put16(s, end + 4, uint16_t(lastDisk));
    Put16(s, end + 6, uint16_t(diskOf(cd)));
    Put16(s, end + 8, onLastDisk);
    Put32(s, end + 16, offsetIn(cd));
    return s;
}

std::vector<DiskPart> WriteDiskSet(const std::string& output, const Bytes& first, const Bytes& archive,
                                   const std::vector<size_t>& cuts) {
    namespace fs = std::filesystem;
    fs::path target = PathFromUtf8(output);
    fs::path folder = target.parent_path(), name = target.filename();
    std::vector<DiskPart> disks;
    for (size_t disk = 1; disk <= cuts.size() + 1; disk++) {
        fs::path diskFolder = folder / ("disk" + std::to_string(disk));
        std::error_code ec;
        fs::create_directory(diskFolder, ec);
        Require(!ec || fs::is_directory(diskFolder),
                "cannot make the folder " + PathToUtf8(diskFolder) + ": " + ec.message());
        DiskPart part;
        part.path = PathToUtf8(diskFolder / name);
        part.label = DiskLabel(disk);
        Bytes bytes;
        if (disk == 1) {
            bytes = first;
        } else {
            size_t from = cuts[disk - 2], to = disk - 1 < cuts.size() ? cuts[disk - 1] : archive.size();
            bytes.assign(archive.begin() + from, archive.begin() + to);
        }
        WriteFileAtomically(PathToUtf8(diskFolder / ".windows-label"),
                            Bytes(part.label.begin(), part.label.end()));
        WriteFileAtomically(part.path, bytes);
        part.bytes = bytes.size();
        disks.push_back(part);
    }
    return disks;
}
