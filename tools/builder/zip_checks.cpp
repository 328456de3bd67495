// Entry by entry, in the order the stub meets them: method and flags, the
// central directory against the local header, the name, and the trial decode.
#include "zip_checks.h"

#include "entry_names.h"
#include "trial_decode.h"

namespace {

std::string MethodName(uint16_t method) {
    switch (method) {
    case 1: return "Shrink";
    case 6: return "Implode";
    case 9: return "Deflate64";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "XZ";
    case 98: return "PPMd";
    case 99: return "AES encryption";
    default: return "unknown";
    }
}

// The longest name the older stubs read: their name buffer held 200 bytes,
// and they refused a header naming more. --stub can still pick such a stub,
// so the search below looks for the headers it would act on; the wider
// limit of today's stub (kEntryNameMax) would make random encrypted bytes
// look like a header 300 times as often.
constexpr uint16_t kOlderStubNameMax = 200;

// The first local header that a walk resuming inside `count` bytes of data
// from `pos` would act on: its signature lies in the data, and the name
// length an older stub reads after it is one that stub takes. -1 when none
// does. Encrypted bytes hold one by chance about once in 2^40 positions (the
// signature and a name length of at most 200), so a hit in them is an entry
// put there, not data.
int64_t FindLocalHeaderInData(const Bytes& in, uint32_t pos, uint32_t count) {
    for (uint64_t at = pos; at + 4 <= uint64_t(pos) + count; at++)
        if (in[at] == 'P' && Get32(in, at) == SigLocal && Fits(in, at, LocalFixed) &&
            Get16(in, at + 26) <= kOlderStubNameMax)
            return int64_t(at);
    return -1;
}

} // namespace

ArchivePlan CheckArchive(const Bytes& in, const ZipLayout& zip, const std::string* password,
                         const NameEncoding* names) {
    ArchivePlan plan;
    NameTree tree;
    uint64_t total = 0;
    size_t skipped = 0;
    for (const LocalEntry& e : zip.local) {
        const CentralEntry& c = zip.central[e.central];
        // The local header's name, read with the central header's made-by
        // system (the local header does not tell it), is the one the stub meets.
        NameSource local{e.name, e.flags, c.madeBy, &in, e.extraPos, e.extraLen};
        NameSource central{c.name, c.flags, c.madeBy, &in, c.extraPos, c.extraLen};
        Text text, centralText;
        std::string why;
        bool named = ReadEntryName(local, names, text, why);
        std::string display = named ? Shown(text) : DisplayName(e.name, e.flags & ZipFlagUtf8);
        std::string who = "entry '" + display + "': ";
        EntryPlan p;

        Require(e.method == 0 || e.method == 8, who + "compression method " + std::to_string(e.method) + " (" +
                                                    MethodName(e.method) +
                                                    ") is not supported; only stored and Deflate are");
        Require(!(e.flags & ZipFlagStrong) && !(e.flags & ZipFlagMaskedHeaders),
                who + "strong encryption is not supported; only the traditional ZIP password is");

        Require(named, who + "its name cannot be read: " + why);
        p.name = EncodeUtf8(text);
        p.utf8 = !IsAscii(p.name);
        Require(p.name.size() <= kEntryNameMax, who + "its name is " + std::to_string(p.name.size()) +
                                                    " bytes long as UTF-8; a ZIP header holds at most " +
                                                    std::to_string(kEntryNameMax));
        NameCheck check = CheckEntryName(text);
        Require(check.fault == NameFault::None, who + "unsafe name: " + check.why);

        bool centralOk = ReadEntryName(central, names, centralText, why);
        Require(centralOk && centralText == text,
                who + "the central directory names it '" +
                    (centralOk ? Shown(centralText) : DisplayName(c.name, c.flags & ZipFlagUtf8)) + "'");
        Require(c.method == e.method, who + "the central directory gives another compression method");
        Require((c.flags & ZipFlagEncrypted) == (e.flags & ZipFlagEncrypted),
                who + "the central directory and the local header disagree on encryption");
        Require(c.crc == e.crcIs, who + "the central directory gives CRC " + Hex(c.crc) + ", the local header " +
                                      Hex(e.crcIs));

        bool folder = p.name.back() == '/' || p.name.back() == '\\';
        if (folder) Require(e.usizeIs == 0, who + "a folder entry with a size of " + std::to_string(e.usizeIs) + " bytes");
        std::string clash = tree.Add(text, display);
        Require(clash.empty(), who + "it needs '" + clash + "' to be both a file and a folder");

        bool notDecoded = false;
        std::string bad = TrialDecode(in, e, password, &notDecoded);
        Require(bad.empty(), who + bad);
        skipped += notDecoded;
        // Undecoded, an encrypted Deflate stream may end anywhere in its
        // data, and a stub that went on walking where the stream ended would
        // read the author's bytes after it as records, never decrypted.
        if (notDecoded && e.method == 8) {
            int64_t hidden = FindLocalHeaderInData(in, e.dataPos, e.csizeIs);
            Require(hidden < 0, who + "its encrypted data holds a local header (at offset " + Hex(uint64_t(hidden)) +
                                    ") of an entry the central directory does not list; give --password to "
                                    "test-decode it");
        }

        // Repairs the stub needs, now that the entry is known to be sound.
        p.fillLocal = e.crc != e.crcIs || e.csize != e.csizeIs || e.usize != e.usizeIs;
        p.signDescriptor = e.descriptorLen == DescriptorBare;
        p.fixCentral = c.csize != e.csizeIs || c.usize != e.usizeIs;
        if (p.fixCentral)
            plan.notes.push_back(who + "the central directory gave wrong sizes; corrected from the local header");
        total += e.usizeIs;
        plan.encrypted |= (e.flags & ZipFlagEncrypted) != 0;
        plan.entries.push_back(p);
    }
    Require(total <= 0xFFFFFFFFu, "the entries add up to more than 4 GB, which the self-extractor cannot count");
    plan.totalUncompressed = uint32_t(total);
    if (skipped)
        plan.notes.push_back(std::to_string(skipped) +
                             " encrypted entries were not test-decoded (give --password to test them)");
    if (zip.trailing)
        plan.notes.push_back(std::to_string(zip.trailing) + " bytes after the end record were left out");
    // ZIP readers look for the end record in the last 65,557 bytes of a file;
    // the padding after a long comment can push it out of their reach.
    if (zip.end.commentLen > 0xFFFF - 511)
        plan.notes.push_back("the archive comment is so long that other ZIP readers may not find the archive "
                             "inside the self-extractor");
    if (zip.start > 0) plan.notes.push_back(std::to_string(zip.start) + " bytes in front of the archive were left out");
    return plan;
}
