// kavrello-vdrive: manage the virtual drives and their discs.
//   kavrello-vdrive [--home DIR] list | media
//   kavrello-vdrive create NAME [--address H:T:L] [--letter X] [--vendor V] [--product P]
//                   [--revision R] [--reads LIST] [--writes LIST] [--no-test-write]
//                   [--no-underrun-protection] [--buffer-kib N] [--write-speed-limit KBS]
//                   [--read-speed-limit KBS]
//   kavrello-vdrive insert [--drive NAME] (--medium KIND [--formatted] [--image FILE] | --from SHELF)
//                   [--replace]
//   kavrello-vdrive eject [--drive NAME] [--to SHELF]
//   kavrello-vdrive shelve SHELF [--drive NAME]
//   kavrello-vdrive load|remove|state [--drive NAME]
//   kavrello-vdrive export [--drive NAME] [--session N] [--force] FILE
//   kavrello-vdrive run [--drive NAME] [--node /dev/sr0] -- PROGRAM ARGS...
#include "vdrive/Run.h"
#include "vdrive/VirtualDrive.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <set>

using namespace kav::vdrive;

namespace {

// Returns exit status 1 so that callers can write `return Fail(...)`.
int Fail(const std::string& message)
{
    std::cerr << "kavrello-vdrive: " << message << '\n';
    return 1;
}

// Empty text or "all" leaves `out` empty, which DriveConfig reads as every medium (reads) or every
// writable one (writes). Otherwise each comma-separated item must be a name MediumFromName
// accepts; the first one that is not goes into `bad`, parsing stops, and false is returned.
bool ParseMediaList(const std::string& text, std::vector<MediumKind>& out, std::string& bad)
{
    out.clear();
    if (text.empty() || text == "all") return true;
    std::size_t pos = 0;
    // The last item has no comma after it and ends the loop through the break: "cd-r,dvd+r" finds
    // the comma at 4, takes "cd-r", moves to 5, finds no comma and takes "dvd+r".
    while (pos <= text.size()) {
        const auto comma = text.find(',', pos);
        const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const auto kind = MediumFromName(item);
        if (!kind) {
            bad = item;
            return false;
        }
        out.push_back(*kind);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return true;
}

// Prints the lines of the state subcommand; with no medium, only the problem, the tray and
// "medium: none" are shown.
void PrintState(const std::string& name, const DiscState& s)
{
    std::printf("drive %s\n", name.c_str());
    if (!s.Problem.empty()) std::printf("  problem: %s\n", s.Problem.c_str());
    std::printf("  tray: %s\n", s.TrayOpen ? "open" : "closed");
    if (s.Kind == MediumKind::None) {
        std::printf("  medium: none\n");
        return;
    }
    // A kind that is set while Present is false is a disc lying on the open tray.
    std::printf("  medium: %s%s\n", std::string(MediumName(s.Kind)).c_str(), s.Present ? "" : " (on the tray)");
    std::printf("  profile: %04Xh\n", s.Profile);
    std::printf("  status: %s, last session %s, sessions %d\n", s.DiscStatus.c_str(), s.SessionState.c_str(),
                s.Sessions);
    std::printf("  capacity: %u blocks, recorded to %u%s%s\n", s.Capacity, s.RecordedEnd,
                s.Formatted ? ", formatted" : "", s.Erasable ? ", erasable" : "");
    for (const auto& t : s.Tracks) {
        std::printf("  track %d session %d: start %u size %u", t.Number, t.Session, t.Start, t.Size);
        // The next writable address is printed only when valid, and the last recorded address only
        // when nonzero.
        if (t.NwaValid) std::printf(" nwa %u", t.NextWritable);
        std::printf(" free %u", t.Free);
        if (t.LastRecorded) std::printf(" lra %u", t.LastRecorded);
        // "blank" is left off for the invisible track, so that track shows only "invisible" and
        // its other flags.
        std::printf("%s%s%s%s\n", t.Invisible ? " invisible" : "", t.Blank && !t.Invisible ? " blank" : "",
                    t.Reserved ? " reserved" : "", t.Closed ? " closed" : "");
    }
}

}  // namespace

// One subcommand is required; the options write straight into the locals below, which the branches
// after parsing read.
int main(int argc, char** argv)
{
    CLI::App app{"Manage Kavrello's virtual MMC drives and their discs"};
    app.require_subcommand(1);
    std::string home, drive;
    app.add_option("--home", home, "Home folder (default $KAVRELLO_VDRIVE_HOME or $XDG_DATA_HOME/kavrello/vdrive)");

    auto* list = app.add_subcommand("list", "List the drives");
    auto* media = app.add_subcommand("media", "List the medium kinds");

    DriveConfig config;
    std::string address, letter, reads, writes;
    bool noTest = false, noUnderrun = false;
    auto* create = app.add_subcommand("create", "Create a drive");
    create->add_option("name", config.Name, "Drive name")->required();
    create->add_option("--address", address, "SCSI address H:T:L (default: next free target)");
    create->add_option("--letter", letter, "Drive letter (default: next free from V)");
    create->add_option("--vendor", config.Vendor, "INQUIRY vendor");
    create->add_option("--product", config.Product, "INQUIRY product");
    create->add_option("--revision", config.Revision, "INQUIRY revision");
    create->add_option("--reads", reads, "Media it reads, comma separated, or all");
    create->add_option("--writes", writes, "Media it writes, comma separated, or all");
    create->add_flag("--no-test-write", noTest, "No simulated writing");
    create->add_flag("--no-underrun-protection", noUnderrun, "No buffer underrun protection");
    // CLI11 rejects values outside the range during parsing, before any drive is touched.
    create->add_option("--buffer-kib", config.BufferKiB, "Buffer size in KiB")->check(CLI::Range(64, 65535));
    create->add_option("--write-speed-limit", config.WriteSpeedLimit, "Fastest write speed offered, kB/s")
        ->check(CLI::Range(0, 65535));
    create->add_option("--read-speed-limit", config.ReadSpeedLimit, "Fastest read speed offered, kB/s")
        ->check(CLI::Range(0, 65535));

    std::string mediumName, image, fromShelf, toShelf, shelfName;
    bool formatted = false, replace = false;
    auto* insert = app.add_subcommand("insert", "Insert a new disc (blank, or pressed from an image), or one from the shelf");
    auto* medium = insert->add_option("--medium", mediumName, "Medium kind (see media)");
    insert->add_flag("--formatted", formatted, "DVD+RW, BD-RE, BD-R: already formatted");
    insert->add_option("--image", image, "Record the disc with this image file, finalized");
    auto* from = insert->add_option("--from", fromShelf, "Load the disc kept on the shelf under this name");
    insert->add_flag("--replace", replace, "Throw away the disc in the drive or on its tray");
    // Giving both --medium and --from is a parse error; giving neither is caught in the insert
    // branch.
    medium->excludes(from);
    auto* eject = app.add_subcommand("eject", "Open the tray (the disc stays on it)");
    eject->add_option("--to", toShelf, "Put the disc on the shelf under this name");
    auto* shelve = app.add_subcommand("shelve", "Put the disc in the drive or on its tray on the shelf");
    shelve->add_option("name", shelfName, "Name to keep it under")->required();
    auto* load = app.add_subcommand("load", "Close the tray with the disc on it");
    auto* remove = app.add_subcommand("remove", "Take the disc out and delete its files");
    auto* state = app.add_subcommand("state", "Show the disc: profile, status, sessions, tracks");
    std::string output;
    int session = 0;
    auto* exportCmd = app.add_subcommand("export", "Write a session (or the whole user data area) to an image file");
    exportCmd->add_option("file", output, "Image file to write")->required();
    exportCmd->add_option("--session", session, "Session number (default 0: the whole user data area)");
    bool force = false;
    exportCmd->add_flag("--force", force, "Replace FILE when it exists");
    std::string node = "/dev/sr0";
    std::vector<std::string> program;
    auto* run = app.add_subcommand("run", "Run a program that sees the drive as an optical drive at a device node");
    run->add_option("--node", node, "Device node the program opens (default /dev/sr0)");
    run->add_option("program", program, "The program and its arguments, after --")->required();
    // Every subcommand that acts on one drive binds --drive to the same string, which later
    // defaults to the first drive.
    for (auto* sub : {insert, eject, shelve, load, remove, state, exportCmd, run})
        sub->add_option("--drive", drive, "Drive name (default: the first drive)");

    // Returns from main on a parse error or on --help.
    CLI11_PARSE(app, argc, argv);
    // Done before Drives() so that the list comes from the chosen home; SetHome also releases any
    // drives already loaded.
    if (!home.empty()) SetHome(home);

    std::string error;
    const auto drives = Drives(&error);
    // A failure to read the drive list stops every subcommand, media included.
    if (!error.empty()) return Fail(error);

    if (media->parsed()) {
        for (const auto k : AllMedia()) std::printf("%s\n", std::string(MediumName(k)).c_str());
        return 0;
    }
    if (list->parsed()) {
        for (const auto& c : drives) {
            const DiscState s = State(c.Name);
            std::string disc = s.Kind == MediumKind::None ? "no disc" : std::string(MediumName(s.Kind)) + " " + s.DiscStatus;
            if (s.TrayOpen) disc += " (tray open)";
            if (!s.Problem.empty()) disc += " [" + s.Problem + "]";
            std::printf("%-12s %d:%d:%d %c: %-8s %-16s %-4s %s\n", c.Name.c_str(), c.HaId, c.Target, c.Lun, c.Letter,
                        c.Vendor.c_str(), c.Product.c_str(), c.Revision.c_str(), disc.c_str());
        }
        const auto shelf = Shelf();
        if (!shelf.empty()) std::printf("shelf:\n");
        for (const auto& d : shelf) std::printf("  %-12s %s\n", d.Name.c_str(), d.Description.c_str());
        return 0;
    }
    if (create->parsed()) {
        // Targets in use are gathered for adapter 0 only, letters for every drive.
        std::set<int> targets;
        std::set<char> letters;
        for (const auto& c : drives) {
            if (c.HaId == 0) targets.insert(c.Target);
            letters.insert(c.Letter);
        }
        if (address.empty()) {
            // The lowest free target on adapter 0: with targets {0, 1, 3} in use, t ends at 2;
            // when 0-7 are all taken, t reaches 8 and creation fails.
            int t = 0;
            while (targets.count(t)) ++t;
            if (t > 7) return Fail("adapter 0 has no free target; give --address");
            config.HaId = 0;
            config.Target = std::uint8_t(t);
            config.Lun = 0;
        } else {
            unsigned h = 0, t = 0, l = 0;
            char extra = 0;
            // The trailing %c makes extra characters visible: "0:1:0" converts 3 fields and
            // passes, "0:1:0x" converts 4 and is refused.
            if (std::sscanf(address.c_str(), "%u:%u:%u%c", &h, &t, &l, &extra) != 3 || h > 7 || t > 7 || l > 6)
                return Fail("bad address " + address + " (H:T:L, H and T 0-7, L 0-6)");
            config.HaId = std::uint8_t(h);
            config.Target = std::uint8_t(t);
            config.Lun = std::uint8_t(l);
        }
        if (letter.empty()) {
            // Searches up from V and stops at Z, so with V and W taken the new drive gets X.
            char l = 'V';
            while (letters.count(l) && l < 'Z') ++l;
            config.Letter = l;
        } else if (letter.size() != 1 || letter[0] < 'C' || letter[0] > 'Z') {
            return Fail("bad drive letter " + letter + " (C-Z)");
        } else {
            config.Letter = letter[0];
        }
        std::string bad;
        // Reads are parsed before writes; the same `bad` string names whichever list held the
        // unknown medium.
        if (!ParseMediaList(reads, config.Reads, bad) || !ParseMediaList(writes, config.Writes, bad))
            return Fail("unknown medium " + bad + " (see media)");
        config.TestWrite = !noTest;
        config.UnderrunProtection = !noUnderrun;
        if (auto s = CreateDrive(config); !s.Ok()) return Fail(s.Message);
        return 0;
    }

    // With no --drive, the first drive in the order Drives returned is used.
    if (drive.empty()) drive = drives.front().Name;
    Status result;
    if (insert->parsed()) {
        if (!fromShelf.empty()) {
            result = InsertFromShelf(drive, fromShelf, !replace);
        } else {
            if (mediumName.empty()) return Fail("insert: give --medium KIND or --from SHELF");
            const auto kind = MediumFromName(mediumName);
            if (!kind) return Fail("unknown medium " + mediumName + " (see media)");
            InsertOptions options;
            options.Formatted = formatted;
            options.Image = image;
            options.IfEmpty = !replace;
            result = Insert(drive, *kind, options);
        }
        // Nothing burnt is lost by a slip: say how to keep the disc that is there.
        if (!result.Ok() && result.Message.find(" holds a disc (") != std::string::npos)
            result.Message += "; keep it with 'eject --to NAME' (or 'shelve NAME'), or give --replace";
    } else if (eject->parsed()) {
        // Eject with --to shelves the disc instead, leaving the tray open and empty.
        result = toShelf.empty() ? Eject(drive) : Shelve(drive, toShelf);
    } else if (shelve->parsed()) {
        result = Shelve(drive, shelfName);
    } else if (load->parsed()) {
        result = Load(drive);
    } else if (remove->parsed()) {
        result = Remove(drive);
    } else if (exportCmd->parsed()) {
        result = ExportImage(drive, output, session, force ? ExistingFile::Replace : ExistingFile::Refuse);
        // Replaces the exact "PATH exists" message from ExportImage with one that names --force.
        if (!result.Ok() && result.Message == output + " exists")
            result.Message = "cannot export: " + output + " exists; give --force to replace it";
    } else if (run->parsed()) {
        std::string problem;
        const int code = RunProgram(drive, node, program, problem);
        // The comma operator prints the problem and then returns RunProgram's own code (125 when
        // the program could not start), not Fail's 1.
        if (!problem.empty()) return Fail(problem), code;
        return code;
    } else if (state->parsed()) {
        const DiscState s = State(drive);
        // A drive that does not exist is an error; any other problem is printed along with the
        // state.
        if (s.Problem.rfind("no drive named", 0) == 0) return Fail(s.Problem);
        PrintState(drive, s);
        // Exit status 0 when there is no problem or the drive is only in use by another process,
        // else 1.
        return s.Problem.empty() || s.Problem == "in use by another process" ? 0 : 1;
    }
    // Every branch that sets `result` ends here: 0 on success, 1 with the message otherwise.
    if (!result.Ok()) return Fail(result.Message);
    return 0;
}
