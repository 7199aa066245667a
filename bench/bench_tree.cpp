// Insertion speed of the image tree: entries per second for one folder of 200,000 files and for
// a tree of 100,000 files in 5,000 folders, beside the floor (a bare readdir + stat walk of the
// same folders) and, where installed, the peers genisoimage and xorriso computing the size of an
// image of the same tree (-print-size: they read and name every entry but write nothing).
//
//   bench_tree [--files N] [--tree-files N] [--tree-dirs N] [--no-peers] [--keep]
//
// The corpora are made of empty files in a temporary folder that is removed at the end (kept,
// and its name printed, with --keep; `bench_tree --corpus DIR` measures such a kept folder again).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/image/FileTree.h"
#include "engine/image/ImageModel.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Touch(const fs::path& p)
{
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

// The floor: what any tool must do at least, list every folder and stat every entry.
long WalkFloor(const std::string& dir)
{
    long n = 0;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, 0) != 0) continue;
        ++n;
        if (S_ISDIR(st.st_mode)) n += WalkFloor(dir + "/" + e->d_name);
    }
    closedir(d);
    return n;
}

bool Have(const char* tool)
{
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

constexpr int kPeerTimeout = 300;  // seconds

// Runs a peer on the corpus under `timeout`; its time and exit status (124: timed out).
double Peer(const std::string& command, int& status)
{
    const auto start = Clock::now();
    const int rc = std::system(("timeout " + std::to_string(kPeerTimeout) + " " + command + " >/dev/null 2>&1").c_str());
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 255;
    return Seconds(start);
}

void PrintPeer(const char* label, double ours, double t, int status)
{
    if (status == 0)
        std::printf("  %-32s %7.3f s  kavrello/peer time %.2fx\n", label, t, ours / t);
    else if (status == 124)
        std::printf("  %-32s did not finish within %d s\n", label, kPeerTimeout);
    else
        std::printf("  %-32s failed (exit %d) after %.3f s\n", label, status, t);
}

struct Result {
    long entries;
    double seconds;
};

Result InsertCorpus(const fs::path& dir)
{
    auto cd = std::make_unique<kav::TCDFiles>();
    kav::ClearAll(*cd);
    const auto start = Clock::now();
    const kav::pDirEntry t = kav::InsertDir(*cd, "\\", dir.c_str(), "*.*", true, false);
    const double s = Seconds(start);
    if (t == nullptr) std::fprintf(stderr, "InsertDir failed for %s\n", dir.c_str());
    return {cd->FileCounter, s};
}

void Report(const char* name, const fs::path& dir, bool peers)
{
    const Result ours = InsertCorpus(dir);
    const auto floorStart = Clock::now();
    const long walked = WalkFloor(dir.string());
    const double floor = Seconds(floorStart);
    std::printf("%s\n", name);
    std::printf("  kavrello InsertDir   %8ld entries  %7.3f s  %10.0f entries/s\n", ours.entries, ours.seconds,
                ours.entries / ours.seconds);
    std::printf("  floor (readdir+stat) %8ld entries  %7.3f s  %10.0f entries/s  kavrello/floor time %.1fx\n", walked,
                floor, walked / floor, ours.seconds / floor);
    if (!peers) return;
    const std::string quoted = "'" + dir.string() + "'";
    int status = 0;
    if (Have("genisoimage")) {
        const double t = Peer("genisoimage -quiet -J -R -print-size " + quoted, status);
        PrintPeer("genisoimage -print-size", ours.seconds, t, status);
    }
    if (Have("xorriso")) {
        const double t = Peer("xorriso -as mkisofs -quiet -J -R -print-size " + quoted, status);
        PrintPeer("xorriso -as mkisofs -print-size", ours.seconds, t, status);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    long files = 200000, treeFiles = 100000, treeDirs = 5000;
    bool peers = true;
    bool keep = false;
    std::string corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() { return i + 1 < argc ? std::atol(argv[++i]) : 0L; };
        if (a == "--files") files = next();
        else if (a == "--tree-files") treeFiles = next();
        else if (a == "--tree-dirs") treeDirs = next();
        else if (a == "--no-peers") peers = false;
        else if (a == "--keep") keep = true;
        else if (a == "--corpus" && i + 1 < argc) corpus = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--files N] [--tree-files N] [--tree-dirs N] [--no-peers] [--keep] [--corpus DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    if (files <= 0 || treeFiles <= 0 || treeDirs <= 0) return 2;

    if (!corpus.empty()) {
        Report("One folder:", fs::path(corpus) / "flat", peers);
        Report("A tree:", fs::path(corpus) / "tree", peers);
        return 0;
    }
    char tmpl[] = "/tmp/kavrello_bench_tree_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = tmpl;
    struct Cleanup {
        fs::path p;
        bool keep;
        ~Cleanup()
        {
            std::error_code ec;
            if (!keep) fs::remove_all(p, ec);
        }
    } cleanup{root, keep};

    std::printf("Creating the corpora in %s ...\n", root.c_str());
    const fs::path flat = root / "flat";
    fs::create_directory(flat);
    char name[64];
    for (long i = 1; i <= files; ++i) {
        std::snprintf(name, sizeof name, "file_%06ld.txt", i);
        Touch(flat / name);
    }
    const fs::path tree = root / "tree";
    fs::create_directory(tree);
    // 5,000 folders, 50 top-level ones with 99 subfolders each (and the top ones hold files too).
    const long top = 50;
    std::vector<fs::path> folders;
    for (long t = 0; t < top && long(folders.size()) < treeDirs; ++t) {
        std::snprintf(name, sizeof name, "Folder %02ld", t);
        folders.push_back(tree / name);
        fs::create_directory(folders.back());
    }
    for (long i = 0; long(folders.size()) < treeDirs; ++i) {
        std::snprintf(name, sizeof name, "Sub folder %04ld", i);
        folders.push_back(folders[std::size_t(i % top)] / name);
        fs::create_directory(folders.back());
    }
    for (long i = 0; i < treeFiles; ++i) {
        std::snprintf(name, sizeof name, "Document number %06ld.dat", i);
        Touch(folders[std::size_t(i % treeDirs)] / name);
    }

    std::printf("\n");
    char title[128];
    std::snprintf(title, sizeof title, "One folder of %ld files (same prefix):", files);
    Report(title, flat, peers);
    std::snprintf(title, sizeof title, "A tree of %ld files in %ld folders:", treeFiles, treeDirs);
    Report(title, tree, peers);
    if (keep) std::printf("\nCorpus kept in %s\n", root.c_str());
    return 0;
}
