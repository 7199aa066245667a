#include "engine/ops/SmartReferences.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "engine/Status.h"
#include "platform/FileIO.h"
#include "platform/FindFiles.h"
#include "platform/NotifyQueue.h"

namespace kav {

namespace {

constexpr std::uint32_t kPiece = 65536;

// Sequential reader of an entry's content: its source file, or its data callback.
class TEntryReader {
public:
    TEntryReader(TObject* sender, pFileEntry e) : sender_(sender), entry_(e)
    {
        if (!e->mfcbFunction)
            file_ = TFileHandle(OpenFileForRead(NativePath(e->Path)));
    }
    bool Valid() const { return entry_->mfcbFunction ? true : file_.Valid(); }

    // The next `size` bytes; false when the source has fewer or cannot be read.
    bool Next(std::uint8_t* into, std::uint32_t size)
    {
        if (entry_->mfcbFunction) {
            std::memset(into, 0, size);
            std::uint32_t asked = size;
            entry_->mfcbFunction(sender_, entry_, std::uint32_t(position_), into, asked);
        } else if (ReadFull(file_.Get(), std::span(into, size)) != std::int64_t(size)) {
            return false;
        }
        position_ += size;
        return true;
    }

private:
    TObject* sender_;
    pFileEntry entry_;
    TFileHandle file_;
    std::int64_t position_ = 0;
};

}  // namespace

std::vector<pFileEntry> SmartReferenceCandidates(TCDFiles& cd)
{
    std::vector<pFileEntry> list;
    for (const auto& owned : cd.Files) {
        pFileEntry e = owned.get();
        if (e != nullptr && e->DirRecord == nullptr && e->FileSize > 0 && !e->Imported &&
            (!e->Path.empty() || e->mfcbFunction))
            list.push_back(e);
    }
    return list;
}

bool GenerateSmartReferences(TOperationRun& run, const TSmartRefGenDoneEvent& OnDone)
{
    TCDFiles& cd = run.Files;
    cd.cbGenSmRefEvent = OnDone;
    cd.ComponentStatus.store(csGeneratingSmartReferences);
    std::uint64_t sectors = 0;
    for (pFileEntry e : SmartReferenceCandidates(cd))
        sectors += SectorCount(e->FileSize);
    cd.SmartReferencesSize.store(std::uint32_t(std::min<std::uint64_t>(sectors, 0xFFFFFFFFu)));
    cd.SmartReferencesProgress.store(0);
    run.DoneReported.store(false);
    run.Start(std::make_unique<TSmartReferenceThread>(run));
    return true;
}

TSmartReferenceThread::TSmartReferenceThread(TOperationRun& run) : Run(run), CDFiles(&run.Files)
{
    SetPriority(TThreadPriority::tpLower);
    CDFiles->NoOfFiles = CDFiles->FileCounter;
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
    other_ = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
}

bool TSmartReferenceThread::HashEntry(pFileEntry e)
{
    if (!e->Hash.empty())
        return true;
    TEntryReader reader(this, e);
    if (!reader.Valid())
        return false;
    TMD5Stream md5;
    for (std::int64_t left = e->FileSize; left > 0;) {
        const auto piece = std::uint32_t(std::min<std::int64_t>(left, kPiece));
        if (!reader.Next(buffer_.get(), piece))
            return false;
        md5.Update(std::span(buffer_.get(), piece));
        left -= piece;
        CDFiles->SmartReferencesProgress.fetch_add(SectorCount(piece));
        if (left > 0 && Run.Aborted())
            return false;
    }
    e->Hash = md5.DigestString();
    return true;
}

bool TSmartReferenceThread::SameContent(pFileEntry a, pFileEntry b)
{
    TEntryReader ra(this, a), rb(this, b);
    if (!ra.Valid() || !rb.Valid())
        return false;
    for (std::int64_t left = a->FileSize; left > 0;) {
        const auto piece = std::uint32_t(std::min<std::int64_t>(left, kPiece));
        if (!ra.Next(buffer_.get(), piece) || !rb.Next(other_.get(), piece))
            return false;
        if (std::memcmp(buffer_.get(), other_.get(), piece) != 0)
            return false;
        left -= piece;
        if (Run.Aborted())
            return false;
    }
    return true;
}

void TSmartReferenceThread::Execute()
{
    TCDFiles& cd = *CDFiles;
    cd.ErrorNumber.store(ERR_NONE);
    cd.SmartReferencesProgress.store(0);
    savedBytes_ = 0;

    // Sorted by size, table order among equals, so that the first of a group is the one written.
    std::vector<pFileEntry> list = SmartReferenceCandidates(cd);
    std::stable_sort(list.begin(), list.end(), [](pFileEntry a, pFileEntry b) { return a->FileSize < b->FileSize; });

    for (std::size_t j = 0; j < list.size() && !Run.Aborted();) {
        // One run of equal sizes. A file alone in its size is never read.
        std::size_t end = j + 1;
        while (end < list.size() && list[end]->FileSize == list[j]->FileSize)
            ++end;
        if (end - j == 1) {
            cd.SmartReferencesProgress.fetch_add(SectorCount(list[j]->FileSize));
            j = end;
            continue;
        }
        // The files of the run written for themselves, by digest; each later file refers to the
        // first of them whose bytes it equals.
        std::unordered_map<std::string, std::vector<pFileEntry>> written;
        for (std::size_t k = j; k < end && !Run.Aborted(); ++k) {
            pFileEntry p = list[k];
            if (p->ReferenceEntry != nullptr) {
                cd.SmartReferencesProgress.fetch_add(SectorCount(p->FileSize));
                continue;  // made a reference by an earlier run
            }
            if (!HashEntry(p))
                continue;  // unreadable or aborted: it is written as it is
            auto& same = written[p->Hash];
            pFileEntry target = nullptr;
            for (pFileEntry s : same)
                if (SameContent(s, p)) {
                    target = s;
                    break;
                }
            if (target == nullptr) {
                same.push_back(p);
                continue;
            }
            p->ReferenceEntry = target;
            p->Path.clear();
            p->mfcbFunction = nullptr;
            savedBytes_ += std::int64_t(SectorCount(p->FileSize)) * kSectorSize;
        }
        j = end;
    }
    if (Run.Aborted())
        cd.ErrorNumber.store(ERR_ABORTED);
    if (savedBytes_ > 0)
        cd.Prepared = false;  // references move files: the layout must run again
    cd.SmartReferencesProgress.store(cd.SmartReferencesSize.load());
    Report();
}

void TSmartReferenceThread::ExecuteFailed() noexcept
{
    std::uint32_t none = ERR_NONE;
    CDFiles->ErrorNumber.compare_exchange_strong(none, ERR_INTERNAL);
    Report();
}

void TSmartReferenceThread::Report()
{
    if (reported_)
        return;
    reported_ = true;
    TCDFiles& cd = *CDFiles;
    cd.SmartReferencesSavedBytes.store(savedBytes_);
    const std::uint32_t error = cd.ErrorNumber.load();
    // The event's count is 32-bit: a larger saving is given as its largest value (the
    // component's SmartReferencesSavedBytes has the real figure).
    const auto canSave = std::int32_t(std::min<std::int64_t>(savedBytes_, std::numeric_limits<std::int32_t>::max()));
    cd.ComponentStatus.store(csIdle);
    const TSmartRefGenDoneEvent handler = cd.cbGenSmRefEvent;
    Run.DoneReported.store(true);
    if (!handler)
        return;
    if (cd.hWNDFE != nullptr)
        cd.hWNDFE->PostMessage(WM_SMARTREFDONE, error, canSave);
    else
        handler(this, error != 0, canSave);
}

}  // namespace kav
