// Fuzz target that holds both sides of the contract between the builder and
// the stub: the builder's checks accept or refuse an archive, and an archive
// they accept is extracted by the engine's whole run (plain, or as a set of
// two disks cut where the builder's walk allows). Every file and folder the
// run makes must be one the central directory lists, a file with its listed
// size and CRC; a run that reports success has made every listed one.
//
// The input mostly drives a small ZIP writer (entries with names, methods,
// encryption, data descriptors, bytes after a stream's end, a local header
// hidden in the data, central directories out of order), then patches bytes
// of what it wrote; with a flag its bytes are the archive as they are.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/walk_harness.h"
#include "walk_check.h"
#include "zip_checks.h"
#include "zip_rebuild.h"

namespace {

namespace fs = std::filesystem;

// The harness's option bits (walk_harness.h) that this target sets itself or
// leaves out: a run aborted in the middle of a file leaves it short.
enum : uint8_t { RunSpanned = 0x01, RunExeParts = 0x02, RunPassword = 0x08, RunAbortAtPoll = 0x40 };

// The second input byte.
enum : uint8_t {
    BuilderHasPassword = 0x01, // the builder test-decodes encrypted entries
    CutIntoDisks = 0x02,       // run as a set of two disks
    RawArchive = 0x04,         // the rest of the input is the archive
};

const char kPassword[] = "secret";       // the harness's password
const uint64_t kOutputBudget = 32 << 20; // larger archives are not run (the harness writes 64 MB at most)

struct Input {
    const uint8_t* at;
    size_t left;
    uint8_t Byte() {
        if (!left)
            return 0;
        left--;
        return *at++;
    }
    uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
};

void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, uint16_t(v));
    Put16(b, uint16_t(v >> 16));
}

uint32_t Crc(const std::vector<uint8_t>& b) {
    return uint32_t(crc32(0, b.data(), uInt(b.size())));
}

std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data, int level) {
    z_stream z{};
    std::vector<uint8_t> out(compressBound(uLong(data.size())) + 64);
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        abort();
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Traditional ZIP encryption with the harness's password.
struct Cipher {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    Cipher() {
        for (const char* p = kPassword; *p; p++)
            Update(uint8_t(*p));
    }
    void Update(uint8_t plain) {
        k0 = uint32_t(crc32(~k0, &plain, 1)) ^ 0xFFFFFFFFu;
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        uint8_t high = uint8_t(k1 >> 24);
        k2 = uint32_t(crc32(~k2, &high, 1)) ^ 0xFFFFFFFFu;
    }
    uint8_t Encrypt(uint8_t plain) {
        uint32_t t = (k2 | 2) & 0xFFFF;
        uint8_t cipher = plain ^ uint8_t((t * (t ^ 1)) >> 8);
        Update(plain);
        return cipher;
    }
};

const char* const kNames[] = {"a.txt",  "A.TXT",    "b.bin",     "dir/", "dir/c.txt",     "dir\\d.txt",
                              "/e.txt", "evil.txt", "x/y/z.txt", "x/",   "\xe9t\xe9.txt", "docs/readme"};

struct Entry {
    std::string name;
    uint16_t flags = 0, method = 0, time = 0x6000;
    uint32_t crc = 0, usize = 0;
    std::vector<uint8_t> raw; // the data as written, encryption header first
    uint32_t localCsizeFudge = 0;
    bool zeroLocal = false; // a streaming writer's local header
    bool signedDescriptor = true;
};

// A stored entry's local header and data, written raw into another entry.
std::vector<uint8_t> HiddenHeader(Input& in) {
    std::vector<uint8_t> data(in.Byte() % 16, 'E'), b;
    Put32(b, 0x04034B50);
    Put16(b, 20);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, 0x6000);
    Put16(b, 0x5021);
    Put32(b, Crc(data));
    Put32(b, uint32_t(data.size()));
    Put32(b, uint32_t(data.size()));
    Put16(b, 8);
    Put16(b, 0);
    const char name[] = "evil.txt";
    b.insert(b.end(), name, name + 8);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Entry MakeEntry(Input& in) {
    Entry e;
    uint8_t pick = in.Byte();
    if (pick < 200) {
        e.name = kNames[pick % (sizeof kNames / sizeof kNames[0])];
    } else {
        static const char alphabet[] = "ab/\\.Ce1";
        for (int n = pick % 8 + 1; n > 0; n--)
            e.name += alphabet[in.Byte() % 8];
    }
    uint8_t shape = in.Byte();
    bool folder = e.name.back() == '/' || e.name.back() == '\\';
    e.method = (shape & 1) ? 8 : 0;
    bool encrypted = shape & 2, descriptor = shape & 4, junk = shape & 32, hidden = shape & 64;
    e.signedDescriptor = !(shape & 8);
    e.zeroLocal = descriptor && (shape & 16);
    e.flags = uint16_t((encrypted ? 1 : 0) | (descriptor ? 8 : 0));

    std::vector<uint8_t> data;
    size_t length = folder ? 0 : size_t(in.Byte()) * (in.Byte() % 8 + 1);
    uint32_t seed = in.Byte();
    for (size_t i = 0; i < length; i++) {
        seed = seed * 1103515245u + 12345u;
        data.push_back((seed >> 20) % 4 == 0 ? uint8_t(seed >> 24) : uint8_t('a' + i % 7));
    }
    e.crc = Crc(data);
    e.usize = uint32_t(data.size());
    // A folder stored as Deflate gets an empty stream's two bytes, as some writers write folders.
    std::vector<uint8_t> body = e.method == 8 ? RawDeflate(data, in.Byte() % 10) : data;
    // Bytes after the stream's end, and a local header among them where a
    // walk that went on after the stream might look: a 2048-byte block
    // boundary of the data after the encryption header, or anywhere.
    std::vector<uint8_t> tail;
    if (junk)
        tail.resize(in.Byte());
    if (hidden) {
        size_t upTo = (in.Byte() & 1) ? 2048 - (body.size() + tail.size()) % 2048 : in.Byte();
        tail.resize(tail.size() + upTo);
        std::vector<uint8_t> header = HiddenHeader(in);
        tail.insert(tail.end(), header.begin(), header.end());
    }
    bool tailEncrypted = in.Byte() & 1;
    if (encrypted) {
        Cipher cipher;
        uint8_t check = descriptor ? uint8_t(e.time >> 8) : uint8_t(e.crc >> 24);
        for (int i = 0; i < 11; i++)
            e.raw.push_back(cipher.Encrypt(uint8_t(in.Byte())));
        e.raw.push_back(cipher.Encrypt(check));
        for (uint8_t b : body)
            e.raw.push_back(cipher.Encrypt(b));
        for (uint8_t b : tail)
            e.raw.push_back(tailEncrypted ? cipher.Encrypt(b) : b);
    } else {
        e.raw = body;
        e.raw.insert(e.raw.end(), tail.begin(), tail.end());
    }
    uint8_t fudge = in.Byte();
    if (fudge >= 0xF8)
        e.localCsizeFudge = uint32_t(int8_t(fudge - 0xFC)); // -4 to 3
    return e;
}

std::vector<uint8_t> WriteZip(const std::vector<Entry>& entries, Input& in) {
    std::vector<uint8_t> out, central;
    std::vector<uint32_t> offsets;
    for (const Entry& e : entries) {
        offsets.push_back(uint32_t(out.size()));
        uint32_t csize = uint32_t(e.raw.size());
        Put32(out, 0x04034B50);
        Put16(out, 20);
        Put16(out, e.flags);
        Put16(out, e.method);
        Put16(out, e.time);
        Put16(out, 0x5021);
        Put32(out, e.zeroLocal ? 0 : e.crc);
        Put32(out, e.zeroLocal ? 0 : csize + e.localCsizeFudge);
        Put32(out, e.zeroLocal ? 0 : e.usize);
        Put16(out, uint16_t(e.name.size()));
        Put16(out, 0);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), e.raw.begin(), e.raw.end());
        if (e.flags & 8) {
            if (e.signedDescriptor)
                Put32(out, 0x08074B50);
            Put32(out, e.crc);
            Put32(out, csize);
            Put32(out, e.usize);
        }
    }
    // The central directory: in order, reversed, or one entry left out.
    uint8_t layout = in.Byte();
    std::vector<size_t> order;
    for (size_t i = 0; i < entries.size(); i++)
        order.push_back(i);
    if (layout % 8 == 1)
        order.assign(order.rbegin(), order.rend());
    if (layout % 8 == 2 && order.size() > 1)
        order.pop_back();
    for (size_t i : order) {
        const Entry& e = entries[i];
        Put32(central, 0x02014B50);
        Put16(central, 20);
        Put16(central, 20);
        Put16(central, e.flags);
        Put16(central, e.method);
        Put16(central, e.time);
        Put16(central, 0x5021);
        Put32(central, e.crc);
        Put32(central, uint32_t(e.raw.size()));
        Put32(central, e.usize);
        Put16(central, uint16_t(e.name.size()));
        for (int n = 0; n < 4; n++)
            Put16(central, 0); // extra, comment, disk, internal attributes
        Put32(central, 0);
        Put32(central, offsets[i]);
        central.insert(central.end(), e.name.begin(), e.name.end());
    }
    uint32_t cdOffset = uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, uint16_t(order.size()));
    Put16(out, uint16_t(order.size()));
    Put32(out, uint32_t(central.size()));
    Put32(out, cdOffset);
    Put16(out, 0);
    return out;
}

// What the central directory of the embedded archive lists under one host
// path, as the stub composes it (one leading separator dropped, backslashes
// separate).
struct Listed {
    bool folder = false;
    uint32_t crc = 0, size = 0;
    bool checked = true; // false for an encrypted entry the builder could not decode
};

std::string HostName(const std::string& name) {
    std::string out = (!name.empty() && (name[0] == '/' || name[0] == '\\')) ? name.substr(1) : name;
    for (char& c : out)
        if (c == '\\')
            c = '/';
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return fs::path(out).lexically_normal().string();
}

std::multimap<std::string, Listed> ListCentral(const PlacedArchive& placed, bool builderDecoded) {
    std::multimap<std::string, Listed> listed;
    EndRecord end = ParseEndRecord(placed.bytes, placed.endRecord);
    uint32_t pos = end.pos - end.cdSize;
    for (uint16_t i = 0; i < end.count; i++) {
        CentralEntry c;
        if (!ParseCentral(placed.bytes, pos, end.pos, c))
            abort(); // the builder checked it
        Listed l;
        l.folder = c.name.back() == '/' || c.name.back() == '\\';
        l.crc = c.crc;
        l.size = c.usize;
        l.checked = builderDecoded || !(c.flags & ZipFlagEncrypted);
        listed.emplace(HostName(c.name), l);
        pos = c.extraPos + c.extraLen + c.commentLen;
    }
    return listed;
}

[[noreturn]] void Finding(const char* what, const std::string& path) {
    fprintf(stderr, "builder_walk: %s: %s\n", what, path.c_str());
    __builtin_trap();
}

// Holds what the run made under `out` against the listing.
void CheckOutput(const std::string& out, const std::multimap<std::string, Listed>& listed, bool succeeded) {
    std::map<std::string, bool> made; // host path -> is a folder
    std::error_code ec;
    for (fs::recursive_directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
        std::string rel = fs::relative(it->path(), out).lexically_normal().string();
        bool folder = it->is_directory();
        made[rel] = folder;
        if (folder) {
            bool known = false;
            for (const auto& [name, l] : listed)
                known |= name == rel ? l.folder : name.compare(0, rel.size() + 1, rel + "/") == 0;
            if (!known)
                Finding("a folder no listed name needs", rel);
            continue;
        }
        auto [first, last] = listed.equal_range(rel);
        bool named = false, matches = false;
        if (first != last) {
            std::vector<uint8_t> bytes(size_t(fs::file_size(it->path())));
            FILE* f = fopen(it->path().c_str(), "rb");
            if (!f || fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
                abort();
            fclose(f);
            for (auto l = first; l != last; ++l) {
                if (l->second.folder)
                    continue;
                named = true;
                matches |=
                    !l->second.checked || (l->second.size == bytes.size() && l->second.crc == Crc(bytes));
            }
        }
        if (!named)
            Finding("a file the central directory does not list", rel);
        if (!matches)
            Finding("a file that differs from its listed size and CRC", rel);
    }
    if (ec)
        abort();
    if (!succeeded)
        return;
    for (const auto& [name, l] : listed) {
        auto found = made.find(name);
        if (found == made.end() || found->second != l.folder)
            Finding("success with a listed entry missing", name);
    }
}

const std::string& Scratch() {
    static const std::string scratch = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                       "/lumbra-fuzz-builder-walk-" + std::to_string(getpid());
    return scratch;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    uint8_t runOptions = in.Byte() & ~(RunSpanned | RunExeParts | RunAbortAtPoll);
    uint8_t control = in.Byte();
    Bytes archive;
    if (control & RawArchive) {
        archive.assign(in.at, in.at + in.left);
    } else {
        std::vector<Entry> entries;
        for (int n = in.Byte() % 4 + 1; n > 0; n--)
            entries.push_back(MakeEntry(in));
        archive = WriteZip(entries, in);
        for (int n = control >> 4; n > 0 && !archive.empty(); n--) {
            size_t at = in.Word() % archive.size();
            archive[at] = in.Byte();
        }
    }

    // The builder's side.
    const std::string password = kPassword;
    bool builderDecodes = control & BuilderHasPassword;
    PlacedArchive placed;
    SpanLayout walk;
    try {
        ZipLayout zip = ReadZip(archive);
        ArchivePlan plan = CheckArchive(archive, zip, builderDecodes ? &password : nullptr);
        placed = PlaceArchive(archive, zip, plan, 0);
        walk = CheckStubWalk(placed);
    } catch (const Refusal&) {
        return 0;
    }
    if (placed.totalUncompressed > kOutputBudget)
        return 0;

    // The stub's side: the harness reads its options, the size of disk 1
    // and the archive (walk_harness.h).
    const Bytes* embedded = &placed.bytes;
    size_t firstDisk = 0;
    if (control & CutIntoDisks) {
        size_t cut = in.Word() % (walk.archive.size() + 1);
        while (cut < walk.archive.size() && !CutAllowed(walk, cut, CutKind::Any))
            cut++;
        if (cut < walk.archive.size() && cut <= 0xFFFF) {
            runOptions |= RunSpanned | RunExeParts;
            embedded = &walk.archive;
            firstDisk = cut;
        }
    }
    std::vector<uint8_t> run = {runOptions, uint8_t(firstDisk), uint8_t(firstDisk >> 8)};
    run.insert(run.end(), embedded->begin(), embedded->end());
    int result = RunWalkOnce(run.data(), run.size(), Scratch());
    if (result < 0 || result > 2)
        __builtin_trap();

    CheckOutput(Scratch() + "/D/out", ListCentral(placed, builderDecodes), result == 0);
    return 0;
}
