// Smart references: files of the image with identical content are stored once. Files that share
// their size with another are hashed (MD5); a later file whose digest equals an earlier one's,
// and whose bytes then compare equal, becomes a reference to it (ReferenceEntry): the layout
// gives it the earlier file's sectors and the stream does not write it again.
//
// Threads: GenerateSmartReferences runs on the owner thread and starts TSmartReferenceThread,
// which works alone on the file entries until it reports through cbGenSmRefEvent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Events.h"
#include "engine/image/ImageModel.h"
#include "engine/stream/Run.h"
#include "engine/ops/MD5Stream.h"
#include "platform/Thread.h"

namespace kav {

// The candidates, in table order: entries with a source (a path or a data callback), a
// non-zero size and no directory.
std::vector<pFileEntry> SmartReferenceCandidates(TCDFiles& cd);

// Starts the generation: status 11, SmartReferencesSize = sectors of all candidates, the
// handler stored in cbGenSmRefEvent, the thread started. True.
bool GenerateSmartReferences(TOperationRun& run, const TSmartRefGenDoneEvent& OnDone);

class TSmartReferenceThread : public TThread {
public:
    explicit TSmartReferenceThread(TOperationRun& run);

    TOperationRun& Run;
    TCDFiles* const CDFiles;

protected:
    void Execute() override;
    void ExecuteFailed() noexcept override;

private:
    // The digest of an entry's content into its Hash; false when it cannot be read whole (the
    // source went away, or an abort).
    bool HashEntry(pFileEntry e);
    // Whether two entries of one size hold the same bytes (equal digests are not proof).
    bool SameContent(pFileEntry a, pFileEntry b);
    void Report();

    std::unique_ptr<std::uint8_t[]> buffer_;  // 64 KiB pieces for hashing
    std::unique_ptr<std::uint8_t[]> other_;   // the second file's piece when comparing
    std::int64_t savedBytes_ = 0;
    bool reported_ = false;
};

}  // namespace kav
