// Verification: the whole check against each of its two reads alone. The folder is burnt onto
// the blank disc in the virtual drive ($KAVRELLO_VDRIVE_HOME; bench/bench_verify.sh prepares
// it), then, with the sources and the drive's disc file in the page cache, the program times
//   (a) sources: every source read and hashed, as the verification's source side does it;
//   (b) disc:    every file read back through the drive and hashed, as its disc side does it;
//   (c) verify:  VerifyDisc, both sides at once (the known digests forgotten first);
// each the median of N runs after one warm-up round, and prints (c) / max(a, b).
//   bench_verify FOLDER [--runs N]          default N = 3
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/BurnerInternals.h"
#include "engine/component/DiscBurner.h"
#include "engine/ops/Verify.h"
#include "platform/FindFiles.h"

namespace {

using namespace kav;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// CPU seconds of the whole process so far (every thread).
double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a measurement on a thread of the priority the verification's readers have, so that
// under load every reader gets the same share of the processors.
double OnReaderThread(const std::function<double()>& measure)
{
    class TReader final : public TThread {
    public:
        explicit TReader(const std::function<double()>& m) : measure_(m) { SetPriority(TThreadPriority::tpLower); }
        double Result = 0;

    protected:
        void Execute() override { Result = measure_(); }

    private:
        const std::function<double()>& measure_;
    } reader(measure);
    reader.Resume();
    reader.WaitFor();
    return reader.Result;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "bench_verify: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Fail("usage: bench_verify FOLDER [--runs N]");
    const std::string folder = argv[1];
    int runs = 3;
    for (int i = 2; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));

    TComponent owner;
    TDiscBurner burner(&owner);
    if (!burner.InitializeASPI(true, "", "") || burner.DeviceCount() == 0 || !burner.SelectDevice(0))
        return Fail("no virtual drive (KAVRELLO_VDRIVE_HOME, a blank disc inserted?)");

    // The burn, as kavrello-cli burn FOLDER --virtual does it.
    burner.ClearAll();
    if (burner.InsertDirW(u"\\", WidePath(folder).c_str(), u"*", true, false) == nullptr)
        return Fail("cannot add the folder");
    burner.Prepare();
    bool written = false, writeFailed = false;
    burner.OnWriteDone = [&](TObject*, std::uint8_t, bool failed) {
        written = true;
        writeFailed = failed;
    };
    const auto burnStart = Clock::now();
    if (!burner.Burn())
        return Fail("the burn did not start");
    burner.NotifyWindow()->WaitUntil([&] { return written && !burner.OperationRunning(); });
    if (writeFailed)
        return Fail("the burn failed");
    std::printf("burnt %s in %.1f s\n", folder.c_str(), Seconds(burnStart));
    ::sync();  // no writeback of the burn during the measurements
    const auto ready = Clock::now() + std::chrono::seconds(60);
    while (!burner.TestUnitReady() && Clock::now() < ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::vector<pFileEntry> files;
    double bytes = 0;
    for (const auto& e : burner.Files().Files)
        if (e && !e->Path.empty() && e->FileSize > 0 && !e->Imported && e->ReferenceEntry == nullptr) {
            files.push_back(e.get());
            bytes += double(e->FileSize);
        }
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kVerifyPiece);
    const std::span piece(buffer.get(), kVerifyPiece);
    std::vector<std::string> digests(files.size());

    bool ok = true;
    const std::function<double()> sources = [&] {
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < files.size(); ++i) {
            digests[i] = SourceDigest(NativePath(files[i]->Path), piece, {});
            ok = ok && !digests[i].empty();
        }
        return Seconds(t0);
    };
    const std::function<double()> disc = [&] {
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < files.size(); ++i)
            ok = ok && DiscDigest(TBurnerInternals::Files(burner), TBurnerInternals::Device(burner), *files[i], piece, {}) == digests[i];
        return Seconds(t0);
    };
    bool ended = false, anyFailed = true;
    std::vector<double> parallel;  // CPU seconds per second of the verifications: 2 when both readers had a core
    burner.OnVerifyDone = [&](TObject*, std::uint8_t, std::int32_t fileId, bool failed) {
        if (fileId < 0) {
            ended = true;
            anyFailed = failed;
        }
    };
    const auto verify = [&] {
        for (const pFileEntry e : files)
            e->Hash.clear();
        ended = false;
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        ok = ok && burner.VerifyDisc(false, true);
        burner.NotifyWindow()->WaitUntil([&] { return ended && !burner.OperationRunning(); },
                                         std::chrono::milliseconds(-1), std::chrono::milliseconds(1));
        const double s = Seconds(t0);
        parallel.push_back((CpuSeconds() - cpu0) / s);
        ok = ok && !anyFailed;
        return s;
    };

    // Warm-up: both reads once, so that all three start from the same cached state.
    OnReaderThread(sources);
    OnReaderThread(disc);
    if (!ok)
        return Fail("the disc does not hold the sources");
    std::vector<double> a, b, c;
    for (int r = 0; r < runs; ++r) {
        a.push_back(OnReaderThread(sources));
        b.push_back(OnReaderThread(disc));
        c.push_back(verify());
    }
    if (!ok)
        return Fail("a read failed or the verification found a difference");
    const double ta = Median(a), tb = Median(b), tc = Median(c);
    const double mb = bytes / 1e6;
    std::printf("%zu files, %.0f MB; median of %d runs\n", files.size(), mb, runs);
    std::printf("(a) sources alone   %7.3f s  %7.1f MB/s\n", ta, mb / ta);
    std::printf("(b) disc alone      %7.3f s  %7.1f MB/s\n", tb, mb / tb);
    std::printf("(c) verification    %7.3f s  %7.1f MB/s  (%.2f cores busy)\n", tc, mb / tc, Median(parallel));
    std::printf("(c) / max(a, b) = %.2f (target <= 1.2); (c) / (a + b) = %.2f\n", tc / std::max(ta, tb), tc / (ta + tb));
    return 0;
}
