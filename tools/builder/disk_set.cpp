// Cuts the archive where the stub's walk can carry on to the next disk
// (span_plan), and rewrites the offsets that ZIP readers take per disk: the
// disk on which each entry and the central directory start, and their
// offsets inside that disk's file.
#include "disk_set.h"

#include "host_os.h"
#include "sfx_writer.h"
#include "span_plan.h"
#include "zip_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// What disk 1 must have room for besides the self-extractor: a part the
// last section can end in, and some records.
constexpr uint64_t kFirstDiskRoom = 4096;

const char kLabelFile[] = ".windows-label";

namespace fs = std::filesystem;

// What keeps the builder from writing into or removing `folder`, disk
// `number` of a set whose parts are named `part`; empty when nothing does.
// The builder's own folder is a real folder holding at most the part and a
// label file with the disk's label, both plain files: nothing in it is a
// link, and nothing in it is the user's.
std::string ForeignDiskContent(const fs::path& folder, size_t number, const fs::path& part) {
    std::error_code ec, statusError;
    if (IsLink(folder)) return "it is a link";
    if (!fs::is_directory(fs::symlink_status(folder, statusError))) return "it is not a folder";
    const std::string label = DiskLabel(number);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path name = it->path().filename();
        std::string what = "it holds '" + PathToUtf8(name) + "'";
        if (name != part && name != kLabelFile) return what + ", which is no part of a disk set";
        if (IsLink(it->path()) || !fs::is_regular_file(fs::symlink_status(it->path(), statusError)))
            return what + ", which is not a plain file";
        if (name == kLabelFile) {
            uintmax_t size = fs::file_size(it->path(), statusError);
            Bytes text = !statusError && size <= 64 ? ReadWholeFile(PathToUtf8(it->path()), "a label file") : Bytes();
            if (Bytes(label.begin(), label.end()) != text) return what + ", which does not hold the label " + label;
        }
    }
    if (ec) return "it cannot be read (" + ec.message() + ")";
    return "";
}

// The number N of a folder named diskN as the builder names them (no
// leading zero); 0 for any other name.
size_t DiskNumber(const std::string& name) {
    if (name.size() < 5 || name.compare(0, 4, "disk") != 0 || name[4] == '0' || name.size() > 13) return 0;
    size_t number = 0;
    for (size_t i = 4; i < name.size(); i++) {
        if (name[i] < '0' || name[i] > '9') return 0;
        number = number * 10 + size_t(name[i] - '0');
    }
    return number;
}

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

Bytes SpanArchive(const PlacedArchive& placed, const SpanLayout& layout, uint32_t archiveOffset, uint64_t diskSize,
                  std::vector<size_t>& cuts) {
    Require(diskSize >= uint64_t(archiveOffset) + kFirstDiskRoom,
            "--span " + std::to_string(diskSize) +
                " leaves too little room on disk 1: the self-extractor takes " +
                std::to_string(archiveOffset) + " bytes of it, and at least " +
                std::to_string(kFirstDiskRoom) + " more are needed for the archive");
    std::string error;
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
                                   const std::vector<size_t>& cuts, std::vector<std::string>& notes) {
    fs::path target = PathFromUtf8(output);
    fs::path folder = target.parent_path(), name = target.filename();
    const size_t count = cuts.size() + 1;
    std::error_code ec;

    // Everything is checked before anything is written or removed.
    for (size_t disk = 1; disk <= count; disk++) {
        fs::path diskFolder = folder / ("disk" + std::to_string(disk));
        if (!fs::exists(fs::symlink_status(diskFolder, ec))) continue;
        std::string foreign = ForeignDiskContent(diskFolder, disk, name);
        Require(foreign.empty(), "cannot write disk " + std::to_string(disk) + " into " + PathToUtf8(diskFolder) +
                                     ": " + foreign);
    }
    // The disks of an earlier set of more disks: a user who copies every
    // diskN folder would get disks that belong to no set.
    std::vector<std::pair<size_t, fs::path>> stale;
    std::error_code listError;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, listError), end;
         !listError && it != end; it.increment(listError)) {
        size_t number = DiskNumber(PathToUtf8(it->path().filename()));
        if (number <= count) continue;
        if (!IsLink(it->path()) && !fs::is_directory(fs::symlink_status(it->path(), ec))) continue;
        std::string foreign = ForeignDiskContent(it->path(), number, name);
        Require(foreign.empty(), "cannot remove " + PathToUtf8(it->path()) + ", left from an earlier set of more disks: " +
                                     foreign);
        stale.push_back({number, it->path()});
    }
    Require(!listError, "cannot read the folder of " + output + ": " + listError.message());
    std::sort(stale.begin(), stale.end());
    for (const auto& [number, path] : stale) {
        fs::remove_all(path, ec);
        Require(!ec, "cannot remove " + PathToUtf8(path) + ", left from an earlier set: " + ec.message());
        notes.push_back("removed " + PathToUtf8(path) + ", left from an earlier set of more disks");
    }

    std::vector<DiskPart> disks;
    for (size_t disk = 1; disk <= count; disk++) {
        fs::path diskFolder = folder / ("disk" + std::to_string(disk));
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
        WriteFileAtomically(PathToUtf8(diskFolder / kLabelFile), Bytes(part.label.begin(), part.label.end()));
        WriteFileAtomically(part.path, bytes);
        part.bytes = bytes.size();
        disks.push_back(part);
    }
    return disks;
}
