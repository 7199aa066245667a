/*
 * Runs a program with a preload library whose environment names a Unix socket served here, the
 * device node path and the drive's SCSI address, and executes the requests that arrive on that
 * socket against a named virtual drive. RunProgram checks its inputs, makes a private folder and
 * listening socket, forks and execs the program, then polls for connections and starts one Serve
 * thread per connection until the child exits. Serve reads a fixed-size request and any outgoing
 * data, runs the CDB and replies with status, sense and incoming data. Afterwards connections are
 * shut down, threads joined, the socket removed and the child's status mapped to an exit code.
 */
#include "vdrive/Run.h"

#include "vdrive/FileHandle.h"
#include "vdrive/Registry.h"
#include "vdrive/RunProtocol.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kav::vdrive {

namespace {

// Looked up in the folder holding this executable.
constexpr const char* kPreloadName = "libkavrello-vdrive-preload.so";
constexpr std::uint8_t kDirIn = 0x08, kDirOut = 0x10;  // request direction flags, as the log shows them

// Loops until all bytes arrive, retrying on EINTR. An error or peer close (n == 0) returns false
// and any partial data is lost.
bool ReceiveAll(int fd, void* data, std::size_t length)
{
    auto* p = static_cast<char*>(data);
    while (length) {
        const ssize_t n = ::recv(fd, p, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= std::size_t(n);
    }
    return true;
}

// MSG_NOSIGNAL makes a closed peer produce an error here instead of a SIGPIPE that would end this
// process.
bool SendAll(int fd, const void* data, std::size_t length)
{
    const auto* p = static_cast<const char*>(data);
    while (length) {
        const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= std::size_t(n);
    }
    return true;
}

// One open of the node: commands one after another until the program closes it.
void Serve(int fd, const std::shared_ptr<Drive>& drive)
{
    // Reused for every request on the connection.
    std::vector<Byte> data;
    for (;;) {
        kav_run_request request{};
        if (!ReceiveAll(fd, &request, sizeof request)) return;
        if (request.magic != KAV_RUN_MAGIC || request.cdb_length == 0 || request.cdb_length > 16 ||
            request.data_length > KAV_RUN_MAX_DATA || request.direction > KAV_RUN_OUT)
            return;  // not our interposer: drop the connection
        // Zero-filled to the requested length: OUT fills it from the socket, IN lets the drive
        // write into it.
        data.assign(request.data_length, 0);
        if (request.direction == KAV_RUN_OUT && !ReceiveAll(fd, data.data(), data.size())) return;
        const std::uint8_t flags = request.direction == KAV_RUN_IN ? kDirIn : request.direction == KAV_RUN_OUT ? kDirOut : 0;
        const auto out = drive->Execute(std::span<const Byte>(request.cdb, request.cdb_length), data, flags);
        kav_run_reply reply{};
        reply.magic = KAV_RUN_MAGIC;
        reply.status = out.Status;
        // Only CHECK CONDITION carries sense, in an 18-byte buffer.
        if (out.Status == kStatusCheckCondition) {
            std::array<Byte, 18> sense{};
            out.SenseData.Write(sense);
            std::memcpy(reply.sense, sense.data(), sense.size());
            reply.sense_length = std::uint8_t(sense.size());
        }
        // IN replies send the full requested length; bytes the drive did not write stay zero.
        reply.data_length = request.direction == KAV_RUN_IN ? request.data_length : 0;
        if (!SendAll(fd, &reply, sizeof reply)) return;
        if (reply.data_length && !SendAll(fd, data.data(), reply.data_length)) return;
    }
}

std::string ProgramFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Falls back to ".", so the preload is then looked for in the working directory.
    return ec ? std::string(".") : exe.parent_path().string();
}

}  // namespace

// Returns 125 for its own failures with error set, 127 when the exec fails, 128 plus the signal
// number when the program is killed, and otherwise the program's exit status.
int RunProgram(const std::string& driveName, const std::string& node, const std::vector<std::string>& program,
               std::string& error)
{
    auto drive = DriveNamed(driveName);
    if (!drive) {
        error = "no drive named " + driveName;
        return 125;
    }
    if (program.empty()) {
        error = "no program to run";
        return 125;
    }
    if (node.empty() || node[0] != '/') {
        error = "the node must be an absolute path, e.g. /dev/sr0";
        return 125;
    }
    const std::string preload = ProgramFolder() + "/" + kPreloadName;
    if (::access(preload.c_str(), R_OK) != 0) {
        error = "cannot find " + preload + " beside the program";
        return 125;
    }
    // The socket lives in a folder of its own, readable by this user only.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // mkdtemp replaces the XXXXXX and creates the folder with mode 0700.
    std::string folder = std::string(runtime && *runtime ? runtime : "/tmp") + "/kavrello-vdrive-run-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        error = "cannot create a folder for the drive's socket: " + std::string(std::strerror(errno));
        return 125;
    }
    const std::string socketPath = folder + "/drive";
    // Removes the socket before the folder; unlinking a socket that was never bound just fails.
    const auto cleanup = [&] {
        ::unlink(socketPath.c_str());
        ::rmdir(folder.c_str());
    };
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence >=.
    if (socketPath.size() >= sizeof address.sun_path) {
        cleanup();
        error = "the socket path " + socketPath + " is too long";
        return 125;
    }
    std::strcpy(address.sun_path, socketPath.c_str());
    if (!listener || ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.Get(), 16) != 0) {
        // The message is built before cleanup, so unlink and rmdir cannot overwrite errno.
        error = "cannot open the drive's socket " + socketPath + ": " + std::strerror(errno);
        cleanup();
        return 125;
    }

    std::string preloadList = preload;
    if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preloadList += std::string(":") + old;
    const auto& c = drive->Config();
    // The bus number is fixed at 0: HaId 1, Target 2, Lun 0 gives "1:0:2:0".
    const std::string scsiAddress =
        std::to_string(c.HaId) + ":0:" + std::to_string(c.Target) + ":" + std::to_string(c.Lun);

    // Like system(): the program takes the terminal's interrupt; this process waits for it.
    struct sigaction ignore {}, oldInt {}, oldQuit {};
    // Ignored before the fork so there is no window; the child restores the old handlers before
    // exec.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &oldInt);
    ::sigaction(SIGQUIT, &ignore, &oldQuit);
    // argv is built before the fork and points into program's strings, which outlive the exec.
    std::vector<char*> argv;
    for (const auto& a : program) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::sigaction(SIGQUIT, &oldQuit, nullptr);
        ::setenv("LD_PRELOAD", preloadList.c_str(), 1);
        ::setenv(KAV_RUN_ENV_SOCKET, socketPath.c_str(), 1);
        ::setenv(KAV_RUN_ENV_NODE, node.c_str(), 1);
        ::setenv(KAV_RUN_ENV_ADDRESS, scsiAddress.c_str(), 1);
        ::execvp(argv[0], argv.data());
        // Runs only if execvp failed. write and _exit avoid flushing the parent's stdio buffers or
        // running its exit handlers in the child.
        const std::string message = "kavrello-vdrive: cannot run " + program[0] + ": " + std::strerror(errno) + "\n";
        if (::write(2, message.data(), message.size()) < 0) {
        }
        ::_exit(127);
    }
    int status = 0;
    // One thread per open of the node; those whose connection ended are joined as the run goes
    // on, so a program that opens the node again and again does not pile them up.
    struct Worker {
        // Owned by the worker. Serve runs on the raw descriptor, and the shutdown below unblocks
        // it.
        UniqueFd Fd;
        // Set by the thread when Serve returns, so the loop can join it without blocking.
        std::atomic<bool> Done{false};
        std::thread Thread;
    };
    // unique_ptr keeps each Worker's address stable while the vector grows, since threads hold raw
    // pointers.
    std::vector<std::unique_ptr<Worker>> workers;
    if (child < 0) {
        error = std::string("cannot start the program: ") + std::strerror(errno);
        status = -1;
    } else {
        for (;;) {
            pollfd p{listener.Get(), POLLIN, 0};
            // The 100 ms timeout makes the loop also check the child regularly when no connection
            // arrives.
            if (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
                UniqueFd fd(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (fd) {
                    auto w = std::make_unique<Worker>();
                    w->Fd = std::move(fd);
                    Worker* raw = w.get();
                    // Capturing drive by reference is valid because every thread is joined before
                    // RunProgram returns.
                    w->Thread = std::thread([raw, &drive] {
                        Serve(raw->Fd.Get(), drive);
                        raw->Done = true;
                    });
                    workers.push_back(std::move(w));
                }
            }
            std::erase_if(workers, [](const std::unique_ptr<Worker>& w) {
                if (!w->Done) return false;
                w->Thread.join();
                return true;
            });
            // WNOHANG polls without blocking. The loop ends when the child has exited or waitpid
            // fails for a reason other than EINTR.
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            if (done == child || (done < 0 && errno != EINTR)) break;
        }
    }
    // The program is gone; so are the processes it started, or they lose the drive now.
    listener.Reset();
    for (const auto& w : workers) ::shutdown(w->Fd.Get(), SHUT_RDWR);
    for (const auto& w : workers) w->Thread.join();
    workers.clear();
    cleanup();
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    drive->Release();
    // status is -1 only when fork failed.
    if (status < 0) return 125;
    // For example, SIGKILL (9) gives 137, as shells report it.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

}  // namespace kav::vdrive
