/*
 * Keeps one disc in a folder: the text of Disc::Serialize in disc.meta, the blocks in disc.data at
 * lba × kBlockSize, and small files through which processes coordinate. An exclusive flock on the
 * lock file lets one process own the folder, and a second lock file marks a handover in progress.
 * A request/answer pair of files carries a nonce-stamped message between processes. OpenData opens
 * the data file lazily, and Read, Write, Flush, Discard, DiscardRange and Export share that
 * handle; Unlock, RemoveAll, MoveOut and MoveIn close it. Import and Export copy between image
 * files and the data file, leaving all-zero runs as holes.
 */
#include "vdrive/DiscStore.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kav::vdrive {

namespace {

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::string SystemError(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// A zero first byte, and every byte equal to the one before it (the library's compare is far
// quicker than a loop over the bytes).
bool AllZero(std::span<const std::uint8_t> b)
{
    // Example: for {0,0,0}, memcmp compares bytes 0–1 with bytes 1–2, and they match only when
    // every byte equals its neighbour. An empty span counts as all zero.
    return b.empty() || (b[0] == 0 && std::memcmp(b.data(), b.data() + 1, b.size() - 1) == 0);
}

// Import calls this only after S_ISREG has failed, so the last answer covers every remaining file
// type.
std::string KindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

// Compares device and inode rather than names, so a hard link to one of the store's files is
// caught under any path. A file that is missing from the folder never matches.
bool DiscStore::IsOwnFile(std::uint64_t device, std::uint64_t inode) const
{
    for (const char* name : {"/disc.data", "/disc.meta", "/lock"}) {
        struct stat own {};
        if (::stat((folder_ + name).c_str(), &own) == 0 && own.st_dev == device && own.st_ino == inode) return true;
    }
    return false;
}

// create_directories reports no error when the folder already exists, so this succeeds on every
// call after the first.
Status MakeFolders(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return Status::Error("cannot create folder " + path + ": " + ec.message());
    return {};
}

DiscStore::DiscStore(std::string folder) : folder_(std::move(folder)) {}

DiscStore::~DiscStore() { Unlock(); }

// Returns true at once when the lock is already held. lockProblem_ is set beforehand, so a plain
// EWOULDBLOCK leaves "in use by another process" as the reason. The lock lasts as long as lockFd_
// stays open.
bool DiscStore::TryLock()
{
    if (lockFd_) return true;
    lockProblem_ = "in use by another process";
    if (auto s = MakeFolders(folder_); !s.Ok()) {
        lockProblem_ = s.Message;
        return false;
    }
    const std::string path = folder_ + "/lock";
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        lockProblem_ = SystemError("cannot open", path);
        return false;
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) lockProblem_ = SystemError("cannot lock", path);
        return false;
    }
    lockFd_ = std::move(fd);
    return true;
}

// Returns an empty handle if the file cannot be opened or another process holds it. The caller
// keeps the handover marked for as long as it keeps the returned handle.
UniqueFd DiscStore::BeginHandover()
{
    const std::string path = folder_ + "/handover";
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return {};
    return fd;
}

bool DiscStore::HandoverInProgress() const
{
    const UniqueFd fd(::open((folder_ + "/handover").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    if (::flock(fd.Get(), LOCK_SH | LOCK_NB) == 0) return false;  // closing the handle unlocks
    // Only a refusal because of an exclusive holder counts as a handover. Any other flock error
    // reports none.
    return errno == EWOULDBLOCK;
}

namespace {

// Small files written whole under a temporary name and renamed, so a reader sees all or nothing.
bool WriteWhole(const std::string& path, const std::string& text)
{
    // Unlike Save, this does not fsync before the rename. A failed write or close removes the
    // temporary file.
    const std::string temp = path + ".new";
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return false;
    const bool ok = ::write(fd.Get(), text.data(), text.size()) == ssize_t(text.size());
    if (!fd.Close() || !ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> ReadSmall(const std::string& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // A single read of at most 512 bytes, so longer text is cut off. A missing file gives nullopt.
    char buf[512];
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) return std::nullopt;
    return std::string(buf, std::size_t(n));
}

}  // namespace

void DiscStore::PostRequest(const std::string& nonce) { WriteWhole(folder_ + "/request", nonce); }

std::optional<std::string> DiscStore::PendingRequest() const { return ReadSmall(folder_ + "/request"); }

void DiscStore::Answer(const std::string& nonce, const std::string& text)
{
    WriteWhole(folder_ + "/answer", nonce + " " + text);
}

std::optional<std::string> DiscStore::AnswerTo(const std::string& nonce) const
{
    auto text = ReadSmall(folder_ + "/answer");
    // The answer must start with the nonce and a space. Example: after request "42", the file "42
    // ok" yields "ok", while "41 ok" from an older request yields nullopt.
    if (!text || text->rfind(nonce + " ", 0) != 0) return std::nullopt;
    return text->substr(nonce.size() + 1);
}

// Errors from unlink are ignored, so clearing when neither file exists is harmless.
void DiscStore::ClearRequest()
{
    ::unlink((folder_ + "/request").c_str());
    ::unlink((folder_ + "/answer").c_str());
}

void DiscStore::Unlock()
{
    // The data handle is closed before the lock, so no handle to the disc stays open once another
    // process can take the folder.
    dataFd_.Reset();
    lockFd_.Reset();  // closing releases the flock
}

// Returns false with an empty problem when there is no metadata file, and with a message when it
// cannot be parsed. In both cases `disc` is left untouched.
bool DiscStore::Load(Disc& disc, bool& trayOpen, std::string& problem)
{
    problem.clear();
    const std::string path = folder_ + "/disc.meta";
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    auto parsed = Disc::Parse(text.str(), trayOpen, error);
    if (!parsed) {
        problem = "disc file " + path + " is " + error;
        return false;
    }
    disc = std::move(*parsed);
    return true;
}

// Follows the same temp-then-rename pattern as WriteWhole, but fsyncs first and also counts a
// failed close. After a crash, disc.meta is therefore either the old text or the new text in full.
Status DiscStore::Save(const Disc& disc, bool trayOpen)
{
    if (auto s = MakeFolders(folder_); !s.Ok()) return s;
    const std::string path = folder_ + "/disc.meta";
    const std::string temp = path + ".new";
    const std::string text = disc.Serialize(trayOpen);
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return Status::Error(SystemError("cannot create", temp));
    bool ok = ::write(fd.Get(), text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd.Get()) == 0;
    ok = fd.Close() && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return Status::Error(SystemError("cannot write", path));
    }
    return {};
}

// Creates an empty data file when none exists. The handle stays open until one of the methods that
// reset it runs.
Status DiscStore::OpenData()
{
    if (dataFd_) return {};
    if (auto s = MakeFolders(folder_); !s.Ok()) return s;
    const std::string path = folder_ + "/disc.data";
    dataFd_.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!dataFd_) return Status::Error(SystemError("cannot open", path));
    return {};
}

Status DiscStore::Read(std::uint32_t lba, std::span<std::uint8_t> out)
{
    if (auto s = OpenData(); !s.Ok()) return s;
    std::size_t done = 0;
    // The product is formed in off_t because a 32-bit LBA times the block size can exceed 32 bits.
    const off_t base = off_t(lba) * kBlockSize;
    while (done < out.size()) {
        const ssize_t n = ::pread(dataFd_.Get(), out.data() + done, out.size() - done, base + off_t(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::Error(SystemError("cannot read", folder_ + "/disc.data"));
        }
        if (n == 0) break;  // past the end of the file: never written
        done += std::size_t(n);
    }
    // Whatever the file could not supply is zeroed, so blocks beyond a short data file read as
    // blank.
    std::memset(out.data() + done, 0, out.size() - done);
    return {};
}

Status DiscStore::Write(std::uint32_t lba, std::span<const std::uint8_t> data)
{
    if (auto s = OpenData(); !s.Ok()) return s;
    std::size_t done = 0;
    const off_t base = off_t(lba) * kBlockSize;
    // Zeros stay (or become) a hole: they read back as zeros, a disc holding a large sparse file
    // takes little room on the host, and overwriting a whole disc with zeros (a full erase)
    // costs no writes. Where the file system cannot punch holes the zeros are written.
    struct stat st {};
    // Nothing needs doing past the end of the file, since those blocks already read as zeros. If
    // fstat fails or hole punching is refused, control falls through to writing the zeros.
    if (AllZero(data) && ::fstat(dataFd_.Get(), &st) == 0) {
        if (base >= st.st_size) return {};
        const off_t nextData = ::lseek(dataFd_.Get(), base, SEEK_DATA);
        // ENXIO means there is no data at or after base. Example: zeros for bytes 0–4095 when the
        // next data starts at byte 8192 leave the file unchanged.
        if ((nextData < 0 && errno == ENXIO) || nextData >= base + off_t(data.size())) return {};  // a hole already
        if (::fallocate(dataFd_.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, base, off_t(data.size())) == 0)
            return {};
    }
    // Loops over short writes and retries after EINTR until every byte is written.
    while (done < data.size()) {
        const ssize_t n = ::pwrite(dataFd_.Get(), data.data() + done, data.size() - done, base + off_t(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::Error(SystemError("cannot write", folder_ + "/disc.data"));
        }
        done += std::size_t(n);
    }
    return {};
}

Status DiscStore::Flush()
{
    if (!dataFd_) return {};
    // Syncs only the block data. The metadata reaches the disk through Save.
    if (::fdatasync(dataFd_.Get()) != 0) return Status::Error(SystemError("cannot flush", folder_ + "/disc.data"));
    return {};
}

Status DiscStore::Discard()
{
    if (auto s = OpenData(); !s.Ok()) return s;
    // After truncation to zero length, every block reads back as zeros through Read.
    if (::ftruncate(dataFd_.Get(), 0) != 0) return Status::Error(SystemError("cannot truncate", folder_ + "/disc.data"));
    return {};
}

// If the range reaches the end of the file, the file is cut at `from`, and the cut blocks read as
// zeros because reads past the end return zeros. Example: for a 10-block file, discarding blocks 8
// to 20 truncates it to 8 blocks. A range inside the file is overwritten with zeros in 64 KiB
// pieces.
Status DiscStore::DiscardRange(std::uint32_t lba, std::uint32_t count)
{
    if (auto s = OpenData(); !s.Ok()) return s;
    struct stat st {};
    if (::fstat(dataFd_.Get(), &st) != 0) return Status::Error(SystemError("cannot inspect", folder_ + "/disc.data"));
    const off_t from = off_t(lba) * kBlockSize;
    const off_t to = off_t(lba + count) * kBlockSize;
    if (from >= st.st_size) return {};
    if (to >= st.st_size) {
        if (::ftruncate(dataFd_.Get(), from) != 0) return Status::Error(SystemError("cannot truncate", folder_));
        return {};
    }
    std::vector<std::uint8_t> zeros(64 * 1024, 0);
    for (off_t pos = from; pos < to; pos += off_t(zeros.size())) {
        const auto n = std::size_t(std::min<off_t>(off_t(zeros.size()), to - pos));
        if (::pwrite(dataFd_.Get(), zeros.data(), n, pos) != ssize_t(n))
            return Status::Error(SystemError("cannot write", folder_ + "/disc.data"));
    }
    return {};
}

Status DiscStore::RemoveAll()
{
    dataFd_.Reset();
    ::unlink((folder_ + "/disc.data").c_str());
    if (::unlink((folder_ + "/disc.meta").c_str()) != 0 && errno != ENOENT)
        return Status::Error(SystemError("cannot delete", folder_ + "/disc.meta"));
    return {};
}

Status DiscStore::MoveOut(const std::string& target)
{
    dataFd_.Reset();
    const std::string meta = folder_ + "/disc.meta", data = folder_ + "/disc.data";
    // The files are gathered in a folder of their own, which then takes its name in one step:
    // a place already taken on the shelf is never overwritten.
    const std::string staging = target + ".moving-" + std::to_string(::getpid());
    // The process ID in the staging name keeps concurrent processes from sharing one staging
    // folder.
    if (::mkdir(staging.c_str(), 0755) != 0) return Status::Error(SystemError("cannot create", staging));
    // Moves back whichever files had already moved and removes the staging folder, so a failed
    // move leaves the disc in this drive.
    const auto undo = [&](const std::string& why) {
        ::rename((staging + "/disc.data").c_str(), data.c_str());
        ::rename((staging + "/disc.meta").c_str(), meta.c_str());
        ::rmdir(staging.c_str());
        return Status::Error(why);
    };
    if (::rename(meta.c_str(), (staging + "/disc.meta").c_str()) != 0) return undo(SystemError("cannot move", meta));
    // The data file may be absent, as on a disc that was never written. Only the metadata is
    // required.
    if (::rename(data.c_str(), (staging + "/disc.data").c_str()) != 0 && errno != ENOENT)
        return undo(SystemError("cannot move", data));
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        // EEXIST and ENOTEMPTY are reported when the target is a non-empty folder, which is how an
        // occupied place on the shelf shows.
        const bool taken = errno == EEXIST || errno == ENOTEMPTY;
        return undo(taken ? target + " already holds a disc" : SystemError("cannot create", target));
    }
    return {};
}

Status DiscStore::MoveIn(const std::string& source)
{
    dataFd_.Reset();
    // Claiming the place by renaming it is atomic: of two processes only one gets the disc.
    const std::string staging = folder_ + "/incoming";
    // The whole source folder becomes folder_/incoming. Its files are then moved into place.
    if (::rename(source.c_str(), staging.c_str()) != 0) {
        if (errno == ENOENT) return Status::Error("no disc " + source);
        return Status::Error(SystemError("cannot take", source));
    }
    const std::string meta = folder_ + "/disc.meta", data = folder_ + "/disc.data";
    ::unlink(data.c_str());
    if (::rename((staging + "/disc.data").c_str(), data.c_str()) != 0 && errno != ENOENT)
        return Status::Error(SystemError("cannot move", staging + "/disc.data"));
    if (::rename((staging + "/disc.meta").c_str(), meta.c_str()) != 0)
        return Status::Error(SystemError("cannot move", staging + "/disc.meta"));
    ::rmdir(staging.c_str());
    return {};
}

std::string VolumeLabel(const std::string& folder, std::uint32_t lba)
{
    // Opens its own handle on the folder's data file, so it needs neither a DiscStore nor its
    // lock.
    const UniqueFd fd(::open((folder + "/disc.data").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    std::array<char, kBlockSize> block{};
    // An empty label means there is no data file, the block is short, or the block is not a
    // primary volume descriptor.
    if (::pread(fd.Get(), block.data(), block.size(), off_t(lba) * kBlockSize) != ssize_t(block.size())) return {};
    // ECMA-119 8.4: type 1, "CD001", version 1; the volume identifier is bytes 40-71.
    if (block[0] != 1 || std::string_view(&block[1], 5) != "CD001") return {};
    std::string label(&block[40], 32);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
    for (auto& ch : label)
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) ch = '?';
    return label;
}

// The file is checked for being regular and for not being one of the store's own files before
// Discard truncates the data file. Otherwise importing the drive's own disc would erase it.
// dataFd_ is open because Discard opens it.
Status DiscStore::Import(const std::string& path, std::uint32_t& blocks)
{
    // O_NONBLOCK: the open of a FIFO without a writer returns at once, to be refused below.
    const UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!in) return Status::Error(SystemError("cannot open", path));
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0) return Status::Error(SystemError("cannot open", path));
    if (!S_ISREG(st.st_mode))
        return Status::Error("image " + path + " is " + KindOf(st.st_mode) + ", not an image file");
    if (IsOwnFile(st.st_dev, st.st_ino)) return Status::Error("image " + path + " is this drive's own disc");
    if (auto s = Discard(); !s.Ok()) return s;
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t total = 0;
    Status result;
    for (;;) {
        const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            result = Status::Error(SystemError("cannot read", path));
            break;
        }
        if (n == 0) break;
        // Stops once the image would exceed 0xFFFFFFFF blocks, which is the most a 32-bit LBA can
        // address.
        if (total + std::uint64_t(n) > std::uint64_t(0xFFFFFFFFu) * kBlockSize) {
            result = Status::Error("image " + path + " is too large for a disc");
            break;
        }
        const std::span<const std::uint8_t> chunk(buffer.data(), std::size_t(n));
        // All-zero chunks are skipped and stay holes in the freshly truncated file. Trailing zeros
        // therefore leave the data file shorter than `blocks`, and those blocks still read as
        // zeros.
        if (!AllZero(chunk) && ::pwrite(dataFd_.Get(), chunk.data(), chunk.size(), off_t(total)) != n) {
            result = Status::Error(SystemError("cannot write", folder_ + "/disc.data"));
            break;
        }
        total += std::uint64_t(n);
    }
    // Rounds up, so a partial last block counts as a whole block. It is set even after an error,
    // counting the bytes copied so far.
    blocks = std::uint32_t((total + kBlockSize - 1) / kBlockSize);
    return result;
}

Status DiscStore::Export(const std::string& path, std::uint32_t from, std::uint32_t to, ExistingFile existing)
{
    if (auto s = OpenData(); !s.Ok()) return s;
    // Said before "exists": writing onto the disc's own files would erase the disc.
    struct stat st {};
    // Checked by name before the open, and again on the opened handle below, because the name
    // could resolve to a different file by the time it is opened.
    if (::stat(path.c_str(), &st) == 0 && IsOwnFile(st.st_dev, st.st_ino))
        return Status::Error("cannot export onto " + path + ": it is this drive's own disc");
    // Opened without truncation, so that what the name leads to is checked again on the open
    // file before anything is cut.
    const int exclusive = existing == ExistingFile::Refuse ? O_EXCL : 0;
    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | exclusive, 0644));
    if (!out && errno == EEXIST) return Status::Error(path + " exists");
    if (!out) return Status::Error(SystemError("cannot create", path));
    if (::fstat(out.Get(), &st) != 0) return Status::Error(SystemError("cannot create", path));
    if (IsOwnFile(st.st_dev, st.st_ino)) return Status::Error("cannot export onto " + path + ": it is this drive's own disc");
    // Only regular files with content are cut. Other outputs, such as devices, are written as they
    // are.
    if (S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(out.Get(), 0) != 0)
        return Status::Error(SystemError("cannot write", path));
    std::vector<std::uint8_t> buffer(64 * 1024);
    Status result;
    for (std::uint32_t lba = from; lba < to && result.Ok();) {
        // Holes of the disc file read as zeros and stay holes of the image: go to the next data.
        const off_t at = ::lseek(dataFd_.Get(), off_t(lba) * kBlockSize, SEEK_DATA);
        // There is no data from here to the end of the disc file. The ftruncate below still gives
        // the image its full length, with a trailing hole.
        if (at < 0 && errno == ENXIO) break;
        // Jumps to the block holding the next data, capped at `to`. Example: at lba 10, with data
        // next found in block 50, lba becomes 50. Any other lseek failure falls through to reading
        // normally.
        if (at >= 0 && at / kBlockSize > off_t(lba)) {
            lba = std::uint32_t(std::min<off_t>(to, at / kBlockSize));
            continue;
        }
        const std::uint32_t count = std::min<std::uint32_t>(to - lba, std::uint32_t(buffer.size() / kBlockSize));
        const std::span<std::uint8_t> chunk(buffer.data(), std::size_t(count) * kBlockSize);
        result = Read(lba, chunk);
        // Offsets are taken relative to `from`. All-zero chunks are not written and stay holes in
        // the image.
        if (result.Ok() && !AllZero(chunk) &&
            ::pwrite(out.Get(), chunk.data(), chunk.size(), off_t(lba - from) * kBlockSize) != ssize_t(chunk.size()))
            result = Status::Error(SystemError("cannot write", path));
        lba += count;
    }
    // Sets the image to exactly (to − from) blocks, whatever was skipped along the way.
    if (result.Ok() && ::ftruncate(out.Get(), off_t(to - from) * kBlockSize) != 0)
        result = Status::Error(SystemError("cannot write", path));
    // A failed close is reported only when nothing failed earlier, so the first error is the one
    // returned.
    if (!out.Close() && result.Ok()) result = Status::Error(SystemError("cannot write", path));
    return result;
}

}  // namespace kav::vdrive
