// The abstract stream the engine's byte sinks derive from: bytes go in with Write, come out
// with Read, and a position moves with Seek. A derived stream implements what it supports.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace kav {

enum class TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
    ~TStream() override = default;
    // Reads up to Count bytes into Buffer; returns the bytes read.
    virtual std::int32_t Read(void* Buffer, std::int32_t Count) = 0;
    // Writes Count bytes from Buffer; returns the bytes taken.
    virtual std::int32_t Write(const void* Buffer, std::int32_t Count) = 0;
    // Moves the position; returns the new position, or -1 when the stream cannot seek.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
};

}  // namespace kav
