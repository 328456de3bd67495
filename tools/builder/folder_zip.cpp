// Walks the folder in name order, refuses up front what cannot go into the
// archive (before any time is spent compressing), then writes each entry:
// local header, data, and the central directory and end record after them.
// Names outside ASCII are written as UTF-8 (flag bit 11), and every entry
// carries its exact modification time in an extra field beside the DOS time.
#include "folder_zip.h"

#include "deflate_entry.h"
#include "entry_names.h"
#include "host_os.h"
#include "zip_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace {

// The ZIP format counts entries in 16 bits and sizes in 32 without its ZIP64
// extension, which the stub does not read.
constexpr uint64_t kEntriesMax = 0xFFFF;
constexpr uint64_t kSizeMax = 0xFFFFFFFE; // 0xFFFFFFFF would mean "see the ZIP64 field"

struct Item {
    fs::path path;
    std::string name; // relative, '/' between parts, a folder's ending in '/' (UTF-8)
    bool folder = false;
    uint64_t size = 0;
    uint16_t time = 0, date = 0;
    Bytes timeField; // the extra field, the same in the local and the central header
};

// The DOS date and time (local time, where the builder runs) of a moment, in
// even seconds rounded up, as Info-ZIP's zip writes them; times before 1980
// or after 2107, which the format cannot hold, become its first or last moment.
void DosTime(const FileTime& moment, uint16_t& time, uint16_t& date) {
    struct tm c;
    if (!LocalCalendarTime(moment.seconds, c)) {
        // Only times far outside the DOS range fail to convert.
        c = tm();
        c.tm_year = moment.seconds < 0 ? 0 : 300;
    }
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

void Append16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Seconds from 1601-01-01 (where Windows' file times start) to 1970-01-01.
constexpr int64_t kFileTimeEpoch = 11644473600;

// The exact modification time, which the DOS fields (local time, two-second
// steps, 1980 to 2107) cannot hold, for the stub and for other readers: the
// extended-time field (0x5455; flags 1: the modification time only; Unix
// seconds, UTC) where the time fits its 32 bits, else the NTFS field (0x000A;
// attribute 1 with the modification, access and creation times in 100 ns
// since 1601, all three the modification time). A time before 1601 has
// neither and keeps the DOS time alone.
Bytes TimeField(const FileTime& t) {
    Bytes f;
    if (t.seconds >= 0 && t.seconds <= 0x7FFFFFFF) {
        Append16(f, 0x5455);
        Append16(f, 5);
        f.push_back(1);
        Append32(f, uint32_t(t.seconds));
    } else if (t.seconds >= -kFileTimeEpoch && t.seconds < INT64_MAX / 10000000 - kFileTimeEpoch) {
        uint64_t ticks = uint64_t(t.seconds + kFileTimeEpoch) * 10000000 + t.nanoseconds / 100;
        Append16(f, 0x000A);
        Append16(f, 32);
        Append32(f, 0); // reserved
        Append16(f, 1); // attribute 1: the three file times
        Append16(f, 24);
        for (int i = 0; i < 3; i++) {
            Append32(f, uint32_t(ticks));
            Append32(f, uint32_t(ticks >> 32));
        }
    }
    return f;
}

// `path`, which lies under `access`, for messages: under `shown` instead.
std::string ShownUnder(const fs::path& path, const fs::path& access, const fs::path& shown) {
    const auto& native = path.native();
    return PathToUtf8(fs::path(shown.native() + native.substr(std::min(native.size(), access.native().size()))));
}

class Walker {
  public:
    // The walk goes through `access` (the folder in the long form, so that
    // a tree deeper than MAX_PATH can be read on Windows) and names paths
    // in messages from `shown`, the folder as the user gave it.
    Walker(std::vector<Item>& items, const fs::path& access, const fs::path& shown)
        : items_(items), access_(access), shown_(shown) {}

    void Walk(const fs::path& folder, const std::string& prefix) {
        std::vector<fs::path> names;
        std::string why;
        Require(ListFolder(folder, names, why), "cannot read the folder " + ShownPath(folder) + ": " + why);
        std::vector<std::pair<std::string, fs::path>> children;
        for (const fs::path& leaf : names)
            children.push_back({PathToUtf8(leaf), folder / leaf});
        std::sort(children.begin(), children.end());
        std::error_code ec;
        if (children.empty() && !prefix.empty())
            Add(folder, prefix, true, 0);
        for (const auto& [leaf, path] : children) {
            std::string name = prefix + leaf;
            fs::file_status link = fs::symlink_status(path, ec);
            fs::file_status st = fs::status(path, ec);
            Require(!ec, "cannot read " + ShownPath(path) + ": " + ec.message());
            if (fs::is_directory(st)) {
                // A link to a folder may lead back up the tree; the user can
                // copy what it points at instead.
                Require(!fs::is_symlink(link), ShownPath(path) + " is a link to a folder, which is not followed");
                CheckName(name + "/", true);
                Walk(path, name + "/");
            } else if (fs::is_regular_file(st)) {
                uint64_t size = fs::file_size(path, ec);
                Require(!ec, "cannot read " + ShownPath(path) + ": " + ec.message());
                Require(size <= kSizeMax, ShownPath(path) + " is " + std::to_string(size) +
                                              " bytes long; a self-extractor holds files under 4 GB");
                Add(path, name, false, size);
            } else {
                throw Refusal(ShownPath(path) + " is neither a file nor a folder");
            }
        }
    }

  private:
    std::string ShownPath(const fs::path& path) { return ShownUnder(path, access_, shown_); }

    void Add(const fs::path& path, const std::string& name, bool folder, uint64_t size) {
        Item item;
        item.path = path;
        item.name = name;
        item.folder = folder;
        item.size = size;
        std::string who = "'" + name + "': ";
        if (!folder)
            CheckName(name, false); // a folder was met (and checked) as its parent's child
        Require(name.size() <= kEntryNameMax, who + "the name is " + std::to_string(name.size()) +
                                                  " bytes long as UTF-8; a ZIP header holds at most " +
                                                  std::to_string(kEntryNameMax));
        FileTime modified;
        Require(ModifiedTime(path, modified), who + "cannot read its modification time");
        DosTime(modified, item.time, item.date);
        item.timeField = TimeField(modified);
        items_.push_back(item);
        Require(items_.size() <= kEntriesMax, "the folder holds more than 65,535 files and empty folders, "
                                              "more than a ZIP archive without ZIP64 can count");
    }

    // The same rules as for the names in a user's archive, told in terms of
    // the folder's own paths; then the name against every other one as
    // Windows will see them: a backslash (which Linux allows in a name) is a
    // separator there, a leading one is dropped, and case is ignored in every
    // script. Two files or folders of the folder that become one path there
    // would land in one.
    void CheckName(const std::string& name, bool folder) {
        std::string plain = folder ? name.substr(0, name.size() - 1) : name;
        std::string who = "'" + plain + "': ";
        Text text;
        Require(DecodeUtf8(name, text), who + "the name cannot be written on Windows: it is not valid UTF-8");
        Require(folder || (text.back() != '\\'),
                who + "the name ends in a backslash, which Windows takes for a separator");
        NameCheck check = CheckEntryName(text);
        Require(check.fault == NameFault::None, who + "the name cannot be used on Windows: " + check.why);
        std::string key;
        for (const std::string& part : WindowsPathKeys(text)) key += part + "/";
        auto [at, fresh] = seen_.emplace(key, plain);
        Require(fresh, "'" + plain + "' and '" + at->second +
                           "': Windows does not tell these names apart (it ignores case, and a backslash "
                           "is a separator there)");
        std::string clash = tree_.Add(text, plain);
        Require(clash.empty(), who + "it needs '" + clash + "' to be both a file and a folder on Windows");
    }

    std::vector<Item>& items_;
    fs::path access_, shown_;
    std::map<std::string, std::string> seen_; // each file's and folder's path as Windows finds it
    NameTree tree_;
};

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
    fs::path root = PathFromUtf8(folder), access = LongFormPath(root);
    std::vector<Item> items;
    Walker(items, access, root).Walk(access, "");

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
            data = ReadWholeFile(item.path, ShownUnder(item.path, access, root), "the file");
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
        Require(offset + 30 + item.name.size() + item.timeField.size() + stored.size() <= 0xFFFFFFFFu,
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
        Append16(out, uint16_t(item.timeField.size()));
        AppendText(out, item.name);
        out.insert(out.end(), item.timeField.begin(), item.timeField.end());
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
        Append16(central, uint16_t(item.timeField.size()));
        Append16(central, 0);                      // comment
        Append16(central, 0);                      // disk
        Append16(central, 0);                      // internal attributes
        Append32(central, item.folder ? 0x10 : 0); // the MS-DOS folder attribute
        Append32(central, uint32_t(offset));
        AppendText(central, item.name);
        central.insert(central.end(), item.timeField.begin(), item.timeField.end());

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
