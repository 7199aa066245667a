/* The interposer "kavrello-vdrive run" preloads into the programs it runs, so that they see the
 * virtual drive as an optical drive at a device node (/dev/sr0 by default): stat says block
 * device, open connects to the run process, SG_IO and the sg and cdrom ioctls such programs
 * issue are answered, read and lseek read the disc (genisoimage reads an earlier session
 * through /dev/fd/N), and every other file is left alone.
 *
 * An open of the node is a Unix socket connected to the run process, so the descriptor
 * survives exec and fork like a device's; a process that inherited one recognises it by
 * its peer's address. */
#define _GNU_SOURCE
#include "vdrive/RunProtocol.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <pthread.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

// Default visibility lets these definitions be exported, so when the library is preloaded the
// dynamic linker binds the program's calls to them ahead of libc's.
#define EXPORT __attribute__((visibility("default")))
// The logical block size everywhere in this file: READ CAPACITY is turned into bytes with it,
// READ(10) and WRITE(10) address blocks of it, and stat and BLKSSZGET report it.
#define BLOCK 2048u
/* The few commands the interposer sends itself go by the operation code names of <scsi/scsi.h>
 * (platform/Mmc.h is C++). */

/* ---- the real functions ---- */

#define REAL(name) real_##name
// Each use declares a cached pointer and a getter that looks up the next definition of the name
// with dlsym(RTLD_NEXT) on first use. The interposer calls libc through these getters, so its own
// open, write and close calls do not loop back into the overrides below.
#define DECLARE_REAL(ret, name, ...)                                                   \
    static ret (*real_##name)(__VA_ARGS__);                                            \
    static ret (*get_##name(void))(__VA_ARGS__)                                        \
    {                                                                                  \
        if (!real_##name) real_##name = (ret(*)(__VA_ARGS__))dlsym(RTLD_NEXT, #name); \
        return real_##name;                                                            \
    }

// A program can reach one operation under several names: the plain ones, the 64-bit ones, glibc's
// fortified __open_2 family and the versioned __xstat family. Each name has its own real pointer
// so each override can pass through to the matching libc entry.
DECLARE_REAL(int, open, const char*, int, ...)
DECLARE_REAL(int, open64, const char*, int, ...)
DECLARE_REAL(int, openat, int, const char*, int, ...)
DECLARE_REAL(int, openat64, int, const char*, int, ...)
DECLARE_REAL(int, __open_2, const char*, int)
DECLARE_REAL(int, __open64_2, const char*, int)
DECLARE_REAL(int, __openat_2, int, const char*, int)
DECLARE_REAL(int, __openat64_2, int, const char*, int)
DECLARE_REAL(int, close, int)
DECLARE_REAL(int, ioctl, int, unsigned long, ...)
DECLARE_REAL(ssize_t, read, int, void*, size_t)
DECLARE_REAL(ssize_t, pread, int, void*, size_t, off_t)
DECLARE_REAL(ssize_t, pread64, int, void*, size_t, off64_t)
DECLARE_REAL(ssize_t, write, int, const void*, size_t)
DECLARE_REAL(ssize_t, pwrite, int, const void*, size_t, off_t)
DECLARE_REAL(ssize_t, pwrite64, int, const void*, size_t, off64_t)
DECLARE_REAL(off_t, lseek, int, off_t, int)
DECLARE_REAL(off64_t, lseek64, int, off64_t, int)
DECLARE_REAL(int, stat, const char*, struct stat*)
DECLARE_REAL(int, lstat, const char*, struct stat*)
DECLARE_REAL(int, fstat, int, struct stat*)
DECLARE_REAL(int, stat64, const char*, struct stat64*)
DECLARE_REAL(int, lstat64, const char*, struct stat64*)
DECLARE_REAL(int, fstat64, int, struct stat64*)
DECLARE_REAL(int, fstatat, int, const char*, struct stat*, int)
DECLARE_REAL(int, fstatat64, int, const char*, struct stat64*, int)
DECLARE_REAL(int, __xstat, int, const char*, struct stat*)
DECLARE_REAL(int, __lxstat, int, const char*, struct stat*)
DECLARE_REAL(int, __fxstat, int, int, struct stat*)
DECLARE_REAL(int, __xstat64, int, const char*, struct stat64*)
DECLARE_REAL(int, __lxstat64, int, const char*, struct stat64*)
DECLARE_REAL(int, __fxstat64, int, int, struct stat64*)
DECLARE_REAL(int, statx, int, const char*, int, unsigned int, struct statx*)
DECLARE_REAL(int, access, const char*, int)
DECLARE_REAL(int, faccessat, int, const char*, int, int)
DECLARE_REAL(int, fcntl, int, int, ...)
DECLARE_REAL(int, fcntl64, int, int, ...)
DECLARE_REAL(int, dup2, int, int)
DECLARE_REAL(int, dup3, int, int, int)

/* ---- configuration from the run process ---- */

static const char* Env(const char* name)
{
    // An unset variable and an empty one are treated alike: both give NULL, so an empty setting
    // turns its feature off.
    const char* v = getenv(name);
    return v && *v ? v : NULL;
}

// The environment is read again on every call, so nothing here needs setting up before the first
// interposed call.
static const char* Node(void) { return Env(KAV_RUN_ENV_NODE); }
static const char* SocketPath(void) { return Env(KAV_RUN_ENV_SOCKET); }

// Opens, appends one line and closes on every call, using the real functions so that logging never
// passes through the overrides. A long message is cut: vsnprintf writes at most 510 characters
// into the 511-byte limit, n is clamped to 510, and the newline replaces the terminator, giving a
// 511-byte line. A failed open or write is ignored.
static void Log(const char* format, ...)
{
    const char* path = Env(KAV_RUN_ENV_LOG);
    if (!path) return;
    const int fd = get_open()(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
    line[n++] = '\n';
    if (get_write()(fd, line, (size_t)n) < 0) { /* a log line lost is no failure */ }
    get_close()(fd);
}

/* The node itself, or its /dev/fd/N (/proc/self/fd/N) name when N is one of ours. */
static int IsOurFd(int fd);

// The node is only taken over when a socket path is set as well; without one, opens and stats of
// that path reach the real file system.
static int IsNode(const char* path)
{
    const char* node = Node();
    return path && node && SocketPath() && strcmp(path, node) == 0;
}

// Gives N for "/dev/fd/N" or "/proc/self/fd/N" only when N is a live connection to the run
// process, otherwise -1. The number must be all digits up to the end and fit in an int:
// "/dev/fd/7x", "/dev/fd/" and "/dev/fd/-3" all give -1.
static int FdName(const char* path)
{
    const char* rest = NULL;
    if (!path) return -1;
    if (strncmp(path, "/dev/fd/", 8) == 0) rest = path + 8;
    else if (strncmp(path, "/proc/self/fd/", 14) == 0) rest = path + 14;
    if (!rest || !*rest) return -1;
    char* end = NULL;
    const long n = strtol(rest, &end, 10);
    if (*end || n < 0 || n > INT_MAX) return -1;
    return IsOurFd((int)n) ? (int)n : -1;
}

// Used by the path-based overrides (open and the stat family) to decide which paths are the drive.
static int IsDriveName(const char* path) { return IsNode(path) || FdName(path) >= 0; }

/* ---- which descriptors are ours ---- */

enum { UNKNOWN = 0, OURS = 1, OTHER = 2 };
// Kind and position are cached per descriptor number below 4096. A higher number has no cache
// entry: its kind is probed on every call and no read position is kept for it.
#define TABLE 4096
static _Atomic unsigned char g_kind[TABLE];
// Atomics, since several threads of the program may use and close descriptors at once.
static _Atomic long long g_position[TABLE]; /* read/lseek position of our descriptors */

// A descriptor belongs to the drive when its peer's Unix socket address equals the run process's
// socket path. getpeername fails on files, pipes and unconnected sockets, so those come out as not
// ours.
static int PeerIsRunProcess(int fd)
{
    const char* path = SocketPath();
    if (!path) return 0;
    struct sockaddr_un peer;
    socklen_t length = sizeof peer;
    memset(&peer, 0, sizeof peer);
    if (getpeername(fd, (struct sockaddr*)&peer, &length) != 0 || peer.sun_family != AF_UNIX) return 0;
    return strncmp(peer.sun_path, path, sizeof peer.sun_path) == 0;
}

// OTHER is final for a number until Forget resets it, so ordinary descriptors cost one getpeername
// each. Descriptors marked OURS are probed on every use.
static int IsOurFd(int fd)
{
    if (fd < 0) return 0;
    if (fd >= TABLE) return PeerIsRunProcess(fd);
    unsigned char k = atomic_load(&g_kind[fd]);
    // A descriptor of ours may have been closed behind our back (fclose, close_range) and its
    // number reused: it is confirmed on every use. Another one cannot become ours unnoticed,
    // since ours come from Connect or, inherited, into a fresh table.
    if (k == UNKNOWN || k == OURS) {
        k = PeerIsRunProcess(fd) ? OURS : OTHER;
        atomic_store(&g_kind[fd], k);
    }
    return k == OURS;
}

// Called before a number is closed or replaced, so whatever later reuses the number is probed
// afresh and starts at position 0.
static void Forget(int fd)
{
    if (fd >= 0 && fd < TABLE) {
        atomic_store(&g_kind[fd], UNKNOWN);
        atomic_store(&g_position[fd], 0);
    }
}

// The connection is what the program gets back as its descriptor. Only O_CLOEXEC of the open flags
// has an effect, becoming SOCK_CLOEXEC. A socket path that does not fit in sun_path with its
// terminator gives ENODEV.
static int Connect(int flags)
{
    const char* path = SocketPath();
    struct sockaddr_un address;
    if (!path || strlen(path) >= sizeof address.sun_path) {
        errno = ENODEV;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | ((flags & O_CLOEXEC) ? SOCK_CLOEXEC : 0), 0);
    if (fd < 0) return -1;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path);
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        const int e = errno;
        get_close()(fd);
        // No socket file, or nobody listening on it, shows to the program as ENXIO ("no such
        // device or address"), not as a file error.
        errno = e == ENOENT || e == ECONNREFUSED ? ENXIO : e;
        return -1;
    }
    // Marked ours straight away, with position 0, so a number just reused by this connection does
    // not keep an earlier OTHER mark.
    if (fd < TABLE) {
        atomic_store(&g_kind[fd], OURS);
        atomic_store(&g_position[fd], 0);
    }
    return fd;
}

/* ---- one command through the run process ---- */

static int SendAll(int fd, const void* data, size_t length)
{
    const char* p = data;
    while (length) {
        // MSG_NOSIGNAL makes a vanished run process an error return here, not a SIGPIPE that would
        // end the program. Interrupted sends are retried; a send of zero bytes counts as failure.
        const ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        length -= (size_t)n;
    }
    return 0;
}

static int ReceiveAll(int fd, void* data, size_t length)
{
    char* p = data;
    while (length) {
        // recv returning 0 means the run process closed the connection; that, like any error other
        // than EINTR, fails the whole transfer.
        const ssize_t n = recv(fd, p, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        length -= (size_t)n;
    }
    return 0;
}

/* The connection carries one command at a time, also when threads share the descriptor. */
static pthread_mutex_t g_wire = PTHREAD_MUTEX_INITIALIZER;

/* Returns 0 when the command reached the drive (status and sense filled), -1 when the run
 * process is gone. `in` receives up to `inLength` bytes; `*inDone` the bytes received. */
static int Command(int fd, const unsigned char* cdb, unsigned cdbLength, int direction, const void* out,
                   uint32_t outLength, void* in, uint32_t inLength, uint32_t* inDone, struct kav_run_reply* reply)
{
    // On the wire: a fixed-size request, then the data-out bytes for KAV_RUN_OUT, then a
    // fixed-size reply, then the reply's data. The CDB is clipped to 16 bytes. An oversized
    // transfer is refused before anything is sent, so the stream never holds half a command.
    struct kav_run_request request;
    memset(&request, 0, sizeof request);
    request.magic = KAV_RUN_MAGIC;
    request.cdb_length = (uint8_t)(cdbLength > 16 ? 16 : cdbLength);
    memcpy(request.cdb, cdb, request.cdb_length);
    request.direction = (uint8_t)direction;
    request.data_length = direction == KAV_RUN_OUT ? outLength : direction == KAV_RUN_IN ? inLength : 0;
    if (request.data_length > KAV_RUN_MAX_DATA) {
        errno = EINVAL;
        return -1;
    }
    // One global lock for all descriptors: commands on different connections of this process are
    // serialised too, not only threads sharing one connection.
    pthread_mutex_lock(&g_wire);
    int result = -1;
    if (SendAll(fd, &request, sizeof request) == 0 &&
        (direction != KAV_RUN_OUT || SendAll(fd, out, outLength) == 0) &&
        ReceiveAll(fd, reply, sizeof *reply) == 0 && reply->magic == KAV_RUN_MAGIC) {
        // At most inLength bytes are taken. Example: an INQUIRY asking for 96 bytes whose reply
        // carries 36 gives take = 36 and *inDone = 36.
        uint32_t take = reply->data_length;
        if (take > inLength) take = inLength;
        if (take == 0 || ReceiveAll(fd, in, take) == 0) {
            if (inDone) *inDone = take;
            result = 0;
        }
    }
    pthread_mutex_unlock(&g_wire);
    // Every failure after the request was built reports EIO, whatever the socket error was.
    if (result != 0) errno = EIO;
    return result;
}

/* ---- SG_IO and friends ---- */

static void Address(int* host, int* channel, int* target, int* lun)
{
    *host = *channel = *target = *lun = 0;
    // The address comes as "host:channel:target:lun". Fields missing from the text keep the 0 they
    // were set to.
    const char* a = Env(KAV_RUN_ENV_ADDRESS);
    if (a) sscanf(a, "%d:%d:%d:%d", host, channel, target, lun);
}

// Answers SG_IO the way the sg driver's v3 interface does. A transfer counts only with a nonzero
// dxfer_len. SG_DXFER_TO_FROM_DEV is treated as data-in, so nothing is sent from the buffer for
// it.
static int SgIo(int fd, struct sg_io_hdr* h)
{
    if (!h || h->interface_id != 'S' || !h->cmdp || h->cmd_len == 0) {
        errno = EINVAL;
        return -1;
    }
    int direction = KAV_RUN_NONE;
    if (h->dxfer_len && h->dxfer_direction == SG_DXFER_TO_DEV) direction = KAV_RUN_OUT;
    else if (h->dxfer_len && (h->dxfer_direction == SG_DXFER_FROM_DEV || h->dxfer_direction == SG_DXFER_TO_FROM_DEV))
        direction = KAV_RUN_IN;
    /* A scatter list is gathered into one buffer and scattered back. */
    unsigned char* buffer = h->dxferp;
    unsigned char* gathered = NULL;
    // With an iovec list, dxferp points at sg_iovec entries rather than at data. For data-out the
    // pieces are copied into one buffer, capped at dxfer_len: iovecs of 1024 and 2048 bytes with
    // dxfer_len 2048 take all of the first and 1024 of the second. For data-in the buffer is only
    // allocated.
    if (h->iovec_count && direction != KAV_RUN_NONE) {
        gathered = malloc(h->dxfer_len);
        if (!gathered) {
            errno = ENOMEM;
            return -1;
        }
        const struct sg_iovec* v = h->dxferp;
        size_t at = 0;
        for (unsigned i = 0; i < h->iovec_count && at < h->dxfer_len; ++i) {
            size_t n = v[i].iov_len;
            if (n > h->dxfer_len - at) n = h->dxfer_len - at;
            if (direction == KAV_RUN_OUT) memcpy(gathered + at, v[i].iov_base, n);
            at += n;
        }
        buffer = gathered;
    }
    struct kav_run_reply reply;
    uint32_t done = 0;
    // The same buffer is passed as both source and destination; Command uses only the one that
    // matches the direction.
    const int rc = Command(fd, h->cmdp, h->cmd_len, direction, buffer, h->dxfer_len, buffer,
                           direction == KAV_RUN_IN ? h->dxfer_len : 0, &done, &reply);
    // Only the bytes actually received are scattered back, in iovec order.
    if (rc == 0 && gathered && direction == KAV_RUN_IN) {
        const struct sg_iovec* v = h->dxferp;
        size_t at = 0;
        for (unsigned i = 0; i < h->iovec_count && at < done; ++i) {
            size_t n = v[i].iov_len;
            if (n > done - at) n = done - at;
            memcpy(v[i].iov_base, gathered + at, n);
            at += n;
        }
    }
    free(gathered);
    // A run process that has gone makes the ioctl itself fail with EIO. A command the drive
    // refused still returns 0 below, with the result in the header.
    if (rc != 0) return -1;
    h->status = reply.status;
    // masked_status is the status shifted right by one, as sg reports it: CHECK CONDITION 0x02
    // gives 0x01, BUSY 0x08 gives 0x04.
    h->masked_status = (unsigned char)((reply.status >> 1) & 0x7F);
    h->msg_status = 0;
    h->host_status = 0;
    h->driver_status = 0;
    h->sb_len_wr = 0;
    // Example: dxfer_len 96 with 36 bytes received gives resid 60.
    h->resid = direction == KAV_RUN_IN ? (int)(h->dxfer_len - done) : 0;
    h->duration = 0;
    h->info = 0;
    // Any nonzero status sets SG_INFO_CHECK, but only CHECK CONDITION carries sense data; BUSY and
    // RESERVATION CONFLICT come back with sb_len_wr 0.
    if (reply.status != 0) {
        h->info |= SG_INFO_CHECK;
        if (reply.status == 0x02) {
            h->driver_status = 0x08; /* DRIVER_SENSE */
            unsigned n = reply.sense_length;
            // Sense is cut to the caller's mx_sb_len and copied only when a sense buffer was
            // given.
            if (n > h->mx_sb_len) n = h->mx_sb_len;
            if (n && h->sbp) memcpy(h->sbp, reply.sense, n);
            h->sb_len_wr = (unsigned char)n;
        }
    }
    return 0;
}

/* A command of our own (READ CAPACITY, READ(10), START STOP UNIT); 0 when it succeeded. */
static int Simple(int fd, const unsigned char* cdb, unsigned length, void* in, uint32_t inLength)
{
    // Succeeds only with GOOD status and the full inLength received; a short reply counts as
    // failure with EIO.
    struct kav_run_reply reply;
    uint32_t done = 0;
    if (Command(fd, cdb, length, inLength ? KAV_RUN_IN : KAV_RUN_NONE, NULL, 0, in, inLength, &done, &reply) != 0)
        return -1;
    if (reply.status != 0 || done < inLength) {
        errno = EIO;
        return -1;
    }
    return 0;
}

static long long CapacityBytes(int fd)
{
    // READ CAPACITY(10) returns the last LBA big-endian in bytes 0-3. Example: a last LBA of 65535
    // gives 65536 × 2048 = 134217728 bytes. With no disc the drive answers CHECK CONDITION and
    // this gives -1.
    const unsigned char cdb[10] = {READ_CAPACITY};
    unsigned char r[8];
    if (Simple(fd, cdb, sizeof cdb, r, sizeof r) != 0) return -1;
    const unsigned long long last = (unsigned long long)r[0] << 24 | r[1] << 16 | r[2] << 8 | r[3];
    return (long long)(last + 1) * BLOCK;
}

static int DriveIoctl(int fd, unsigned long request, void* arg)
{
    // Requests the sg and cdrom drivers answer without the device are answered here from fixed
    // values or the environment; the rest become drive commands.
    switch (request) {
    case SG_IO: return SgIo(fd, arg);
    case SG_GET_VERSION_NUM: *(int*)arg = 30536; return 0;
    case SG_EMULATED_HOST: *(int*)arg = 0; return 0;
    case SG_GET_RESERVED_SIZE: *(int*)arg = (int)KAV_RUN_MAX_DATA; return 0;
    case SG_SET_RESERVED_SIZE:
    case SG_SET_TIMEOUT: return 0;
    // The timeout is returned as the ioctl's value, not written through arg.
    case SG_GET_TIMEOUT: return 60 * 100;
    case SG_GET_SCSI_ID: {
        struct sg_scsi_id* id = arg;
        memset(id, 0, sizeof *id);
        Address(&id->host_no, &id->channel, &id->scsi_id, &id->lun);
        id->scsi_type = TYPE_ROM;
        id->h_cmd_per_lun = 1;
        id->d_queue_depth = 1;
        return 0;
    }
    // Packs one byte each of target, lun, channel and host into the first int. Example: address
    // "1:0:2:0" gives 0x01000002.
    case SCSI_IOCTL_GET_IDLUN: {
        int host, channel, target, lun;
        Address(&host, &channel, &target, &lun);
        int* idlun = arg;
        idlun[0] = (target & 0xFF) | (lun & 0xFF) << 8 | (channel & 0xFF) << 16 | (host & 0xFF) << 24;
        idlun[1] = 0;
        return 0;
    }
    case SCSI_IOCTL_GET_BUS_NUMBER: {
        int host, channel, target, lun;
        Address(&host, &channel, &target, &lun);
        *(int*)arg = host;
        return 0;
    }
    // Built from TEST UNIT READY. Byte 12 of the fixed-format sense is the ASC: 3Ah is "medium not
    // present", and with ASCQ 02h "tray open"; 04h is "not ready". Any other failure is reported
    // as a disc present.
    case CDROM_DRIVE_STATUS: {
        const unsigned char tur[6] = {TEST_UNIT_READY};
        struct kav_run_reply reply;
        if (Command(fd, tur, 6, KAV_RUN_NONE, NULL, 0, NULL, 0, NULL, &reply) != 0) return -1;
        if (reply.status == 0) return CDS_DISC_OK;
        if (reply.sense[12] == 0x3A) return reply.sense[13] == 0x02 ? CDS_TRAY_OPEN : CDS_NO_DISC;
        return reply.sense[12] == 0x04 ? CDS_DRIVE_NOT_READY : CDS_DISC_OK;
    }
    // A fixed capability mask, returned as the ioctl's value; it does not depend on the drive's
    // configured media.
    case CDROM_GET_CAPABILITY:
        return CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED | CDC_MEDIA_CHANGED | CDC_GENERIC_PACKET |
               CDC_CD_R | CDC_CD_RW | CDC_DVD | CDC_DVD_R | CDC_DVD_RAM | CDC_MRW | CDC_MRW_W | CDC_RAM;
    // Always reports no change; programs that care learn of media changes from the drive's own
    // events.
    case CDROM_MEDIA_CHANGED: return 0;
    // Accepted and ignored.
    case CDROM_LOCKDOOR:
    case CDROM_SET_OPTIONS:
    case CDROM_CLEAR_OPTIONS:
    case CDROM_SELECT_SPEED:
    case BLKFLSBUF:
    case BLKRRPART: return 0;
    // START STOP UNIT byte 4: 0x02 (LoEj, Start clear) ejects; 0x03 (LoEj and Start) loads the
    // tray.
    case CDROMEJECT:
    case CDROMCLOSETRAY: {
        const unsigned char cdb[6] = {START_STOP, 0, 0, 0, (unsigned char)(request == CDROMEJECT ? 0x02 : 0x03), 0};
        return Simple(fd, cdb, 6, NULL, 0);
    }
    // Both the logical and the soft block size are 2048.
    case BLKSSZGET:
    case BLKBSZGET: *(int*)arg = BLOCK; return 0;
    case BLKGETSIZE64: {
        const long long bytes = CapacityBytes(fd);
        if (bytes < 0) return -1;
        *(unsigned long long*)arg = (unsigned long long)bytes;
        return 0;
    }
    // Counted in 512-byte sectors: 134217728 bytes give 262144.
    case BLKGETSIZE: {
        const long long bytes = CapacityBytes(fd);
        if (bytes < 0) return -1;
        *(unsigned long*)arg = (unsigned long)(bytes / 512);
        return 0;
    }
    default:
        Log("ioctl %#lx on the drive: not offered", request);
        errno = ENOTTY;
        return -1;
    }
}

/* ---- reading the disc as a block device ---- */

static ssize_t ReadAt(int fd, void* out, size_t length, long long offset)
{
    // Gives the disc as a byte stream. Capacity is asked for on every call: reading at or past the
    // end gives 0 (end of file), and a longer read is cut at the end. Each READ(10) takes at most
    // 16 blocks. Example: offset 3000, length 5000 gives LBA 1 and skip 952; blocks = (952 + 5000
    // + 2047) / 2048 = 3, whose 6144 − 952 = 5192 bytes cover all 5000.
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    const long long capacity = CapacityBytes(fd);
    if (capacity < 0) return -1;
    if (offset >= capacity) return 0;
    if ((long long)length > capacity - offset) length = (size_t)(capacity - offset);
    unsigned char* p = out;
    size_t done = 0;
    unsigned char block[BLOCK * 16];
    while (done < length) {
        const long long at = offset + (long long)done;
        const uint32_t lba = (uint32_t)(at / BLOCK);
        const size_t skip = (size_t)(at % BLOCK);
        size_t blocks = (skip + (length - done) + BLOCK - 1) / BLOCK;
        if (blocks > 16) blocks = 16;
        const unsigned char cdb[10] = {READ_10, 0, (unsigned char)(lba >> 24), (unsigned char)(lba >> 16),
                                       (unsigned char)(lba >> 8), (unsigned char)lba, 0, 0, (unsigned char)blocks, 0};
        // A failure after some data returns the short count, as a partial read does; only a
        // failure on the first chunk returns -1.
        if (Simple(fd, cdb, 10, block, (uint32_t)(blocks * BLOCK)) != 0) return done ? (ssize_t)done : -1;
        size_t n = blocks * BLOCK - skip;
        if (n > length - done) n = length - done;
        memcpy(p + done, block + skip, n);
        done += n;
    }
    return (ssize_t)done;
}

/* Writing the block device: whole blocks, as the kernel's driver takes them on random-access
 * media (DVD+RW, DVD-RAM, BD-RE); the drive refuses what the medium does not allow. */
static ssize_t WriteAt(int fd, const void* data, size_t length, long long offset)
{
    // Offset and length must be whole blocks, or EINVAL. At most 32 blocks go in each WRITE(10),
    // so the count fits in the one transfer-length byte the CDB fills.
    if (offset < 0 || offset % BLOCK || length % BLOCK) {
        errno = EINVAL;
        return -1;
    }
    const unsigned char* p = data;
    size_t done = 0;
    while (done < length) {
        const uint32_t lba = (uint32_t)((offset + (long long)done) / BLOCK);
        size_t blocks = (length - done) / BLOCK;
        if (blocks > 32) blocks = 32;
        const unsigned char cdb[10] = {WRITE_10, 0, (unsigned char)(lba >> 24), (unsigned char)(lba >> 16),
                                       (unsigned char)(lba >> 8), (unsigned char)lba, 0, 0, (unsigned char)blocks, 0};
        struct kav_run_reply reply;
        if (Command(fd, cdb, 10, KAV_RUN_OUT, p + done, (uint32_t)(blocks * BLOCK), NULL, 0, NULL, &reply) != 0)
            return done ? (ssize_t)done : -1;
        if (reply.status != 0) {
            if (done) return (ssize_t)done;
            // ASC 21h (logical block address out of range) and 63h (end of user area encountered)
            // become ENOSPC; any other refusal is EIO. After some blocks were written the short
            // count is returned instead.
            errno = reply.sense[12] == 0x21 || reply.sense[12] == 0x63 ? ENOSPC : EIO;
            return -1;
        }
        done += blocks * BLOCK;
    }
    return (ssize_t)done;
}

// SEEK_CUR starts from the kept position, SEEK_END from the capacity; other whence values give
// EINVAL. A failed capacity query gives a base of -1 and so EINVAL. Seeking past the end is
// allowed, and a read there returns 0.
static long long Seek(int fd, long long offset, int whence)
{
    long long base = 0;
    if (whence == SEEK_CUR) base = fd < TABLE ? atomic_load(&g_position[fd]) : 0;
    else if (whence == SEEK_END) base = CapacityBytes(fd);
    else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    if (base < 0 || base + offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (fd < TABLE) atomic_store(&g_position[fd], base + offset);
    return base + offset;
}

/* ---- stat: a block device of the SCSI CD-ROM driver ---- */

static int NodeMinor(void)
{
    // The minor is the node's trailing digits: "/dev/sr0" gives 0, "/dev/sr12" gives 12; a node
    // ending in no digit gives 0.
    const char* node = Node();
    if (!node) return 0;
    size_t n = strlen(node);
    while (n && node[n - 1] >= '0' && node[n - 1] <= '9') --n;
    return atoi(node + n);
}

// Device number major 11, the SCSI CD-ROM driver named above, with the node's minor; owned by the
// caller, mode 0660, all times now, size 0. It never contacts the run process, so stat succeeds
// even when nothing is listening.
static void FakeStat(struct stat* st)
{
    memset(st, 0, sizeof *st);
    st->st_dev = makedev(0, 5);
    st->st_ino = 0x4B56 + (ino_t)NodeMinor();
    st->st_mode = S_IFBLK | 0660;
    st->st_nlink = 1;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_rdev = makedev(11, (unsigned)NodeMinor());
    st->st_blksize = BLOCK;
    st->st_atime = st->st_mtime = st->st_ctime = time(NULL);
}

// Copied field by field, since struct stat and struct stat64 need not share a layout.
static void FakeStat64(struct stat64* st)
{
    struct stat s;
    FakeStat(&s);
    memset(st, 0, sizeof *st);
    st->st_dev = s.st_dev;
    st->st_ino = s.st_ino;
    st->st_mode = s.st_mode;
    st->st_nlink = s.st_nlink;
    st->st_uid = s.st_uid;
    st->st_gid = s.st_gid;
    st->st_rdev = s.st_rdev;
    st->st_blksize = s.st_blksize;
    st->st_atime = s.st_atime;
    st->st_mtime = s.st_mtime;
    st->st_ctime = s.st_ctime;
}

/* ---- the interposed functions ---- */

static int OpenDrive(const char* path, int flags)
{
    // The path only goes to the log; every drive name opens a new connection.
    const int fd = Connect(flags);
    if (fd >= 0) Log("open %s: descriptor %d", path, fd);
    return fd;
}

// A mode is only read when O_CREAT or O_TMPFILE says the caller passed one; otherwise no third
// argument exists to read. Drive opens ignore it.
#define MODE_ARG(flags)                                             \
    mode_t mode = 0;                                                \
    if ((flags) & (O_CREAT | __O_TMPFILE)) {                        \
        va_list args;                                               \
        va_start(args, flags);                                      \
        mode = va_arg(args, mode_t);                                \
        va_end(args);                                               \
    }

EXPORT int open(const char* path, int flags, ...)
{
    MODE_ARG(flags)
    if (IsDriveName(path)) return OpenDrive(path, flags);
    return get_open()(path, flags, mode);
}
EXPORT int open64(const char* path, int flags, ...)
{
    MODE_ARG(flags)
    if (IsDriveName(path)) return OpenDrive(path, flags);
    return get_open64()(path, flags, mode);
}
EXPORT int openat(int dir, const char* path, int flags, ...)
{
    MODE_ARG(flags)
    if (IsDriveName(path)) return OpenDrive(path, flags);
    return get_openat()(dir, path, flags, mode);
}
EXPORT int openat64(int dir, const char* path, int flags, ...)
{
    MODE_ARG(flags)
    if (IsDriveName(path)) return OpenDrive(path, flags);
    return get_openat64()(dir, path, flags, mode);
}
// The fortified entry points take no mode argument.
EXPORT int __open_2(const char* path, int flags)
{
    if (IsDriveName(path)) return OpenDrive(path, flags);
    return get___open_2()(path, flags);
}
EXPORT int __open64_2(const char* path, int flags)
{
    if (IsDriveName(path)) return OpenDrive(path, flags);
    return get___open64_2()(path, flags);
}
EXPORT int __openat_2(int dir, const char* path, int flags)
{
    if (IsDriveName(path)) return OpenDrive(path, flags);
    return get___openat_2()(dir, path, flags);
}
EXPORT int __openat64_2(int dir, const char* path, int flags)
{
    if (IsDriveName(path)) return OpenDrive(path, flags);
    return get___openat64_2()(dir, path, flags);
}

// The cache entry is cleared before the real close, so a number reused by another thread in
// between is probed, never taken for ours.
EXPORT int close(int fd)
{
    Forget(fd);
    return get_close()(fd);
}

// The target number is replaced, so its entry is cleared; if the source is ours the new number is
// found ours on first use.
EXPORT int dup2(int from, int to)
{
    Forget(to);
    return get_dup2()(from, to);
}

EXPORT int dup3(int from, int to, int flags)
{
    Forget(to);
    return get_dup3()(from, to, flags);
}

// One pointer-sized argument is read for every request, and for other descriptors it is handed on
// unchanged.
EXPORT int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (IsOurFd(fd)) return DriveIoctl(fd, request, arg);
    return get_ioctl()(fd, request, arg);
}

/* Record locks and the like on a device have no meaning for a connection: granted. */
static int FcntlOnDrive(int fd, int command, void* arg)
{
    switch (command) {
    case F_SETLK:
    case F_SETLKW:
    case F_OFD_SETLK:
    case F_OFD_SETLKW: return 0;
    case F_GETLK:
    case F_OFD_GETLK:
        if (arg) ((struct flock*)arg)->l_type = F_UNLCK;
        return 0;
    default: return get_fcntl()(fd, command, arg);
    }
}

// As with ioctl, the argument is read as a pointer whatever the command, and passed on unchanged.
EXPORT int fcntl(int fd, int command, ...)
{
    va_list args;
    va_start(args, command);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (IsOurFd(fd)) return FcntlOnDrive(fd, command, arg);
    return get_fcntl()(fd, command, arg);
}

EXPORT int fcntl64(int fd, int command, ...)
{
    va_list args;
    va_start(args, command);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (IsOurFd(fd)) return FcntlOnDrive(fd, command, arg);
    return get_fcntl64()(fd, command, arg);
}

EXPORT ssize_t read(int fd, void* buffer, size_t length)
{
    // A number already known as OTHER skips the probe, so reads of ordinary files cost no
    // getpeername.
    if (fd < TABLE && atomic_load(&g_kind[fd]) == OTHER) return get_read()(fd, buffer, length);
    if (!IsOurFd(fd)) return get_read()(fd, buffer, length);
    const long long at = fd < TABLE ? atomic_load(&g_position[fd]) : 0;
    const ssize_t n = ReadAt(fd, buffer, length, at);
    // The position moves only by the bytes actually delivered; an error or end of file leaves it
    // unchanged.
    if (n > 0 && fd < TABLE) atomic_store(&g_position[fd], at + n);
    return n;
}

EXPORT ssize_t pread(int fd, void* buffer, size_t length, off_t offset)
{
    // Positional reads neither use nor move the kept position.
    if (IsOurFd(fd)) return ReadAt(fd, buffer, length, offset);
    return get_pread()(fd, buffer, length, offset);
}

EXPORT ssize_t pread64(int fd, void* buffer, size_t length, off64_t offset)
{
    if (IsOurFd(fd)) return ReadAt(fd, buffer, length, offset);
    return get_pread64()(fd, buffer, length, offset);
}

EXPORT ssize_t write(int fd, const void* data, size_t length)
{
    // Same fast path as read for descriptors known as OTHER.
    if (fd < TABLE && atomic_load(&g_kind[fd]) == OTHER) return get_write()(fd, data, length);
    if (!IsOurFd(fd)) return get_write()(fd, data, length);
    const long long at = fd < TABLE ? atomic_load(&g_position[fd]) : 0;
    const ssize_t n = WriteAt(fd, data, length, at);
    // As for read: only a successful write moves the position.
    if (n > 0 && fd < TABLE) atomic_store(&g_position[fd], at + n);
    return n;
}

EXPORT ssize_t pwrite(int fd, const void* data, size_t length, off_t offset)
{
    if (IsOurFd(fd)) return WriteAt(fd, data, length, offset);
    return get_pwrite()(fd, data, length, offset);
}

EXPORT ssize_t pwrite64(int fd, const void* data, size_t length, off64_t offset)
{
    if (IsOurFd(fd)) return WriteAt(fd, data, length, offset);
    return get_pwrite64()(fd, data, length, offset);
}

EXPORT off_t lseek(int fd, off_t offset, int whence)
{
    // Seek keeps the position in the cache only; the socket itself has no position.
    if (IsOurFd(fd)) return (off_t)Seek(fd, offset, whence);
    return get_lseek()(fd, offset, whence);
}

EXPORT off64_t lseek64(int fd, off64_t offset, int whence)
{
    if (IsOurFd(fd)) return (off64_t)Seek(fd, offset, whence);
    return get_lseek64()(fd, offset, whence);
}

EXPORT int stat(const char* path, struct stat* st)
{
    // The drive's names are stat-ed without contacting the run process.
    if (IsDriveName(path)) return FakeStat(st), 0;
    return get_stat()(path, st);
}
EXPORT int lstat(const char* path, struct stat* st)
{
    if (IsDriveName(path)) return FakeStat(st), 0;
    return get_lstat()(path, st);
}
EXPORT int fstat(int fd, struct stat* st)
{
    if (IsOurFd(fd)) return FakeStat(st), 0;
    return get_fstat()(fd, st);
}
EXPORT int stat64(const char* path, struct stat64* st)
{
    if (IsDriveName(path)) return FakeStat64(st), 0;
    return get_stat64()(path, st);
}
EXPORT int lstat64(const char* path, struct stat64* st)
{
    if (IsDriveName(path)) return FakeStat64(st), 0;
    return get_lstat64()(path, st);
}
EXPORT int fstat64(int fd, struct stat64* st)
{
    if (IsOurFd(fd)) return FakeStat64(st), 0;
    return get_fstat64()(fd, st);
}
EXPORT int fstatat(int dir, const char* path, struct stat* st, int flags)
{
    // With AT_EMPTY_PATH and an empty path the descriptor itself is stat-ed, so that form is
    // checked against our descriptors first.
    if ((flags & AT_EMPTY_PATH) && path[0] == 0 && IsOurFd(dir)) return FakeStat(st), 0;
    if (IsDriveName(path)) return FakeStat(st), 0;
    return get_fstatat()(dir, path, st, flags);
}
EXPORT int fstatat64(int dir, const char* path, struct stat64* st, int flags)
{
    if ((flags & AT_EMPTY_PATH) && path[0] == 0 && IsOurFd(dir)) return FakeStat64(st), 0;
    if (IsDriveName(path)) return FakeStat64(st), 0;
    return get_fstatat64()(dir, path, st, flags);
}
EXPORT int __xstat(int version, const char* path, struct stat* st)
{
    if (IsDriveName(path)) return FakeStat(st), 0;
    return get___xstat()(version, path, st);
}
EXPORT int __lxstat(int version, const char* path, struct stat* st)
{
    if (IsDriveName(path)) return FakeStat(st), 0;
    return get___lxstat()(version, path, st);
}
EXPORT int __fxstat(int version, int fd, struct stat* st)
{
    if (IsOurFd(fd)) return FakeStat(st), 0;
    return get___fxstat()(version, fd, st);
}
EXPORT int __xstat64(int version, const char* path, struct stat64* st)
{
    if (IsDriveName(path)) return FakeStat64(st), 0;
    return get___xstat64()(version, path, st);
}
EXPORT int __lxstat64(int version, const char* path, struct stat64* st)
{
    if (IsDriveName(path)) return FakeStat64(st), 0;
    return get___lxstat64()(version, path, st);
}
EXPORT int __fxstat64(int version, int fd, struct stat64* st)
{
    if (IsOurFd(fd)) return FakeStat64(st), 0;
    return get___fxstat64()(version, fd, st);
}
EXPORT int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* st)
{
    // Both a drive name and an empty path with AT_EMPTY_PATH on one of our descriptors count as
    // the drive.
    const int ours = IsDriveName(path) || ((flags & AT_EMPTY_PATH) && path[0] == 0 && IsOurFd(dir));
    if (!ours) return get_statx()(dir, path, flags, mask, st);
    struct stat s;
    FakeStat(&s);
    memset(st, 0, sizeof *st);
    // Filled from FakeStat: basic statistics only, size 0, times in whole seconds.
    st->stx_mask = STATX_BASIC_STATS;
    st->stx_blksize = BLOCK;
    st->stx_nlink = 1;
    st->stx_uid = s.st_uid;
    st->stx_gid = s.st_gid;
    st->stx_mode = (uint16_t)s.st_mode;
    st->stx_ino = s.st_ino;
    st->stx_rdev_major = 11;
    st->stx_rdev_minor = (uint32_t)NodeMinor();
    st->stx_dev_major = 0;
    st->stx_dev_minor = 5;
    st->stx_atime.tv_sec = st->stx_mtime.tv_sec = st->stx_ctime.tv_sec = s.st_mtime;
    return 0;
}
EXPORT int access(const char* path, int mode)
{
    // Read, write and existence checks pass without contacting the run process; execute is refused
    // with EACCES, like a device node with mode 0660.
    if (IsDriveName(path)) return (mode & X_OK) ? (errno = EACCES, -1) : 0;
    return get_access()(path, mode);
}
EXPORT int faccessat(int dir, const char* path, int mode, int flags)
{
    if (IsDriveName(path)) return (mode & X_OK) ? (errno = EACCES, -1) : 0;
    return get_faccessat()(dir, path, mode, flags);
}
