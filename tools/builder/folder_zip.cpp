// Walks the folder in name order, refuses up front what cannot go into the
// archive (before any time is spent compressing), then writes each entry:
// local header, data, and the central directory and end record after them.
#include "folder_zip.h"

#include "deflate_entry.h"
#include "entry_names.h"
#include "host_os.h"
#include "zip_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace {

// The stub's name buffer holds 200 bytes; the ZIP format counts entries in
// 16 bits and sizes in 32 without its ZIP64 extension, which the stub does
// not read.
constexpr size_t kNameMax = 200;
constexpr uint64_t kEntriesMax = 0xFFFF;
constexpr uint64_t kSizeMax = 0xFFFFFFFE; // 0xFFFFFFFF would mean "see the ZIP64 field"

struct Item {
    fs::path path;
    std::string name; // relative, '/' between parts, a folder's ending in '/' (UTF-8)
    bool folder = false;
    uint64_t size = 0;
    uint16_t time = 0, date = 0;
};

// The DOS date and time of a calendar time, in even seconds rounded up, as
// Info-ZIP's zip writes them; times before 1980 or after 2107, which the
// format cannot hold, become its first or last moment.
void DosTime(const struct tm& t, uint16_t& time, uint16_t& date) {
    struct tm c = t;
    if (c.tm_sec & 1)
        c.tm_sec++;
    if (c.tm_sec >= 60) {
        c.tm_sec = 0;
        c.tm_isdst = -1;
        c.tm_min++;
        mktime(&c); // carries the minute on into hours, days and months
    }
    int year = c.tm_year + 1900;
    if (year < 1980) {
        time = 0;
        date = 1 << 5 | 1; // 1980-01-01 00:00:00
    } else if (year > 2107) {
        time = uint16_t(23 << 11 | 59 << 5 | 29);
        date = uint16_t(127 << 9 | 12 << 5 | 31);
    } else {
        time = uint16_t(c.tm_hour << 11 | c.tm_min << 5 | c.tm_sec / 2);
        date = uint16_t((year - 1980) << 9 | (c.tm_mon + 1) << 5 | c.tm_mday);
    }
}

class Walker {
  public:
    explicit Walker(std::vector<Item>& items) : items_(items) {}

    void Walk(const fs::path& folder, const std::string& prefix) {
        std::vector<std::pair<std::string, fs::path>> children;
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec))
            children.push_back({PathToUtf8(it->path().filename()), it->path()});
        Require(!ec, "cannot read the folder " + Shown(folder) + ": " + ec.message());
        std::sort(children.begin(), children.end());
        if (children.empty() && !prefix.empty())
            Add(folder, prefix, true, 0);
        for (const auto& [leaf, path] : children) {
            std::string name = prefix + leaf;
            fs::file_status link = fs::symlink_status(path, ec);
            fs::file_status st = fs::status(path, ec);
            Require(!ec, "cannot read " + Shown(path) + ": " + ec.message());
            if (fs::is_directory(st)) {
                // A link to a folder may lead back up the tree; the user can
                // copy what it points at instead.
                Require(!fs::is_symlink(link), Shown(path) + " is a link to a folder, which is not followed");
                std::string stored, why;
                if (NameTo1252(name, true, stored, why))
                    CheckCase(stored, name);
                Walk(path, name + "/");
            } else if (fs::is_regular_file(st)) {
                uint64_t size = fs::file_size(path, ec);
                Require(!ec, "cannot read " + Shown(path) + ": " + ec.message());
                Require(size <= kSizeMax, Shown(path) + " is " + std::to_string(size) +
                                              " bytes long; a self-extractor holds files under 4 GB");
                Add(path, name, false, size);
            } else {
                throw Refusal(Shown(path) + " is neither a file nor a folder");
            }
        }
    }

  private:
    std::string Shown(const fs::path& path) { return PathToUtf8(path); }

    void Add(const fs::path& path, const std::string& name, bool folder, uint64_t size) {
        Item item;
        item.path = path;
        item.name = name;
        item.folder = folder;
        item.size = size;
        // The same rules as for the names in a user's archive, told in
        // terms of the folder's own paths.
        std::string stored, why;
        std::string who = "'" + name + "': ";
        bool named = NameTo1252(name, true, stored, why);
        Require(named, who + "the name cannot be written on Windows: " + why);
        Require(stored.size() <= kNameMax, who + "the name is " + std::to_string(stored.size()) +
                                               " bytes long; the self-extractor takes at most 200");
        std::string problem = WindowsNameProblem(stored);
        Require(problem.empty(), who + "the name cannot be used on Windows: " + problem);
        if (!folder)
            CheckCase(stored, name); // a folder was met (and checked) as its parent's child
        struct tm t;
        Require(ModifiedLocalTime(path, t), who + "cannot read its modification time");
        DosTime(t, item.time, item.date);
        items_.push_back(item);
        Require(items_.size() <= kEntriesMax, "the folder holds more than 65,535 files and empty folders, "
                                              "more than a ZIP archive without ZIP64 can count");
    }

    // Windows does not tell names apart by case: two that differ only so
    // would land in one file or one folder.
    void CheckCase(const std::string& stored, const std::string& name) {
        std::string plain = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
        auto [at, fresh] = seen_.emplace(FoldCase(stored), plain);
        Require(fresh, "'" + plain + "' and '" + at->second +
                           "': Windows does not tell these names apart (it ignores case)");
    }

    std::vector<Item>& items_;
    std::map<std::string, std::string> seen_;
};

bool IsAscii(const std::string& s) {
    for (char c : s)
        if (uint8_t(c) >= 0x80)
            return false;
    return true;
}

void Append16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// A progress line on a terminal, redrawn at most five times a second.
class Progress {
  public:
    Progress(bool on, size_t files, uint64_t bytes) : on_(on), files_(files), bytes_(bytes) {}
    ~Progress() {
        if (drawn_)
            fprintf(stderr, "\r%*s\r", int(width_), "");
    }
    void Show(size_t file, uint64_t done, const std::string& name) {
        if (!on_)
            return;
        auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - last_ < std::chrono::milliseconds(200))
            return;
        last_ = now;
        drawn_ = true;
        char line[160];
        int n = snprintf(line, sizeof line, "lumbra-sfx: packing %zu/%zu files, %3d%%  %.60s", file, files_,
                         bytes_ ? int(done * 100 / bytes_) : 100, name.c_str());
        fprintf(stderr, "\r%-*s", int(width_), line);
        width_ = std::max(width_, size_t(n));
        fflush(stderr);
    }

  private:
    bool on_, drawn_ = false;
    size_t files_, width_ = 0;
    uint64_t bytes_;
    std::chrono::steady_clock::time_point last_;
};

} // namespace

FolderPackResult PackFolder(const std::string& folder, int level, bool progress) {
    fs::path root = PathFromUtf8(folder);
    std::vector<Item> items;
    Walker(items).Walk(root, "");

    FolderPackResult result;
    uint64_t total = 0;
    for (const Item& item : items)
        total += item.size;
    Require(total <= 0xFFFFFFFFu,
            "the files add up to " + std::to_string(total) + " bytes; a self-extractor counts at most 4 GB");

    std::unique_ptr<EntryCompressor> compressor;
    if (level != LevelStore)
        compressor.reset(new EntryCompressor(level));
    Bytes& out = result.archive;
    Bytes central, packed;
    Progress meter(progress, items.size(), total);
    uint64_t done = 0;
    for (size_t i = 0; i < items.size(); i++) {
        const Item& item = items[i];
        meter.Show(i + 1, done, item.name);
        Bytes data;
        if (!item.folder) {
            data = ReadWholeFile(PathToUtf8(item.path), "the file");
            // The size the walk saw is the one the limits were checked on.
            Require(data.size() == item.size, "'" + item.name + "' changed while it was packed");
        }
        uint32_t crc = ZipCrc(data.data(), data.size());
        bool deflated = compressor && compressor->Compress(data.data(), data.size(), packed);
        const Bytes& stored = deflated ? packed : data;
        uint16_t method = deflated ? 8 : 0;
        uint16_t version = deflated ? 20 : 10; // 2.0 for Deflate, 1.0 for stored entries and folders
        uint16_t flags = IsAscii(item.name) ? 0 : ZipFlagUtf8;
        uint64_t offset = out.size();
        Require(offset + 30 + item.name.size() + stored.size() <= 0xFFFFFFFFu,
                "the archive would be larger than 4 GB, more than a self-extractor can hold");

        Append32(out, SigLocal);
        Append16(out, version);
        Append16(out, flags);
        Append16(out, method);
        Append16(out, item.time);
        Append16(out, item.date);
        Append32(out, crc);
        Append32(out, uint32_t(stored.size()));
        Append32(out, uint32_t(data.size()));
        Append16(out, uint16_t(item.name.size()));
        Append16(out, 0); // no extra field
        AppendText(out, item.name);
        out.insert(out.end(), stored.begin(), stored.end());

        Append32(central, SigCentral);
        Append16(central, 20); // made by: MS-DOS attributes, version 2.0
        Append16(central, version);
        Append16(central, flags);
        Append16(central, method);
        Append16(central, item.time);
        Append16(central, item.date);
        Append32(central, crc);
        Append32(central, uint32_t(stored.size()));
        Append32(central, uint32_t(data.size()));
        Append16(central, uint16_t(item.name.size()));
        Append16(central, 0);                      // extra field
        Append16(central, 0);                      // comment
        Append16(central, 0);                      // disk
        Append16(central, 0);                      // internal attributes
        Append32(central, item.folder ? 0x10 : 0); // the MS-DOS folder attribute
        Append32(central, uint32_t(offset));
        AppendText(central, item.name);

        done += item.size;
        (item.folder ? result.folders : result.files)++;
    }
    uint64_t cdOffset = out.size();
    Require(cdOffset + central.size() + EndFixed <= 0xFFFFFFFFu,
            "the archive would be larger than 4 GB, more than a self-extractor can hold");
    out.insert(out.end(), central.begin(), central.end());
    Append32(out, SigEnd);
    Append16(out, 0);
    Append16(out, 0);
    Append16(out, uint16_t(items.size()));
    Append16(out, uint16_t(items.size()));
    Append32(out, uint32_t(central.size()));
    Append32(out, uint32_t(cdOffset));
    Append16(out, 0); // no comment
    result.uncompressed = total;
    return result;
}
