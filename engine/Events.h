// The event types through which the engine calls back into its owner. Each is a callable
// bound to an object (a method pointer in the component's terms); an empty one is "nil".
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Types.h"

namespace kav {

struct TFileEntry;

// Asks a memory file for its bytes: fill Buffer with at most Size bytes starting at Position.
using TGetDataEvent = std::function<void(TObject* Sender, TFileEntry* FileEntry, std::uint32_t Position,
                                         void* Buffer, std::uint32_t& Size)>;
// Raised before an entry is added; the handler may change fd or set Skip.
using TAddFileEvent = std::function<void(TObject* Sender, const char16_t* Path, WIN32_FIND_DATAW& fd, bool& Skip)>;
using TWriteDoneEvent = std::function<void(TObject* Sender, std::uint8_t DeviceId, bool WriteFailed)>;
using TEraseDoneEvent = std::function<void(TObject* Sender, std::uint8_t DeviceId, bool EraseFailed)>;
using TVerifyDoneEvent = std::function<void(TObject* Sender, std::uint8_t DeviceId, std::int32_t FileId, bool Failed)>;
// Completion messages the worker threads post to the component's notification queue
// (WM_USER + 101 .. 104).
inline constexpr std::uint32_t WM_ERASEDONE = 0x0400 + 101;
inline constexpr std::uint32_t WM_WRITEDONE = 0x0400 + 102;
inline constexpr std::uint32_t WM_VERIFYDONE = 0x0400 + 103;
inline constexpr std::uint32_t WM_SMARTREFDONE = 0x0400 + 104;

using TSmartRefGenDoneEvent = std::function<void(TObject* Sender, bool Failed, std::int32_t CanSaveBytes)>;

}  // namespace kav
