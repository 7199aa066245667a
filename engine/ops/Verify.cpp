#include "engine/ops/Verify.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/Status.h"
#include "engine/device/DriveControl.h"
#include "engine/ops/MD5Stream.h"
#include "engine/ops/SessionReader.h"
#include "platform/FileIO.h"
#include "platform/FindFiles.h"
#include "platform/NotifyQueue.h"
#include "platform/Text.h"

namespace kav {

namespace {

constexpr const char* kNoDigest = "-";  // an empty file, or a disc read that failed
// How long a wait for the other reader lasts before the abort flag is looked at again.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

// Whether the entry is checked: it has a source of its own on disk and was written now
// (memory files, references, directories and files of earlier sessions are not).
bool Verified(const TFileEntry& e)
{
    return e.DirRecord == nullptr && !e.Path.empty() && !e.Imported && e.ReferenceEntry == nullptr;
}

// The identifier of a directory or file as the session reader decodes it from the tree it reads:
// the Joliet identifier, or the ISO 9660 bytes (UTF-8 when they are, else one character per
// byte) without a file's closing '.'.
std::u16string ReadBackName(std::u16string_view joliet, const std::string& iso, bool useJoliet, bool isFile)
{
    if (useJoliet) return std::u16string(joliet);
    std::u16string name = FromUtf8(iso);
    if (std::any_of(name.begin(), name.end(), [](char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; })) {
        name.clear();
        for (char c : iso) name.push_back(char16_t(static_cast<unsigned char>(c)));
    }
    if (isFile && name.size() > 1 && name.back() == u'.') name.pop_back();
    return name;
}

// The files of the session just written as its directories record them, read back from the
// disc: a file of the image is on the disc when the tree a reader uses (Joliet when there is
// one, else ISO 9660) names it under its recorded path, at its sectors and with its size.
class TRecordedTree {
public:
    // False when the session's tree cannot be read at all.
    bool Read(TCDFiles& cd, TSCSIDevice& device)
    {
        disc_ = std::make_unique<TCDFiles>();
        ClearAll(*disc_);
        const std::uint32_t start = cd.FirstWritableSector;
        const TSectorSource source{[&device](std::uint32_t sector, std::span<Byte, kSectorSize> out) {
                                       return Read10(device, sector, 1, out.data());
                                   },
                                   start + cd.TotalImageSize};
        const auto descriptor = FindSessionDescriptor(source, start + 16, 16);
        if (!descriptor) return false;
        joliet_ = descriptor->Joliet;
        ImportTree(*disc_, source, *descriptor, disc_->RootDir);
        for (const auto& d : cd.Dirs)
            if (d)
                for (pFileEntry e = d->Files; e != nullptr; e = e->NextFile) parents_[e] = d.get();
        return true;
    }

    bool Holds(const TCDFiles& cd, const TFileEntry& e) const
    {
        const auto parent = parents_.find(&e);
        if (parent == parents_.end()) return false;
        std::vector<const TDirEntry*> chain;
        for (const TDirEntry* d = parent->second; d != nullptr && d != cd.RootDir && d->Parent != d; d = d->Parent)
            chain.push_back(d);
        pDirEntry at = disc_->RootDir;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const pFileEntry found =
                at->NameIndex.Find(ReadBackName((*it)->JolietIdentifier, (*it)->IsoIdentifier, joliet_, false));
            if (found == nullptr || found->DirRecord == nullptr) return false;
            at = found->DirRecord;
        }
        const pFileEntry found = at->NameIndex.Find(ReadBackName(JolietNameOf(e), e.IsoIdentifier, joliet_, true));
        if (found == nullptr || found->DirRecord != nullptr || found->FileSize != e.FileSize) return false;
        return e.FileSize == 0 || found->Address == e.Address + cd.FirstDataSector + cd.FirstWritableSector;
    }

private:
    std::unique_ptr<TCDFiles> disc_;
    std::unordered_map<const TFileEntry*, const TDirEntry*> parents_;
    bool joliet_ = false;
};

enum class TSource : std::uint8_t { Pending, Read, Failed };

// The sources' reader: hashes, in the order of the files checked, the sources whose digest is
// not known yet, and leaves each result in that file's slot for the verify thread. It runs
// ahead of the disc side as far as it can; it stops between pieces when asked or aborted.
class TSourceDigestThread final : public TThread {
public:
    // paths: one per file checked, empty where no source is to be read.
    TSourceDigestThread(TOperationRun& run, std::vector<std::string> paths)
        : run_(run), cd_(run.Files), paths_(std::move(paths)), digests_(paths_.size()),
          slots_(std::make_unique<std::atomic<TSource>[]>(paths_.size())),
          buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kVerifyPiece))
    {
        // Created by the verify thread, it starts at that thread's lowered priority: normal
        // keeps the two readers level, so that neither waits for the other's share.
        SetPriority(TThreadPriority::tpNormal);
    }

    // The result of slot k, waiting while it may still come. Pending only after an abort; a
    // worker that ended without filling the slot (it failed) leaves the source failed.
    TSource Wait(std::size_t k)
    {
        std::unique_lock lock(lock_);
        while (slots_[k].load() == TSource::Pending && !ended_ && !run_.Aborted())
            published_.wait_for(lock, kWaitSlice);
        const TSource state = slots_[k].load();
        return state == TSource::Pending && ended_ ? TSource::Failed : state;
    }
    // Without waiting: whether the source of slot k is known to have failed.
    bool Failed(std::size_t k) const { return slots_[k].load() == TSource::Failed; }
    // The digest of slot k once Wait gave Read; the worker no longer touches it then.
    std::string TakeDigest(std::size_t k) { return std::move(digests_[k]); }
    void Stop() { stop_.store(true); }

protected:
    void Execute() override
    {
        const std::function<bool()> stop = [this] { return stop_.load() || run_.Aborted(); };
        for (std::size_t k = 0; k < paths_.size() && !stop(); ++k)
            if (!paths_[k].empty())
                Publish(k, SourceDigest(paths_[k], std::span(buffer_.get(), kVerifyPiece), stop));
        End();
    }

    void ExecuteFailed() noexcept override
    {
        std::uint32_t none = ERR_NONE;
        cd_.ErrorNumber.compare_exchange_strong(none, ERR_INTERNAL);
        End();
    }

private:
    void Publish(std::size_t k, std::string digest)
    {
        std::lock_guard lock(lock_);
        const bool read = !digest.empty();
        digests_[k] = std::move(digest);
        slots_[k].store(read ? TSource::Read : TSource::Failed);
        published_.notify_all();
    }

    void End() noexcept
    {
        std::lock_guard lock(lock_);
        ended_ = true;
        published_.notify_all();
    }

    TOperationRun& run_;
    TCDFiles& cd_;
    const std::vector<std::string> paths_;
    std::vector<std::string> digests_;                  // written before the slot turns Read
    std::unique_ptr<std::atomic<TSource>[]> slots_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;                                   // with published_: a slot or ended_ changed
    std::condition_variable published_;
    bool ended_ = false;
};

// The source worker of one verify: started and owned by the verify thread, and stopped and
// waited for when the verify ends, however it ends, so that it never outlives the final report
// (and the run, which waits for the verify thread, never ends before it).
class TSourceSide {
public:
    TSourceSide(TOperationRun& run, std::vector<std::string> paths)
    {
        if (std::all_of(paths.begin(), paths.end(), [](const std::string& p) { return p.empty(); }))
            return;
        thread_ = std::make_unique<TSourceDigestThread>(run, std::move(paths));
        thread_->Resume();
    }
    TSourceSide(const TSourceSide&) = delete;
    TSourceSide& operator=(const TSourceSide&) = delete;
    ~TSourceSide() { End(); }

    // Asks the worker to stop and waits for it (at most one piece of a source). The wait comes
    // before the destruction: the worker's own members must outlive its Execute.
    void End()
    {
        if (!thread_)
            return;
        thread_->Stop();
        thread_->WaitFor();
        thread_.reset();
    }
    // Only for files whose source is read (a path was given).
    TSourceDigestThread& operator*() { return *thread_; }
    TSourceDigestThread* operator->() { return thread_.get(); }

private:
    std::unique_ptr<TSourceDigestThread> thread_;
};

}  // namespace

std::string SourceDigest(const std::string& nativePath, std::span<std::uint8_t> buffer,
                         const std::function<bool()>& Stop)
{
    TFileHandle file(OpenFileForRead(nativePath));
    if (!file)
        return {};
    const auto piece = buffer.first(kVerifyPiece);
    TMD5Stream md5;
    for (;;) {
        const std::int64_t n = ReadFull(file.Get(), piece);
        if (n < 0)
            return {};
        md5.Update(piece.first(std::size_t(n)));
        if (n < std::int64_t(piece.size()))
            break;
        if (Stop && Stop())
            return {};
    }
    return md5.DigestString();
}

std::string DiscDigest(TCDFiles& cd, TSCSIDevice& device, const TFileEntry& e, std::span<std::uint8_t> buffer,
                       const std::function<bool()>& GiveUp, const std::function<bool()>& Aborted)
{
    std::uint32_t lba = e.Address + cd.FirstDataSector + cd.FirstWritableSector;
    TMD5Stream md5;
    for (std::int64_t left = e.FileSize; left > 0;) {
        const auto piece = std::uint32_t(std::min<std::int64_t>(left, kVerifyPiece));
        const auto sectors = std::uint16_t(SectorCount(piece));
        if ((GiveUp && GiveUp()) || !Read10(device, lba, sectors, buffer.data())) {
            // The rest of the file counts as examined, so progress still reaches the end.
            cd.VerifyProgress.fetch_add(SectorCount(left));
            return kNoDigest;
        }
        // Only the file's bytes: the rest of its last sector is padding.
        md5.Update(buffer.first(piece));
        cd.VerifyProgress.fetch_add(sectors);
        lba += sectors;
        left -= piece;
        if (left > 0 && Aborted && Aborted())
            return kNoDigest;
    }
    return md5.DigestString();
}

bool VerifyDisc(TOperationRun& run, TSCSIDevice& device, bool StopOnMismatch, bool FireVerifyEventOnAllFiles,
                const TVerifyDoneEvent& OnVerifyDone)
{
    TCDFiles& cd = run.Files;
    cd.cbVerifyDone = OnVerifyDone;
    cd.ComponentStatus.store(csVerifying);
    std::uint64_t sectors = 0;
    for (const auto& e : cd.Files)
        if (e && Verified(*e))
            sectors += SectorCount(e->FileSize);
    cd.VerifySize.store(std::uint32_t(std::min<std::uint64_t>(sectors, 0xFFFFFFFFu)));
    cd.VerifyProgress.store(0);
    run.DoneReported.store(false);
    cd.DriveInUse.store(true);
    auto thread = std::make_unique<TVerifyDiscThread>(run, &device);
    thread->StopOnMismatch = StopOnMismatch;
    thread->FireVerifyEventOnAllFiles = FireVerifyEventOnAllFiles;
    run.Start(std::move(thread));
    return true;
}

TVerifyDiscThread::TVerifyDiscThread(TOperationRun& run, TSCSIDevice* Device_) : Run(run), CDFiles(&run.Files), Device(Device_)
{
    ResetMeasurement(*Device);
    SetPriority(TThreadPriority::tpLower);
    CDFiles->NoOfFiles = CDFiles->FileCounter;
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kVerifyPiece);
}

void TVerifyDiscThread::Execute()
{
    TCDFiles& cd = *CDFiles;
    bool anyFailed = false;
    cd.VerifyProgress.store(0);

    // The files to check, in order, and for each the source to hash (none when the file is
    // empty or its digest is known, from smart references or an earlier run).
    std::vector<std::pair<std::int32_t, pFileEntry>> checks;
    std::vector<std::string> paths;
    const auto count = std::min<std::size_t>(std::size_t(std::max(cd.FileCounter, 0)), cd.Files.size());
    for (std::size_t i = 0; i < count; ++i) {
        const pFileEntry e = cd.Files[i].get();
        if (e == nullptr || !Verified(*e))
            continue;
        checks.emplace_back(std::int32_t(i), e);
        paths.push_back(e->FileSize > 0 && e->Hash.empty() ? NativePath(e->Path) : std::string());
    }

    // A file that the disc's directories do not name is missing, whatever its sectors hold.
    TRecordedTree recorded;
    const bool treeRead = recorded.Read(cd, *Device);

    {
        TSourceSide sources(Run, paths);
        const std::span buffer(buffer_.get(), kVerifyPiece);
        for (std::size_t k = 0; k < checks.size(); ++k) {
            const auto [index, e] = checks[k];
            bool failed;
            if (e->FileSize == 0) {
                e->Hash.assign(1, kNoDigest[0]);
                failed = false;
            } else {
                const bool hashSource = !paths[k].empty();
                // A source that cannot be read cannot vouch for the disc: the file fails, and
                // the disc side stops reading it as soon as that is known.
                const std::string disc =
                    DiscDigest(cd, *Device, *e, buffer,
                               hashSource ? std::function<bool()>([&, k = k] { return sources->Failed(k); })
                                          : std::function<bool()>(),
                               [this] { return Run.Aborted(); });
                if (hashSource && sources->Wait(k) == TSource::Read)
                    e->Hash = sources->TakeDigest(k);
                // A source that changed while it was written differs from the disc whatever
                // the digests say (a file that grew keeps its old bytes in front).
                failed = e->SourceChanged || e->Hash.empty() || disc != e->Hash;
            }
            failed = failed || !treeRead || !recorded.Holds(cd, *e);
            anyFailed = anyFailed || failed;
            if (failed || FireVerifyEventOnAllFiles)
                ReportFile(index, failed);
            if (Run.Aborted()) {
                // The files after this one were not checked: a cut-short run never ends as a
                // disc that verified clean, even when every file it reached matched.
                anyFailed = true;
                cd.ComponentStatus.store(csAborting);
                cd.ErrorNumber.store(ERR_ABORTED);
                break;
            }
            if (failed && StopOnMismatch)
                break;
        }
        sources.End();
    }
    ReportEnd(anyFailed);
}

void TVerifyDiscThread::ExecuteFailed() noexcept
{
    std::uint32_t none = ERR_NONE;
    CDFiles->ErrorNumber.compare_exchange_strong(none, ERR_INTERNAL);
    ReportEnd(true);
}

void TVerifyDiscThread::ReportFile(std::int32_t fileId, bool failed)
{
    TCDFiles& cd = *CDFiles;
    if (!cd.cbVerifyDone)
        return;
    if (cd.hWNDFE != nullptr)
        cd.hWNDFE->PostMessage(WM_VERIFYDONE, std::uintptr_t(std::intptr_t(fileId)), failed ? -1 : 0);
    else
        cd.cbVerifyDone(this, Device->SelectedDevice, fileId, failed);
}

void TVerifyDiscThread::ReportEnd(bool anyFailed)
{
    if (ended_)
        return;
    ended_ = true;
    TCDFiles& cd = *CDFiles;
    cd.ComponentStatus.store(csIdle);
    cd.DriveInUse.store(false);
    Run.DoneReported.store(true);
    ReportFile(-1, anyFailed);
}

}  // namespace kav
