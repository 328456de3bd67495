// The command line of lumbra-sfx: `make` turns a ZIP archive or a folder
// into a self-extractor, `info` reports on one. Exit codes: 0 done, 1 refused
// or failed, 2 bad usage.
#include "bytes.h"
#include "deflate_entry.h"
#include "embedded_stub.h"
#include "entry_names.h"
#include "host_os.h"
#include "sfx_info.h"
#include "sfx_writer.h"
#include "common/sfx_record.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Printed by --version.
const char kVersion[] = "1.0";

// Where make takes the trial-decode password from when it is not asked for
// on the terminal: a command line is visible to every user of the machine,
// the environment only to the user's own processes.
const char kPasswordVariable[] = "LUMBRA_SFX_PASSWORD";

// Printed for --help with no command, or with a command other than make and info.
const char kUsage[] =
    "Usage:\n"
    "  lumbra-sfx make ARCHIVE.zip OUTPUT.exe [options]\n"
    "  lumbra-sfx make FOLDER OUTPUT.exe [options]\n"
    "  lumbra-sfx info [--list] FILE.exe\n"
    "  lumbra-sfx --help | --version\n"
    "  lumbra-sfx COMMAND --help\n"
    "\n"
    "make writes a self-extractor of a ZIP archive, or of a folder that it packs\n"
    "itself; info reports on a self-extractor. Exit codes: 0 done, 1 refused (the\n"
    "reason is printed), 2 bad usage.\n";

const char kMakeUsage[] =
    "Usage:\n"
    "  lumbra-sfx make ARCHIVE.zip OUTPUT.exe [options]\n"
    "  lumbra-sfx make FOLDER OUTPUT.exe [options]\n"
    "\n"
    "make checks the archive (structure, names, methods, a trial decode of every\n"
    "entry) and writes a self-extractor; a refused archive leaves no output.\n"
    "Given a folder, it packs every file and empty folder under it, with names\n"
    "relative to it and the files' modification times, and refuses up front\n"
    "what Windows or the ZIP format (without ZIP64) cannot hold.\n"
    "Names outside ASCII are stored as UTF-8, each file with its exact modification\n"
    "time; the texts below are taken as UTF-8 and stored in Windows code page 1252.\n"
    "\n"
    "Options of make:\n"
    "  --stub PATH            stub image to use instead of the one built into\n"
    "                         lumbra-sfx (lumbra-sfx --version names that one)\n"
    "  --level N              for a folder: 0 stores every file; 1 to 12 compress,\n"
    "                         12 (the default) smallest and slowest\n"
    "  --span SIZE            write a set of disks of SIZE bytes each (K and M allowed;\n"
    "                         1.44M for diskettes) in folders disk1, disk2, ... beside\n"
    "                         OUTPUT.exe, each with its label in .windows-label\n"
    "  --folder TEXT          default destination folder, up to 260 characters;\n"
    "                         \".\" for the self-extractor's own folder\n"
    "  --message TEXT         message shown at start-up, up to 513 characters\n"
    "  --message-buttons ok|yes-no|ok-cancel\n"
    "                         how the start-up message is answered (default ok);\n"
    "                         No or Cancel ends the program\n"
    "  --title TEXT           title, up to 64 characters (caption of the start-up message)\n"
    "  --title-bar            the dialog's window title is the title (or \"Setup\")\n"
    "  --info TEXT            text shown for the -info option, up to 511 characters\n"
    "  --auto                 start unattended: unzip at once and close\n"
    "  --overwrite            start with \"overwrite without prompting\" on\n"
    "  --crc-after-headers    the stub's self-check starts after the PE headers, so\n"
    "                         that the output can be signed (the default)\n"
    "  --crc-whole-image      the self-check covers the PE headers too; signing\n"
    "                         the output then makes the stub refuse it\n"
    "  --no-crc               write no self-check checksum (stubCrc 0)\n"
    "  --password             ask on the terminal (without echo) for the password\n"
    "                         of encrypted entries, for their trial decode; without\n"
    "                         a password they are checked in layout only\n"
    "  --password TEXT        the password itself (--password=TEXT when it starts\n"
    "                         with -); other users of the machine can read it in\n"
    "                         the process list, so lumbra-sfx warns\n"
    "  --name-encoding CP     for an archive: the code page of the names it does\n"
    "                         not mark as UTF-8 (utf-8, 437, 850, 866, 932, ...);\n"
    "                         without it they are read as UTF-8 from a Unix\n"
    "                         archiver when they are UTF-8, else as code page 437\n"
    "  --run \"PROGRAM ARGS\"   after a complete extraction, start PROGRAM, a file of\n"
    "                         the archive ending in .exe or .msi (an .msi through\n"
    "                         msiexec /i), with ARGS and whatever follows \" -- \" on\n"
    "                         the self-extractor's command line; quote a name with\n"
    "                         blanks inside: --run '\"my setup.exe\" /quiet'. The\n"
    "                         program runs in the destination folder, and the\n"
    "                         self-extractor ends with its exit code\n"
    "  --run-nowait           start the program and end at once (exit code 0)\n"
    "  --temp                 with --run: unzip into a new folder under TEMP without\n"
    "                         asking, and remove it once the program and every\n"
    "                         process it started have ended\n"
    "\n"
    "Options for testing the stub (they make files the stub may refuse):\n"
    "  --raw                  embed the archive as it is, without any checks (also\n"
    "                         none on the texts); offsets are still moved\n"
    "  --reserved TEXT        the reserved string #2\n"
    "  --flags-extra MASK     add bits to the flags word (e.g. 0x1000 spanned)\n"
    "  --set FIELD=VALUE      force a record field after it is filled; VALUE is a\n"
    "                         number or +N/-N added to the filled value. FIELD is\n"
    "                         stubCrc archiveOffset stringsOffset endRecordOffset\n"
    "                         totalUncompressed flags complete entryPoint; the\n"
    "                         checksum is computed after the others are set\n"
    "\n"
    "The self-extractor's command line: /AUTO [FOLDER] unzips at once and closes;\n"
    "/SILENT [FOLDER] unzips with no window at all (existing files are kept unless\n"
    "made with --overwrite; an encrypted archive fails); /NOAUTO shows the dialog;\n"
    "-info shows the --info text. Its exit code: 0 done, 2 error, 255 cancelled,\n"
    "or the exit code of the program started with --run.\n"
    "\n"
    "Environment of make:\n"
    "  LUMBRA_SFX_PASSWORD    the password for the trial decode, when --password\n"
    "                         is not given\n";

const char kInfoUsage[] =
    "Usage:\n"
    "  lumbra-sfx info [--list] FILE.exe\n"
    "\n"
    "info prints the record, its flags and strings, and whether each of the\n"
    "stub's start-up checks would pass; it exits with 1 when one would not.\n"
    "--list adds the archive's entries: size, modification time and name.\n";

// Thrown for any mistake in the command line. main prints the reason with a pointer to --help and
// exits with 2, before any archive or stub has been written.
struct Usage {
    std::string why;
};

bool ParseNumber(const std::string& text, uint64_t max, uint64_t& out) {
    // Signs are refused first because strtoull would accept "-1" and wrap it to a huge value. Base
    // 0 accepts decimal, 0x hex and leading-zero octal: "0x1000" gives 4096.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    // The whole text must be consumed. Overflow sets errno, and a value above max is refused.
    if (errno != 0 || *end != 0 || v > max) return false;
    out = v;
    return true;
}

// "12400246 bytes" as "12,400,246 bytes".
std::string Grouped(uint64_t v) {
    std::string digits = std::to_string(v), out;
    for (size_t i = 0; i < digits.size(); i++) {
        // A comma goes before every digit whose count of remaining digits is a multiple of three,
        // except the first: "1234567" gets commas at i = 1 (6 left) and i = 4 (3 left), giving
        // 1,234,567.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The archive's size beside the data's, as users read it: the share of the
// data it takes, or, when it is larger (a few small files, whose headers
// outweigh them), how much it grew.
std::string ArchiveBesideData(uint64_t archive, uint64_t data) {
    // When the archive is larger, the excess is shown in bytes. Otherwise the ratio is shown with
    // one decimal: 500 against 2000 gives "25.0% of the data".
    if (archive > data) return "grew by " + Grouped(archive - data) + (archive - data == 1 ? " byte" : " bytes");
    char share[32];
    snprintf(share, sizeof share, "%.1f%% of the data", 100.0 * double(archive) / double(data));
    return share;
}

void PrintSummary(const SfxOptions& o, const SfxSummary& s) {
    // A single output is named by its path, and a spanned set by its disk count.
    std::string what = s.disks.empty()       ? o.outputPath
                       : s.disks.size() == 1 ? std::string("a set of 1 disk")
                                             : "a set of " + std::to_string(s.disks.size()) + " disks";
    if (!s.counted) {
        printf("lumbra-sfx: wrote %s (%s bytes)\n", what.c_str(), Grouped(s.fileBytes).c_str());
    } else {
        printf("lumbra-sfx: wrote %s: %zu %s, %s bytes in an archive of %s bytes (%s)", what.c_str(), s.entries,
               s.entries == 1 ? "entry" : "entries", Grouped(s.uncompressed).c_str(), Grouped(s.archiveBytes).c_str(),
               ArchiveBesideData(s.archiveBytes, s.uncompressed).c_str());
        // The total file size is printed only for a single file, because a set lists each disk's
        // size below.
        if (s.disks.empty()) printf(", %s bytes in all", Grouped(s.fileBytes).c_str());
        printf("\n");
    }
    for (size_t i = 0; i < s.disks.size(); i++)
        printf("  disk %zu: label it %s and copy %s (%s bytes)\n", i + 1, s.disks[i].label.c_str(),
               s.disks[i].path.c_str(), Grouped(s.disks[i].bytes).c_str());
}

int Make(const std::vector<std::string>& args) {
    SfxOptions o;
    std::vector<std::string> positional;
    // Slots 0 to 4 are the default folder, reserved string, start-up message, title and
    // information text. textNames and o.strings are indexed the same way, so the three must stay
    // in the same order.
    std::string texts[5];
    const char* const textNames[5] = {"default folder", "reserved string", "startup message", "title",
                                      "information text"};
    std::string buttons = "ok", password, stub, level, span, nameEncoding;
    bool havePassword = false, askPassword = false, haveStub = false, haveLevel = false, wholeImageCrc = false,
         haveRun = false;
    uint32_t extra = 0;

    for (size_t i = 0; i < args.size(); i++) {
        std::string arg = args[i], value;
        bool hasValue = false;
        size_t eq = arg.find('=');
        // Only arguments starting with "--" are split at their first '=', so a file name
        // containing '=' stays whole. "--title=a=b" gives arg "--title" and value "a=b".
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // Returns the inline value or consumes the following argument, advancing i so that
        // argument is not parsed again.
        auto next = [&]() -> std::string {
            if (hasValue) return value;
            if (i + 1 >= args.size()) throw Usage{"option " + arg + " needs a value"};
            return args[++i];
        };
        // Switches refuse an inline value. flag(0) is used for switches that set no bit but must
        // still refuse one.
        auto flag = [&](uint32_t bit) {
            if (hasValue) throw Usage{"option " + arg + " takes no value"};
            o.flags |= bit;
        };
        // A repeated option overrides the earlier value, except --flags-extra and --set, which
        // accumulate.
        if (arg == "--stub") { stub = next(); haveStub = true; }
        else if (arg == "--folder") texts[0] = next();
        else if (arg == "--reserved") texts[1] = next();
        else if (arg == "--message") texts[2] = next();
        else if (arg == "--title") { texts[3] = next(); o.flags |= FlagTitleString; }
        else if (arg == "--info") texts[4] = next();
        else if (arg == "--message-buttons") buttons = next();
        else if (arg == "--title-bar") flag(FlagTitleBar);
        else if (arg == "--auto") flag(FlagAuto);
        else if (arg == "--overwrite") flag(FlagOverwrite);
        else if (arg == "--crc-after-headers") flag(FlagCrcAfterHeaders);
        else if (arg == "--crc-whole-image") { flag(0); wholeImageCrc = true; }
        else if (arg == "--no-crc") { flag(0); o.noCrc = true; }
        else if (arg == "--raw") { flag(0); o.raw = true; }
        else if (arg == "--password") {
            // Alone (last, or before another option) it asks on the
            // terminal; with a value it takes that, as it always did.
            if (hasValue || (i + 1 < args.size() && args[i + 1].compare(0, 1, "-") != 0)) {
                // Any following argument not starting with '-' is taken as the password, so a
                // positional argument placed right after a bare --password becomes the password.
                password = next();
                havePassword = true;
            } else {
                askPassword = true;
            }
        }
        else if (arg == "--run") { o.run = next(); haveRun = true; }
        else if (arg == "--run-nowait") flag(FlagRunNoWait);
        else if (arg == "--temp") flag(FlagTempFolder);
        else if (arg == "--level") { level = next(); haveLevel = true; }
        else if (arg == "--span") span = next();
        else if (arg == "--name-encoding") nameEncoding = next();
        else if (arg == "--flags-extra") {
            uint64_t mask;
            std::string text = next();
            if (!ParseNumber(text, 0xFFFFFFFF, mask)) throw Usage{"--flags-extra needs a 32-bit number, not '" + text + "'"};
            // Masks from repeated --flags-extra are ORed together and applied only at the end,
            // after every check on the flags.
            extra |= uint32_t(mask);
        } else if (arg == "--set") {
            std::string text = next();
            size_t at = text.find('=');
            FieldOverride f;
            f.field = text.substr(0, at);
            if (at == std::string::npos || !IsRecordField(f.field))
                throw Usage{"--set needs FIELD=VALUE with a record field, not '" + text + "'"};
            std::string number = text.substr(at + 1);
            // The sign is handled here because ParseNumber refuses signs. "+5" adds 5, "-3"
            // subtracts 3, and "7" sets the field to 7. The magnitude is limited to 32 bits in
            // every form.
            bool negative = !number.empty() && number[0] == '-';
            f.relative = !number.empty() && (number[0] == '+' || negative);
            uint64_t v;
            if (!ParseNumber(f.relative ? number.substr(1) : number, 0xFFFFFFFF, v))
                throw Usage{"--set needs a 32-bit number, not '" + number + "'"};
            f.value = negative ? -int64_t(v) : int64_t(v);
            o.overrides.push_back(f);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw Usage{"unknown option " + arg};
        } else {
            positional.push_back(arg);
        }
    }
    // Exactly two positional arguments are needed, wherever they stand among the options.
    if (positional.size() != 2) throw Usage{"make needs an archive or a folder, and an output file"};
    std::error_code ec;
    // With the error_code form, a missing or unreadable path is not a folder and is handled as an
    // archive path.
    o.fromFolder = std::filesystem::is_directory(PathFromUtf8(positional[0]), ec);
    o.level = LevelDefault;
    if (haveLevel) {
        uint64_t v;
        // The digit check refuses the forms ParseNumber would accept, such as "0x5", leaving plain
        // decimal digits.
        if (!ParseNumber(level, LevelMax, v) || level.find_first_not_of("0123456789") != std::string::npos)
            throw Usage{"--level is a number from 0 to " + std::to_string(LevelMax) + ", not '" + level + "'"};
        // Checked only after parsing, since options and positional arguments may come in any
        // order.
        if (!o.fromFolder) throw Usage{"--level is for a folder; an archive is embedded as it was compressed"};
        o.level = int(v);
    }
    if (o.fromFolder && (o.raw || havePassword || askPassword))
        throw Usage{std::string(o.raw ? "--raw" : "--password") + " is for an archive, not a folder"};
    // A prompt is impossible without a terminal, so this is refused before anything is read or
    // written.
    if (askPassword && !IsTerminal(stdin))
        throw Usage{std::string("--password without a value asks on a terminal, and there is none; set ") +
                    kPasswordVariable + " instead"};
    NameEncoding names;
    if (!nameEncoding.empty()) {
        if (o.fromFolder) throw Usage{"--name-encoding is for an archive; a folder's names are the system's"};
        if (o.raw) throw Usage{"--name-encoding and --raw do not go together: --raw keeps the names as they are"};
        std::string why;
        if (!names.Choose(nameEncoding, why)) throw Usage{"--name-encoding: " + why};
        // o.names points at the local names, which lives until MakeSfx returns within this
        // function.
        o.names = &names;
    }
    if (!span.empty()) {
        if (!ParseDiskSize(span, o.spanSize))
            throw Usage{"--span needs a size such as 1.44M, 100M or 720K, not '" + span + "'"};
        if (o.raw) throw Usage{"--span and --raw do not go together"};
        std::string ext = PathToUtf8(PathFromUtf8(positional[1]).extension());
        // The extension is compared case-insensitively, so OUT.EXE is accepted as well as out.exe.
        for (char& c : ext) c = char(tolower(uint8_t(c)));
        // The stub finds the later disks' files by its own name with ".EXE".
        if (ext != ".exe")
            throw Usage{"--span needs an output file named NAME.exe, as the stub looks for NAME.EXE on each disk"};
    }
    if (haveRun) {
        // The --run value must contain at least one non-blank character.
        if (o.run.find_first_not_of(' ') == std::string::npos) throw Usage{"--run needs a program of the archive"};
        if (o.raw) throw Usage{"--run and --raw do not go together: the program must be checked against the archive"};
        if (!texts[1].empty()) throw Usage{"--run and --reserved do not go together: the program takes string #2"};
        o.flags |= FlagRunProgram;
    }
    if ((o.flags & FlagTempFolder) && !haveRun) throw Usage{"--temp needs --run: the folder is removed after the program"};
    if ((o.flags & FlagRunNoWait) && !haveRun) throw Usage{"--run-nowait needs --run"};
    if ((o.flags & FlagTempFolder) && (o.flags & FlagRunNoWait))
        throw Usage{"--temp and --run-nowait do not go together: the folder is removed once the program ends"};
    // "ok" sets no flag, "yes-no" sets FlagAskStartup, and "ok-cancel" sets both FlagAskStartup
    // and FlagOkCancel.
    if (buttons == "yes-no") o.flags |= FlagAskStartup;
    else if (buttons == "ok-cancel") o.flags |= FlagAskStartup | FlagOkCancel;
    else if (buttons != "ok") throw Usage{"--message-buttons is ok, yes-no or ok-cancel, not '" + buttons + "'"};
    if (buttons != "ok" && texts[2].empty()) throw Usage{"--message-buttons needs a --message to ask"};
    // The self-check leaves the PE headers out unless asked otherwise: an
    // Authenticode signature changes the header's checksum and signature
    // entry, and a signed file must still pass.
    if (!wholeImageCrc) o.flags |= FlagCrcAfterHeaders;
    else if (o.flags & FlagCrcAfterHeaders) throw Usage{"--crc-whole-image and --crc-after-headers contradict"};
    // Because these bits are added last, none of the rules above sees them. For example,
    // --flags-extra 0x1000 sets the spanned bit even without --span.
    o.flags |= extra;

    // With --raw each text is stored byte for byte. Otherwise each is converted from UTF-8 to code
    // page 1252, and a failure names the text it concerns.
    for (int i = 0; i < 5; i++) {
        std::string why;
        if (o.raw) {
            o.strings[i] = texts[i];
            continue;
        }
        bool converted = TextTo1252(texts[i], o.strings[i], why);
        Require(converted, std::string("the ") + textNames[i] + ": " + why);
    }
    o.archivePath = positional[0];
    o.outputPath = positional[1];
    if (haveStub) {
        o.stub = ReadWholeFile(stub, "the stub");
        o.stubName = stub;
    } else {
        // A size of 0 marks a build with no stub inside.
        Require(kEmbeddedStubSize > 0, "this lumbra-sfx was built without a stub; name one with --stub PATH");
        o.stub.assign(kEmbeddedStub, kEmbeddedStub + kEmbeddedStubSize);
        o.stubName = "built into lumbra-sfx";
    }

    // The password comes from the command-line value first, then from the prompt, and only then
    // from the environment. The environment is consulted only for an archive, and an empty
    // variable is ignored.
    if (havePassword) {
        fprintf(stderr, "lumbra-sfx: warning: a password on the command line is visible to other users of this "
                        "machine; use --password alone to be asked for it, or %s\n",
                kPasswordVariable);
    } else if (askPassword) {
        Require(ReadHiddenLine("lumbra-sfx: password for the trial decode: ", password),
                "no password was entered");
        havePassword = true;
    } else if (!o.fromFolder) {
        const char* fromEnvironment = getenv(kPasswordVariable);
        if (fromEnvironment && *fromEnvironment) {
            password = fromEnvironment;
            havePassword = true;
        }
    }
    // The pointer refers to the local password, which outlives the MakeSfx call. A null pointer
    // means no password is used for the trial decode.
    o.password = havePassword ? &password : nullptr;

    // The progress line is drawn only while packing a folder with stderr on a terminal, so
    // redirected output stays free of it.
    o.progress = o.fromFolder && IsTerminal(stderr);

    std::vector<std::string> notes;
    SfxSummary summary = MakeSfx(o, notes);
    // Notes are printed after MakeSfx returns and before the summary. Exceptions from MakeSfx
    // propagate to main, which sets the exit code.
    for (const std::string& note : notes) fprintf(stderr, "lumbra-sfx: note: %s\n", note.c_str());
    PrintSummary(o, summary);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Holds the arguments after the program name, as UTF-8.
    std::vector<std::string> args = CommandLineArgs(argc, argv);
    try {
        if (args.empty()) throw Usage{"no command given"};
        const std::string& command = args[0];
        if (command == "--version") {
            // --version is handled before any help check. It prints the compressor's name and,
            // when present, the built-in stub's size and CRC-32 in eight hex digits.
            printf("lumbra-sfx %s (Deflate by %s)\n", kVersion, CompressorName());
            if (kEmbeddedStubSize > 0)
                printf("stub: built in, %s bytes, CRC-32 %08X\n", Grouped(kEmbeddedStubSize).c_str(),
                       ZipCrc(kEmbeddedStub, kEmbeddedStubSize));
            else
                printf("stub: none built in; make needs --stub PATH\n");
            return 0;
        }
        // --help anywhere asks for the help of the command before it.
        for (const std::string& a : args)
            if (a == "--help" || a == "-h" || command == "help") {
                // The usage text is chosen by the first argument: "make x --help" prints make's
                // usage. "help make" prints the general usage, because the command there is
                // "help".
                fputs(command == "make" ? kMakeUsage : command == "info" ? kInfoUsage : kUsage, stdout);
                return 0;
            }
        if (command == "make") return Make(std::vector<std::string>(args.begin() + 1, args.end()));
        if (command == "info") {
            std::vector<std::string> rest(args.begin() + 1, args.end());
            bool list = false;
            // --list is removed wherever it stands. The remaining arguments must be exactly one
            // file name not starting with '-'.
            for (size_t i = 0; i < rest.size();)
                if (rest[i] == "--list") {
                    list = true;
                    rest.erase(rest.begin() + i);
                } else {
                    i++;
                }
            if (rest.size() != 1 || (rest[0].size() > 1 && rest[0][0] == '-')) throw Usage{"info needs one file"};
            // PrintInfo's result is the exit code, 1 when one of the stub's start-up checks would
            // fail.
            return PrintInfo(rest[0], list);
        }
        throw Usage{"unknown command '" + command + "'"};
    } catch (const Usage& u) {
        fprintf(stderr, "lumbra-sfx: %s (see lumbra-sfx --help)\n", u.why.c_str());
        // Bad usage ends with exit code 2, while refusals and other failures end with 1.
        return 2;
    } catch (const Refusal& r) {
        // The Refusal handler comes before the std::exception one, so a refusal prints its reason
        // without the "failed:" prefix.
        fprintf(stderr, "lumbra-sfx: %s\n", r.what());
        return 1;
    } catch (const std::exception& e) {
        fprintf(stderr, "lumbra-sfx: failed: %s\n", e.what());
        return 1;
    }
}
