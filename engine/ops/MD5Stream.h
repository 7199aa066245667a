// TMD5Stream: a write-only stream whose DigestString is the MD5 digest (RFC 1321) of every byte
// written since the last reset. Verification and duplicate detection feed file contents into
// it in large pieces.
//
// Whole 64-byte blocks are compressed straight from the caller's buffer; only the bytes of a
// block that a write leaves unfinished wait in Buffer. Any thread, one at a time per object.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/Stream.h"

namespace kav {

class TMD5Stream : public TStream {
public:
    TMD5Stream() { Reset(); }

    // The stream cannot be read: 0.
    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    // Adds Count bytes; returns Count (0 for a negative count).
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;
    // Moves nothing: -1.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

    // The same for a span of any length.
    void Update(std::span<const std::uint8_t> bytes);
    // Pads, appends the length, writes the 16-byte digest and resets.
    void Finish(std::span<std::uint8_t, 16> Digest);
    // Finish, then the digest as 32 upper-case hexadecimal digits. Reading it resets the stream,
    // so a second read without new writes gives the digest of empty input.
    std::string DigestString();
    // Back to the initial state.
    void Reset();

    std::int64_t BlockCount = 0;           // 64-byte blocks compressed
    std::uint32_t BufCount = 0;            // bytes waiting in Buffer (0 to 63)
    std::array<std::uint8_t, 64> Buffer{};  // the block being collected
    std::uint32_t A = 0, B = 0, C = 0, D = 0;

private:
    // Compresses whole 64-byte blocks into the state.
    void TransformBlocks(const std::uint8_t* blocks, std::size_t count);
};

}  // namespace kav
