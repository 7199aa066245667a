/*
 * Keeps one process-wide, mutex-guarded list of drives, built on first use from drives.conf in a
 * home folder, and forwards the in-process interface calls to the drive found by name. Any lookup
 * calls LoadLocked, which parses the file, or uses one default drive when there is no file, and
 * records a parse error instead of drives. SetHome and Release drop the drives and clear the
 * loaded flag, so the next lookup reads the file again. ParseConfig and FormatConfig convert
 * between text and DriveConfig values. CreateDrive formats, re-parses as a check, and renames a
 * temporary file into place. Shelf discs live in named folders under home/shelf.
 */
#include "vdrive/Registry.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kav::vdrive {

namespace {

constexpr const char* kConfigName = "drives.conf";

// Shared state for every entry point; each member ending in Locked expects the caller to hold
// Mutex.
class Registry {
public:
    std::mutex Mutex;
    // Set by SetHome; when non-empty it takes precedence over every environment variable.
    std::string HomeOverride;
    // Set before reading, so a config that fails to parse is not read again on each lookup; only
    // Release or SetHome clears it.
    bool Loaded = false;
    std::string Error;
    // Shared pointers let a caller keep using a drive it already holds after Release empties this
    // list.
    std::vector<std::shared_ptr<Drive>> Drives;

    // Precedence is the override, then KAVRELLO_VDRIVE_HOME, then XDG_DATA_HOME plus
    // /kavrello/vdrive, then HOME plus /.local/share/kavrello/vdrive; empty variables count as
    // unset. With only HOME=/home/u set, this gives /home/u/.local/share/kavrello/vdrive.
    std::string HomeLocked() const
    {
        if (!HomeOverride.empty()) return HomeOverride;
        if (const char* h = std::getenv("KAVRELLO_VDRIVE_HOME"); h && *h) return h;
        if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/kavrello/vdrive";
        const char* home = std::getenv("HOME");
        return std::string(home && *home ? home : ".") + "/.local/share/kavrello/vdrive";
    }

    // Reads drives.conf; with none there is one default drive that reads and writes every medium.
    Status ReadConfig(std::vector<DriveConfig>& configs) const
    {
        const std::string path = HomeLocked() + "/" + kConfigName;
        std::ifstream in(path);
        // Any failure to open the file, not only its absence, takes the default-drive path.
        if (!in) {
            configs = {DriveConfig{}};
            return {};
        }
        std::ostringstream text;
        text << in.rdbuf();
        // The parser's "line N: ..." message is prefixed with the file path.
        if (auto s = ParseConfig(text.str(), configs); !s.Ok()) return Status::Error(path + ": " + s.Message);
        return {};
    }

    void LoadLocked()
    {
        if (Loaded) return;
        Loaded = true;
        std::vector<DriveConfig> configs;
        const auto s = ReadConfig(configs);
        // On failure no drive is created, so every lookup returns null and Drives() reports this
        // message until the next reload.
        Error = s.Message;
        if (!s.Ok()) return;
        for (auto& c : configs) {
            // Each drive keeps its data in a folder named after the drive, under home.
            const std::string folder = HomeLocked() + "/" + c.Name;
            Drives.push_back(std::make_shared<Drive>(std::move(c), folder));
        }
    }

    // Each drive is released before the list is dropped. Clearing Loaded and Error makes the next
    // lookup reread the config.
    void ReleaseLocked()
    {
        for (auto& d : Drives) d->Release();
        Drives.clear();
        Loaded = false;
        Error.clear();
    }
};

// A function-local static is constructed once, on first call, with thread-safe initialization.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// Accepts only these exact, case-sensitive words. On any other word it returns false and leaves
// out unchanged; the comma operator assigns out and then yields true.
bool YesNo(const std::string& v, bool& out)
{
    if (v == "yes" || v == "true" || v == "1") return out = true, true;
    if (v == "no" || v == "false" || v == "0") return out = false, true;
    return false;
}

// Strips spaces, tabs and carriage returns, so files with CRLF endings parse. For example, "  ab
// \r" becomes "ab", and an all-blank string becomes "".
std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// "all" becomes an empty list, the same form MediaText turns back into "all". Otherwise each
// comma-separated, trimmed item must name a medium. An empty value reads no item, so it fails.
bool ParseMedia(const std::string& v, std::vector<MediumKind>& out)
{
    out.clear();
    if (v == "all") return true;
    std::istringstream in(v);
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto kind = MediumFromName(Trim(item));
        if (!kind) return false;
        out.push_back(*kind);
    }
    return !out.empty();
}

std::string MediaText(const std::vector<MediumKind>& media)
{
    // An empty list is written as "all", and names are joined with ", " so ParseMedia reads them
    // back.
    if (media.empty()) return "all";
    std::string s;
    for (const auto k : media) s += (s.empty() ? "" : ", ") + std::string(MediumName(k));
    return s;
}

}  // namespace

// Accepts 1 to 64 ASCII letters, digits, '-' or '_'. Such a name has no '/' or '.', so it cannot
// leave the folder it is joined to; shelf names use the same rule.
bool ValidDriveName(const std::string& name)
{
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Each "[drive NAME]" starts a DriveConfig, and later KEY = VALUE lines set fields of the newest
// one. The first bad line returns its number, leaving drives holding only the sections read so
// far.
Status ParseConfig(const std::string& text, std::vector<DriveConfig>& drives)
{
    drives.clear();
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    const auto fail = [&](const std::string& why) {
        return Status::Error("line " + std::to_string(lineNo) + ": " + why);
    };
    while (std::getline(in, line)) {
        ++lineNo;
        line = Trim(line);
        // '#' only starts a comment at the beginning of a trimmed line, so a value may contain
        // '#'.
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            // For "[drive burner]" (14 chars), substr(7, 6) drops the 7-char "[drive " and the
            // closing ']' to give "burner". "[drive ]" gives an empty name and is refused below.
            if (line.back() != ']' || line.rfind("[drive ", 0) != 0) return fail("expected [drive NAME]");
            DriveConfig c;
            c.Name = Trim(line.substr(7, line.size() - 8));
            if (!ValidDriveName(c.Name)) return fail("drive names use letters, digits, '-' and '_'");
            // A new section starts from DriveConfig's defaults; keys it does not set keep them.
            drives.push_back(c);
            continue;
        }
        if (drives.empty()) return fail("setting outside a [drive NAME] section");
        // Splitting at the first '=' lets a value contain '='.
        const auto eq = line.find('=');
        if (eq == std::string::npos) return fail("expected KEY = VALUE");
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        DriveConfig& c = drives.back();
        bool ok = true;
        // The comma operator checks the length and still stores the value; a too-long value is
        // then refused by the ok check below. These limits are the same ones CreateDrive checks.
        if (key == "vendor") ok = value.size() <= 8, c.Vendor = value;
        else if (key == "product") ok = value.size() <= 16, c.Product = value;
        else if (key == "revision") ok = value.size() <= 4, c.Revision = value;
        else if (key == "address") {
            unsigned ha = 0, target = 0, lun = 0;
            char a = 0, b = 0, extra = 0;
            std::istringstream v(value);
            // Expects HA:TARGET:LUN, such as "1:2:0". Stream extraction also tolerates spaces
            // around the numbers. Any trailing text makes the extra read succeed and the value
            // fail.
            ok = (v >> ha >> a >> target >> b >> lun) && a == ':' && b == ':' && !(v >> extra) && ha < 8 &&
                 target < 8 && lun < 7;
            // The fields are stored even when ok is false; the error return below discards them.
            c.HaId = std::uint8_t(ha);
            c.Target = std::uint8_t(target);
            c.Lun = std::uint8_t(lun);
        } else if (key == "letter") {
            // Only one uppercase letter from C to Z is accepted.
            ok = value.size() == 1 && value[0] >= 'C' && value[0] <= 'Z';
            if (ok) c.Letter = value[0];
        } else if (key == "reads") ok = ParseMedia(value, c.Reads);
        else if (key == "writes") ok = ParseMedia(value, c.Writes);
        else if (key == "test-write") ok = YesNo(value, c.TestWrite);
        else if (key == "underrun-protection") ok = YesNo(value, c.UnderrunProtection);
        else if (key == "buffer-kib") {
            char* end = nullptr;
            const unsigned long v = std::strtoul(value.c_str(), &end, 10);
            // Requires a non-empty decimal with nothing after it, between 64 and 65535.
            ok = !value.empty() && *end == 0 && v >= 64 && v <= 65535;
            c.BufferKiB = std::uint32_t(v);
        } else if (key == "write-speed-limit" || key == "read-speed-limit") {
            char* end = nullptr;
            const unsigned long v = std::strtoul(value.c_str(), &end, 10);
            // 0 is allowed. FormatConfig omits a zero limit, so 0 and an absent key read back the
            // same.
            ok = !value.empty() && *end == 0 && v <= 65535;
            (key[0] == 'w' ? c.WriteSpeedLimit : c.ReadSpeedLimit) = std::uint32_t(v);
        } else return fail("unknown setting \"" + key + "\"");
        if (!ok) return fail("bad value for \"" + key + "\"");
    }
    // Pairwise check over all sections. The earlier drive of a clashing pair is named first.
    for (std::size_t i = 0; i < drives.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            if (drives[i].Name == drives[j].Name) return Status::Error("drive " + drives[i].Name + " is defined twice");
            if (drives[i].HaId == drives[j].HaId && drives[i].Target == drives[j].Target &&
                drives[i].Lun == drives[j].Lun)
                return Status::Error("drives " + drives[j].Name + " and " + drives[i].Name + " share an address");
        }
    // A file with no sections, such as one holding only comments, yields the single default drive,
    // as a missing file does.
    if (drives.empty()) drives.push_back(DriveConfig{});
    return {};
}

// Writes every key for each drive, except the speed limits, which appear only when nonzero, in the
// syntax ParseConfig reads.
std::string FormatConfig(const std::vector<DriveConfig>& drives)
{
    std::ostringstream o;
    o << "# Kavrello virtual drives (kavrello-vdrive create adds one)\n";
    for (const auto& c : drives) {
        o << "\n[drive " << c.Name << "]\n";
        o << "vendor = " << c.Vendor << "\nproduct = " << c.Product << "\nrevision = " << c.Revision << '\n';
        // The casts print the 8-bit fields as numbers rather than characters.
        o << "address = " << int(c.HaId) << ':' << int(c.Target) << ':' << int(c.Lun) << '\n';
        o << "letter = " << c.Letter << '\n';
        o << "reads = " << MediaText(c.Reads) << "\nwrites = " << MediaText(c.Writes) << '\n';
        o << "test-write = " << (c.TestWrite ? "yes" : "no") << '\n';
        o << "underrun-protection = " << (c.UnderrunProtection ? "yes" : "no") << '\n';
        o << "buffer-kib = " << c.BufferKiB << '\n';
        if (c.WriteSpeedLimit) o << "write-speed-limit = " << c.WriteSpeedLimit << '\n';
        if (c.ReadSpeedLimit) o << "read-speed-limit = " << c.ReadSpeedLimit << '\n';
    }
    return o.str();
}

// One more than the highest adapter number: drives on adapters 0 and 3 give 4. With no drives, for
// example after a load error, it gives 0.
int AdapterCount()
{
    auto& r = TheRegistry();
    std::lock_guard lock(r.Mutex);
    r.LoadLocked();
    int count = 0;
    for (const auto& d : r.Drives) count = std::max(count, d->Config().HaId + 1);
    return count;
}

// targetExists is reset first and becomes true for any drive on the same adapter and target, even
// when only its LUN differs.
std::shared_ptr<Drive> DriveAt(std::uint8_t ha, std::uint8_t target, std::uint8_t lun, bool& targetExists)
{
    auto& r = TheRegistry();
    std::lock_guard lock(r.Mutex);
    r.LoadLocked();
    targetExists = false;
    for (const auto& d : r.Drives) {
        const auto& c = d->Config();
        if (c.HaId != ha || c.Target != target) continue;
        targetExists = true;
        if (c.Lun == lun) return d;
    }
    return nullptr;
}

// Linear search; ParseConfig refuses duplicate names, so at most one drive matches.
std::shared_ptr<Drive> DriveNamed(const std::string& name)
{
    auto& r = TheRegistry();
    std::lock_guard lock(r.Mutex);
    r.LoadLocked();
    for (const auto& d : r.Drives)
        if (d->Config().Name == name) return d;
    return nullptr;
}

// The current drives are released before the home changes, so the next lookup loads from the new
// folder.
void SetHome(const std::string& path)
{
    auto& r = TheRegistry();
    std::lock_guard lock(r.Mutex);
    r.ReleaseLocked();
    r.HomeOverride = path;
}

// Reports the folder without loading any drive.
std::string Home()
{
    auto& r = TheRegistry();
    std::lock_guard lock(r.Mutex);
    return r.HomeLocked();
}

void Release()
{
    auto& r = TheRegistry();
    std::lock_guard lock(r.Mutex);
    r.ReleaseLocked();
}

std::vector<DriveConfig> Drives(std::string* error)
{
    auto& r = TheRegistry();
    std::lock_guard lock(r.Mutex);
    r.LoadLocked();
    // The error pointer may be null; an empty string means the load succeeded.
    if (error) *error = r.Error;
    std::vector<DriveConfig> out;
    for (const auto& d : r.Drives) out.push_back(d->Config());
    return out;
}

Status CreateDrive(const DriveConfig& config)
{
    auto& r = TheRegistry();
    std::lock_guard lock(r.Mutex);
    if (!ValidDriveName(config.Name)) return Status::Error("drive names use letters, digits, '-' and '_'");
    if (config.Vendor.size() > 8 || config.Product.size() > 16 || config.Revision.size() > 4)
        return Status::Error("vendor, product and revision are at most 8, 16 and 4 characters");
    std::vector<DriveConfig> configs;
    // With no config file this yields the default drive, which is then written alongside the new
    // one.
    if (auto s = r.ReadConfig(configs); !s.Ok()) return s;
    configs.push_back(config);
    // Round trip through the parser: it refuses duplicate names and addresses.
    std::vector<DriveConfig> check;
    const std::string text = FormatConfig(configs);
    if (auto s = ParseConfig(text, check); !s.Ok()) return s;
    const std::string home = r.HomeLocked();
    // The home folder must exist before the temporary file can be written into it.
    if (auto s = MakeFolders(home); !s.Ok()) return s;
    const std::string path = home + "/" + kConfigName;
    {
        // Writing to path.new and renaming it over the real file means a reader sees either the
        // old file or the whole new one.
        std::ofstream out(path + ".new", std::ios::trunc);
        out << text;
        if (!out.flush()) return Status::Error("cannot write " + path);
    }
    if (std::rename((path + ".new").c_str(), path.c_str()) != 0) return Status::Error("cannot write " + path);
    // When drives are already loaded without error, the new drive joins the live list. Otherwise
    // the next load picks it up from the file, or, after a failed load, a reload is needed.
    if (r.Loaded && r.Error.empty())
        r.Drives.push_back(std::make_shared<Drive>(config, home + "/" + config.Name));
    return {};
}

// In-process interface: each call finds the drive by name.
namespace {
Status NoDrive(const std::string& name) { return Status::Error("no drive named " + name); }
}  // namespace

Status Insert(const std::string& drive, MediumKind kind, const InsertOptions& options)
{
    auto d = DriveNamed(drive);
    return d ? d->Insert(kind, options) : NoDrive(drive);
}
namespace {
// Each shelved disc is a folder home/shelf/NAME.
std::string ShelfPlace(const std::string& name) { return Home() + "/shelf/" + name; }
Status CheckShelfName(const std::string& name)
{
    if (!ValidDriveName(name)) return Status::Error("shelf names use letters, digits, '-' and '_'");
    return {};
}
}  // namespace

// Checks the name, finds the drive, ensures the shelf folder exists, then has the drive move its
// disc to the shelf place.
Status Shelve(const std::string& drive, const std::string& name)
{
    if (auto s = CheckShelfName(name); !s.Ok()) return s;
    auto d = DriveNamed(drive);
    if (!d) return NoDrive(drive);
    if (auto s = MakeFolders(Home() + "/shelf"); !s.Ok()) return s;
    auto s = d->Shelve(ShelfPlace(name));
    // A taken place is reported in shelf terms; any other failure passes through unchanged.
    if (!s.Ok() && s.Message.find("already holds a disc") != std::string::npos)
        return Status::Error("the shelf already has a disc named " + name);
    return s;
}

Status InsertFromShelf(const std::string& drive, const std::string& name, bool ifEmpty)
{
    if (auto s = CheckShelfName(name); !s.Ok()) return s;
    auto d = DriveNamed(drive);
    if (!d) return NoDrive(drive);
    // Checking first gives a clearer message than the drive's own failure would.
    if (!std::filesystem::exists(ShelfPlace(name))) return Status::Error("the shelf has no disc named " + name);
    return d->InsertFrom(ShelfPlace(name), ifEmpty);
}

std::vector<ShelfDisc> Shelf()
{
    std::vector<ShelfDisc> out;
    std::error_code ec;
    // With error_code, a missing shelf folder yields an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(Home() + "/shelf", ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || !ValidDriveName(name)) continue;  // places being filled or emptied
        DiscStore store(entry.path().string());
        Disc disc;
        bool tray = false;
        std::string problem;
        ShelfDisc s;
        s.Name = name;
        // A folder whose disc cannot be loaded is still listed, described by the load problem or a
        // generic note.
        if (store.Load(disc, tray, problem)) s.Description = DescribeDisc(disc, entry.path().string());
        else s.Description = problem.empty() ? "no disc description" : problem;
        out.push_back(std::move(s));
    }
    // Results are returned sorted by name, whatever order the directory yields.
    std::sort(out.begin(), out.end(), [](const ShelfDisc& a, const ShelfDisc& b) { return a.Name < b.Name; });
    return out;
}

std::string DescribeDisc(const std::string& drive)
{
    auto d = DriveNamed(drive);
    return d ? d->Describe() : "no drive named " + drive;
}

Status Eject(const std::string& drive)
{
    auto d = DriveNamed(drive);
    return d ? d->Eject() : NoDrive(drive);
}
Status Load(const std::string& drive)
{
    auto d = DriveNamed(drive);
    return d ? d->Load() : NoDrive(drive);
}
Status Remove(const std::string& drive)
{
    auto d = DriveNamed(drive);
    return d ? d->Remove() : NoDrive(drive);
}
// An unknown drive gives a default DiscState carrying the message in Problem, not a Status.
DiscState State(const std::string& drive)
{
    auto d = DriveNamed(drive);
    if (!d) {
        DiscState s;
        s.Problem = "no drive named " + drive;
        return s;
    }
    return d->State();
}
Status ExportImage(const std::string& drive, const std::string& path, int session, ExistingFile existing)
{
    auto d = DriveNamed(drive);
    return d ? d->Export(path, session, existing) : NoDrive(drive);
}
Status SetFaults(const std::string& drive, const Faults& faults)
{
    auto d = DriveNamed(drive);
    if (!d) return NoDrive(drive);
    d->SetFaults(faults);
    return {};
}
Status SetBusyMilliseconds(const std::string& drive, unsigned milliseconds)
{
    auto d = DriveNamed(drive);
    if (!d) return NoDrive(drive);
    d->SetBusyMilliseconds(milliseconds);
    return {};
}
Status SetSimulatedSpeed(const std::string& drive, bool on)
{
    auto d = DriveNamed(drive);
    if (!d) return NoDrive(drive);
    d->SetSimulatedSpeed(on);
    return {};
}
// An unknown drive yields an empty log, the same as a drive with no entries.
std::vector<LogEntry> CommandLog(const std::string& drive)
{
    auto d = DriveNamed(drive);
    return d ? d->Log() : std::vector<LogEntry>{};
}
Status ClearCommandLog(const std::string& drive)
{
    auto d = DriveNamed(drive);
    if (!d) return NoDrive(drive);
    d->ClearLog();
    return {};
}

}  // namespace kav::vdrive
