// Every Deflate entry of the ZIP corpus, found by its local header
// and decoded in file mode through the byte source (encrypted ones with
// the corpus password through the engine's decryption): sound entries give
// the manifest's CRC and size; the damaged and hostile ones end with a
// non-zero result or a CRC that differs from their header's, and none
// crashes or decodes without end.
#include "engine/crc32.h"
#include "engine/decrypt.h"
#include "engine/archive_input.h"
#include "engine/engine_state.h"
#include "engine/inflate.h"
#include "engine/output.h"
#include "engine/recovery.h"
#include "support/inflate_harness.h"
#include "support/zip_corpus.h"
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

typedef std::vector<uint8_t> Data;

Data ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Le16(const Data& d, size_t at) {
    return d[at] | d[at + 1] << 8;
}
uint32_t Le32(const Data& d, size_t at) {
    return Le16(d, at) | Le16(d, at + 2) << 16;
}

struct Member {
    std::string name;
    uint32_t crc;
    uint32_t size;
};

struct Case {
    std::string file;
    std::string expect; // extract, refuse or partial
    std::vector<Member> members;
    std::string why;
};

std::vector<Case> Manifest() {
    std::ifstream in(ZipCorpusFolder() + "/manifest.tsv");
    std::vector<Case> cases;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t'))
            cols.push_back(col);
        cols.resize(4);
        Case c{cols[0], cols[1], {}, cols[3]};
        std::stringstream members(cols[2]);
        std::string m;
        while (std::getline(members, m, ';')) {
            // name:crc:size, the name itself may hold a colon
            size_t sizeColon = m.rfind(':');
            size_t crcColon = m.rfind(':', sizeColon - 1);
            c.members.push_back({m.substr(0, crcColon),
                                 static_cast<uint32_t>(std::stoul(m.substr(crcColon + 1, 8), nullptr, 16)),
                                 static_cast<uint32_t>(std::stoul(m.substr(sizeColon + 1)))});
        }
        cases.push_back(c);
    }
    return cases;
}

// A Deflate entry as its local header describes it.
struct LocalEntry {
    std::string name;
    uint32_t flags, crc, compressed, uncompressed;
    size_t dataStart;
    size_t dataLength; // what the decoder gets: the compressed size, or the rest of the file
};

// Every local header with method 8 whose name lies inside the file.
std::vector<LocalEntry> DeflateEntries(const Data& zip) {
    std::vector<LocalEntry> entries;
    for (size_t at = 0; at + 30 <= zip.size(); at++) {
        if (zip[at] != 'P' || zip[at + 1] != 'K' || zip[at + 2] != 3 || zip[at + 3] != 4)
            continue;
        if (Le16(zip, at + 8) != 8)
            continue;
        size_t nameLength = Le16(zip, at + 26), extraLength = Le16(zip, at + 28);
        size_t dataStart = at + 30 + nameLength + extraLength;
        if (dataStart > zip.size())
            continue;
        LocalEntry e;
        e.name.assign(zip.begin() + static_cast<long>(at + 30),
                      zip.begin() + static_cast<long>(at + 30 + nameLength));
        e.flags = Le16(zip, at + 6);
        e.crc = Le32(zip, at + 14);
        e.compressed = Le32(zip, at + 18);
        e.uncompressed = Le32(zip, at + 22);
        e.dataStart = dataStart;
        size_t rest = zip.size() - dataStart;
        // A streamed entry (sizes 0, descriptor after the data) and a cut
        // file give the decoder the rest of the file, as a reader that
        // trusts the stream's own end would.
        bool streamed = (e.flags & 8) && e.compressed == 0;
        e.dataLength = streamed || e.compressed > rest ? rest : e.compressed;
        entries.push_back(e);
    }
    return entries;
}

struct Outcome {
    int result;
    uint32_t crc;
    uint32_t size;
};

// Decodes one entry from the archive file through the byte source (2048-
// byte refills, decryption when the entry is encrypted) into /dev/null;
// CRC and size from the output side's registers.
Outcome Decode(const std::string& path, const LocalEntry& e, const char* password) {
    PrepareEngineBuffers();
    extract.archiveFile = OpenFileForRead(path.c_str());
    EXPECT_GT(extract.archiveFile, 0);
    SeekArchive(static_cast<uint32_t>(e.dataStart));
    extract.spanned = 0;
    extract.memoryMode = 0;
    extract.inCount = 0;
    extract.entryRemaining = static_cast<uint32_t>(e.dataLength);
    extract.entryEncrypted = 0;
    if (e.flags & 1) {
        // The 12-byte encryption header sets up the keys for the data.
        uint8_t header[12];
        EXPECT_EQ(ReadFile(extract.archiveFile, header, 12), 12);
        InitKeys(password);
        DecryptBlock(header, 12);
        extract.entryRemaining -= 12;
        extract.entryEncrypted = 1;
    }
    extract.outputFile = CreateFileForWrite("/dev/null");
    extract.outPtr = extract.outBuffer;
    extract.outCount = 0;
    extract.crcRegister = 0xFFFFFFFFu;
    extract.bytesWritten = 0;
    extract.lastProgress = 0;
    Outcome o{-1, 0, 0};
    RecoveryPoint point;
    if (!ARM_RECOVERY(point)) {
        o.result = Inflate();
        DISARM_RECOVERY(point);
    }
    o.size = extract.bytesWritten + static_cast<uint32_t>(extract.outCount);
    FlushLastBlock();
    o.crc = ~extract.crcRegister;
    CloseFile(extract.outputFile);
    CloseFile(extract.archiveFile);
    extract.outputFile = extract.archiveFile = 0;
    extract.entryEncrypted = 0;
    return o;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Cases whose point is damaged or hostile Deflate data (or data that does
// not match its CRC): each of their damaged entries must not pass.
bool DamagedDataCase(const Case& c) {
    return StartsWith(c.file, "deflate-") && c.expect != "extract";
}

TEST(InflateCorpus, EveryDeflateEntryEndsAsTheManifestSays) {
    std::vector<Case> cases = Manifest();
    ASSERT_GT(cases.size(), 50u) << "corpus not found at " << ZipCorpusFolder();
    int decoded = 0, refused = 0;
    for (const Case& c : cases) {
        std::string path = ZipCorpusFolder() + "/files/" + c.file;
        Data zip = ReadAll(path);
        ASSERT_FALSE(zip.empty()) << c.file;
        const char* password = c.why.find("[password: secret]") != std::string::npos ? "secret" : "";
        for (const LocalEntry& e : DeflateEntries(zip)) {
            SCOPED_TRACE(c.file + ": " + e.name);
            Outcome o = Decode(path, e, password);
            ASSERT_NE(o.result, -1) << "a non-local exit";
            // The manifest member this entry becomes: same name and content.
            // An earlier entry of a repeated name is overwritten on disk and
            // has no member of its own.
            const Member* member = nullptr;
            bool nameListed = false;
            for (const Member& m : c.members) {
                nameListed = nameListed || m.name == e.name;
                if (m.crc == o.crc && m.size == o.size)
                    member = &m;
            }
            bool headerCrcKnown = !(e.flags & 8);
            bool passes = o.result == 0 && (!headerCrcKnown || o.crc == e.crc);
            if ((c.expect == "extract" || c.expect == "partial") && (member || nameListed)) {
                // Sound entries: the manifest's CRC and size. An entry with
                // no data at all decodes to nothing (the input runs out at
                // once, result 1), which is its CRC of 0.
                ASSERT_TRUE(member != nullptr ||
                            std::count_if(c.members.begin(), c.members.end(),
                                          [&](const Member& m) { return m.name == e.name; }) > 0);
                if (e.dataLength > 0) {
                    EXPECT_EQ(o.result, 0);
                }
                EXPECT_TRUE(member != nullptr)
                    << "no member with CRC " << std::hex << o.crc << " and size " << std::dec << o.size;
                if (headerCrcKnown) {
                    EXPECT_EQ(o.crc, e.crc);
                }
                decoded++;
            } else if (DamagedDataCase(c) || StartsWith(c.file, "crc-wrong") ||
                       StartsWith(c.file, "truncated-data")) {
                EXPECT_FALSE(passes) << "damaged entry passes: result " << o.result << ", CRC " << std::hex
                                     << o.crc;
                printf("  %-40s %-24s result %d, CRC %08x (header %08x), %u bytes\n", c.file.c_str(),
                       e.name.c_str(), o.result, o.crc, e.crc, o.size);
                refused++;
            } else {
                // Refused for other reasons (names, records, methods): the
                // data itself is sound and must decode to its header's CRC.
                if (headerCrcKnown && e.compressed != 0xFFFFFFFFu) {
                    EXPECT_EQ(o.result, 0);
                    EXPECT_EQ(o.crc, e.crc);
                }
            }
        }
    }
    // Deflate entries the corpus holds, sound and damaged; a walk that finds
    // fewer has lost some.
    EXPECT_GE(decoded, 52);
    EXPECT_GE(refused, 13);
    printf("corpus: %d sound Deflate entries decoded, %d damaged ones refused\n", decoded, refused);
}

} // namespace
