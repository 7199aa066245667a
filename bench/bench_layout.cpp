// Layout and header benchmark: Prepare + BuildHeader for a full tree (200,000 entries in 65,000
// directories), and the directory-record sort of one directory of 200,000 entries.
//
// Ratios: for the sort against a plain std::stable_sort of the same keys (the floor); with
// --peers also against genisoimage -print-size over the same tree written to disk (its layout
// pass, which also reads the tree; writing 200,000 files first takes minutes).
//   bench_layout [--peers]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/image/DiscNames.h"
#include "engine/image/HeaderBuilder.h"
#include "engine/image/ImageModel.h"
#include "engine/image/Layout.h"

namespace {

using namespace kav;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Appends e at the tail of the directory's singly linked file list, keeping LastFile so each
// append costs the same however long the list is; the first entry also becomes the list head.
void Append(TDirEntry& d, pFileEntry e)
{
    if (d.LastFile)
        d.LastFile->NextFile = e;
    else
        d.Files = e;
    d.LastFile = e;
}

void Name(pFileEntry e, const std::string& shortName, const std::string& longName)
{
    // Copies at most kShortNameSize - 1 bytes so that the strnlen below stays within the field.
    std::memcpy(e->ShortName, shortName.data(), std::min<std::size_t>(shortName.size(), kShortNameSize - 1));
    e->FileNameLength = std::uint8_t(strnlen(e->ShortName, kShortNameSize));
    // Widens byte by byte, which keeps the text only because every name built here is plain ASCII.
    e->LongName = e->LongNameWIN32 = std::u16string(longName.begin(), longName.end());
    e->FileNameLengthJ = std::uint8_t(e->LongName.size());
    e->Time = TSystemTime{2026, 12, 0, 13, 10, 0, 0, 0};
}

// A directory is two objects: its own TDirEntry, and a file entry in the parent's list whose
// DirRecord points to it, which is how walks of the tree find subdirectories.
pDirEntry AddDir(TCDFiles& cd, pDirEntry parent, int n)
{
    const std::string shortName = "DIR" + std::to_string(n);
    const std::string longName = "Folder number " + std::to_string(n);
    pDirEntry d = NewDirEntry(cd);
    d->Parent = parent;
    d->LongName = std::u16string(longName.begin(), longName.end());
    std::memcpy(d->ShortName, shortName.data(), shortName.size());
    d->DirNameLength = std::uint8_t(shortName.size());
    d->DirNameLengthJ = std::uint8_t(longName.size());
    pFileEntry e = NewFileEntry(cd);
    Name(e, shortName, longName);
    e->attributes = 0x10;
    e->DirRecord = d;
    Append(*parent, e);
    return d;
}

void AddFile(TCDFiles& cd, pDirEntry d, int n, std::mt19937& rng)
{
    const std::string shortName = "F" + std::to_string(n) + ".TXT";
    // The random part makes long names sort in a different order from their numbering, while short
    // names stay F<n>.TXT.
    const std::string longName = "Holiday photo " + std::to_string(rng() % 100000) + " copy " + std::to_string(n) + ".txt";
    pFileEntry e = NewFileEntry(cd);
    Name(e, shortName, longName);
    e->FileSize = std::int64_t(rng() % 200000);
    e->attributes = 0x20;
    Append(*d, e);
}

// 65,000 directories (a tree of fan-out 16) holding 200,000 entries in all.
void BuildTree(TCDFiles& cd)
{
    ClearAll(cd);
    std::mt19937 rng(42);
    std::vector<pDirEntry> dirs{cd.RootDir};
    // Parent index (i - 1) / 16 gives the fan-out of 16: directories 1 to 16 go under the root
    // (index 0), and i = 17 gives (17 - 1) / 16 = 1, the first of them.
    for (int i = 1; i < kMaxDirs; ++i) dirs.push_back(AddDir(cd, dirs[std::size_t((i - 1) / 16)], i));
    // Files go to uniformly chosen directories, root included, until cd.FileCounter reaches
    // kMaxFiles.
    for (int n = 0; cd.FileCounter < kMaxFiles; ++n) AddFile(cd, dirs[std::size_t(rng() % dirs.size())], n, rng);
}

// Climbs until the root, which is its own parent, so the root yields an empty string and a child
// of it yields "/" plus its long name.
std::string PathOf(const TDirEntry* d)
{
    std::string p;
    for (; d->Parent != d; d = d->Parent) p = "/" + std::string(d->LongName.begin(), d->LongName.end()) + p;
    return p;
}

double PeerPrintSize(const TCDFiles& cd)
{
    // A result of 0 means no peer figure; main prints nothing for the peer then.
    if (std::system("command -v genisoimage >/dev/null 2>&1") != 0) return 0;
    const auto root = std::filesystem::temp_directory_path() / "kav_bench_layout_tree";
    std::filesystem::remove_all(root);
    // All directories are made before any file is written, so every file has its folder.
    for (std::int32_t i = 0; i < cd.DirCounter; ++i) std::filesystem::create_directories(root.string() + PathOf(cd.Dirs[std::size_t(i)].get()));
    for (std::int32_t i = 0; i < cd.DirCounter; ++i) {
        const TDirEntry* d = cd.Dirs[std::size_t(i)].get();
        const std::string dir = root.string() + PathOf(d);
        for (pFileEntry e = d->Files; e; e = e->NextFile)
            if (!e->DirRecord) std::ofstream(dir + "/" + std::string(e->LongName.begin(), e->LongName.end()));
    }
    // Only the genisoimage run is timed, not the writing or removal of the tree.
    const auto start = Clock::now();
    const std::string cmd = "genisoimage -quiet -J -joliet-long -print-size '" + root.string() + "' >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    const double t = Seconds(start);
    std::filesystem::remove_all(root);
    return rc == 0 ? t : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool peers = argc > 1 && std::strcmp(argv[1], "--peers") == 0;
    auto owner = std::make_unique<TCDFiles>();
    TCDFiles& cd = *owner;

    BuildTree(cd);
    std::printf("tree: %d entries in %d directories\n", cd.FileCounter, cd.DirCounter);
    double best = 1e9;
    // Runs twice, Joliet alone and then with the UDF bridge; best keeps the Joliet-only time, the
    // one compared with genisoimage -J.
    for (const bool udf : {false, true}) {
        cd.JolietFS = true;
        cd.UDFBridge = udf;
        const auto start = Clock::now();
        Prepare(cd);
        const double tPrepare = Seconds(start);
        const bool ok = BuildHeader(cd);
        const double tTotal = Seconds(start);
        std::printf("Prepare + BuildHeader (Joliet%s): %.3f s (Prepare %.3f s), header %d sectors%s\n",
                    udf ? " + UDF" : "", tTotal, tPrepare, cd.IsoHeaderSize / 2048, ok ? "" : " FAILED");
        if (!udf) best = tTotal;
        cd.isom.reset();
    }
    if (peers) {
        const double peer = PeerPrintSize(cd);
        if (peer > 0)
            std::printf("genisoimage -J -print-size (same tree on disk): %.3f s; ratio ours/peer %.2f\n", peer,
                        best / peer);
    }

    // One directory of 200,000 entries.
    ClearAll(cd);
    std::mt19937 rng(7);
    // Numbers drawn from a million for 200,000 files repeat, so equal short names occur and the
    // floor is a stable sort as well.
    for (int n = 0; cd.FileCounter < kMaxFiles; ++n) AddFile(cd, cd.RootDir, int(rng() % 1000000), rng);
    std::vector<std::string> keys;
    // Keys are taken in list order, uppercased, before the sort reorders the list, so both sorts
    // start from the same order.
    for (pFileEntry e = cd.RootDir->Files; e; e = e->NextFile) keys.emplace_back(IsoUpperCase(e->ShortName));
    auto start = Clock::now();
    SortDirectoryRecords(*cd.RootDir);
    const double tSort = Seconds(start);
    start = Clock::now();
    std::stable_sort(keys.begin(), keys.end());
    const double tFloor = Seconds(start);
    std::printf("sort of one directory of %d entries: %.3f s; std::stable_sort of the keys %.3f s; ratio %.2f\n",
                cd.FileCounter, tSort, tFloor, tSort / tFloor);
    // Times the full layout and header for the single large directory, Joliet without UDF.
    cd.JolietFS = true;
    cd.UDFBridge = false;
    start = Clock::now();
    Prepare(cd);
    const bool ok = BuildHeader(cd);
    std::printf("Prepare + BuildHeader of that directory: %.3f s%s\n", Seconds(start), ok ? "" : " FAILED");
    return 0;
}
