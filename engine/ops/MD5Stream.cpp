/*
 * Computes the MD5 digest of every byte written into a write-only stream. Write passes bytes to
 * Update, which fills the 64-byte Buffer and hands each complete block to TransformBlocks.
 * TransformBlocks folds each block into the chaining words A to D and counts the blocks in
 * BlockCount. Finish pads the message, appends its bit length, emits the digest and resets the
 * state. DigestString wraps Finish and returns the digest as text. A digest is correct only if
 * hashing starts from the state Reset sets; Finish restores that state, so the next write begins a
 * new message.
 */
#include "engine/ops/MD5Stream.h"

#include <algorithm>
#include <cstring>

namespace kav {

namespace {

// Callers pass only shifts from 4 to 23, so both shift amounts stay inside 0..31.
constexpr std::uint32_t Rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// RFC 1321 3.4: the four auxiliary functions and one step, a = b + ((a + f(b,c,d) + x + t) <<< s).
constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
// Bitwise select: each bit comes from x where z is 1, else from y.
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (z & (x ^ y)); }
constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
constexpr std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// The caller names a different register as `a` at each step, in the order (a,b,c,d), (d,a,b,c),
// (c,d,a,b), (b,c,d,a), so every register is updated in turn.
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
                 std::uint32_t t, int s)
{
    a = b + Rotl(a + Fn(b, c, d) + x + t, s);
}

// Assembles the word byte by byte, so the result is little-endian whatever the host's byte order.
std::uint32_t LoadLE32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

// The stream is write-only: Read yields no bytes and Seek reports failure with -1.
std::int32_t TMD5Stream::Read(void*, std::int32_t) { return 0; }

std::int32_t TMD5Stream::Write(const void* Buffer_, std::int32_t Count)
{
    // A null buffer or a non-positive count hashes nothing and reports 0 bytes written.
    if (Count <= 0 || Buffer_ == nullptr)
        return 0;
    Update(std::span(static_cast<const std::uint8_t*>(Buffer_), std::size_t(Count)));
    return Count;
}

std::int64_t TMD5Stream::Seek(std::int64_t, TSeekOrigin) { return -1; }

void TMD5Stream::Reset()
{
    BlockCount = 0;
    BufCount = 0;
    Buffer.fill(0);
    // The four MD5 initial chaining values.
    A = 0x67452301u;
    B = 0xEFCDAB89u;
    C = 0x98BADCFEu;
    D = 0x10325476u;
}

void TMD5Stream::Update(std::span<const std::uint8_t> bytes)
{
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    // Completes a partly filled buffer first. Example: BufCount 50 plus 100 bytes takes 14 and
    // transforms that block. The remaining 86 bytes give one whole block, and 22 bytes stay
    // buffered.
    if (BufCount > 0) {
        const std::size_t take = std::min<std::size_t>(n, 64 - BufCount);
        std::memcpy(Buffer.data() + BufCount, p, take);
        BufCount += std::uint32_t(take);
        p += take;
        n -= take;
        // The input ran out before the block was full. The buffered bytes wait for the next
        // Update.
        if (BufCount < 64)
            return;
        TransformBlocks(Buffer.data(), 1);
        BufCount = 0;
    }
    // Whole blocks are hashed straight from the caller's memory, with no copy.
    if (const std::size_t whole = n / 64; whole > 0) {
        TransformBlocks(p, whole);
        p += whole * 64;
        n -= whole * 64;
    }
    if (n > 0) {
        std::memcpy(Buffer.data(), p, n);
        BufCount = std::uint32_t(n);
    }
}

void TMD5Stream::TransformBlocks(const std::uint8_t* blocks, std::size_t count)
{
    // Works on local copies and stores them back once after all blocks. Each block's result is
    // added onto the previous chaining value.
    std::uint32_t a0 = A, b0 = B, c0 = C, d0 = D;
    for (std::size_t blk = 0; blk < count; ++blk, blocks += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = LoadLE32(blocks + 4 * i);
        std::uint32_t a = a0, b = b0, c = c0, d = d0;
        // Round 1.
        Step<F>(a, b, c, d, x[0], 0xd76aa478, 7);   Step<F>(d, a, b, c, x[1], 0xe8c7b756, 12);
        Step<F>(c, d, a, b, x[2], 0x242070db, 17);  Step<F>(b, c, d, a, x[3], 0xc1bdceee, 22);
        Step<F>(a, b, c, d, x[4], 0xf57c0faf, 7);   Step<F>(d, a, b, c, x[5], 0x4787c62a, 12);
        Step<F>(c, d, a, b, x[6], 0xa8304613, 17);  Step<F>(b, c, d, a, x[7], 0xfd469501, 22);
        Step<F>(a, b, c, d, x[8], 0x698098d8, 7);   Step<F>(d, a, b, c, x[9], 0x8b44f7af, 12);
        Step<F>(c, d, a, b, x[10], 0xffff5bb1, 17); Step<F>(b, c, d, a, x[11], 0x895cd7be, 22);
        Step<F>(a, b, c, d, x[12], 0x6b901122, 7);  Step<F>(d, a, b, c, x[13], 0xfd987193, 12);
        Step<F>(c, d, a, b, x[14], 0xa679438e, 17); Step<F>(b, c, d, a, x[15], 0x49b40821, 22);
        // Round 2.
        Step<G>(a, b, c, d, x[1], 0xf61e2562, 5);   Step<G>(d, a, b, c, x[6], 0xc040b340, 9);
        Step<G>(c, d, a, b, x[11], 0x265e5a51, 14); Step<G>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
        Step<G>(a, b, c, d, x[5], 0xd62f105d, 5);   Step<G>(d, a, b, c, x[10], 0x02441453, 9);
        Step<G>(c, d, a, b, x[15], 0xd8a1e681, 14); Step<G>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
        Step<G>(a, b, c, d, x[9], 0x21e1cde6, 5);   Step<G>(d, a, b, c, x[14], 0xc33707d6, 9);
        Step<G>(c, d, a, b, x[3], 0xf4d50d87, 14);  Step<G>(b, c, d, a, x[8], 0x455a14ed, 20);
        Step<G>(a, b, c, d, x[13], 0xa9e3e905, 5);  Step<G>(d, a, b, c, x[2], 0xfcefa3f8, 9);
        Step<G>(c, d, a, b, x[7], 0x676f02d9, 14);  Step<G>(b, c, d, a, x[12], 0x8d2a4c8a, 20);
        // Round 3.
        Step<H>(a, b, c, d, x[5], 0xfffa3942, 4);   Step<H>(d, a, b, c, x[8], 0x8771f681, 11);
        Step<H>(c, d, a, b, x[11], 0x6d9d6122, 16); Step<H>(b, c, d, a, x[14], 0xfde5380c, 23);
        Step<H>(a, b, c, d, x[1], 0xa4beea44, 4);   Step<H>(d, a, b, c, x[4], 0x4bdecfa9, 11);
        Step<H>(c, d, a, b, x[7], 0xf6bb4b60, 16);  Step<H>(b, c, d, a, x[10], 0xbebfbc70, 23);
        Step<H>(a, b, c, d, x[13], 0x289b7ec6, 4);  Step<H>(d, a, b, c, x[0], 0xeaa127fa, 11);
        Step<H>(c, d, a, b, x[3], 0xd4ef3085, 16);  Step<H>(b, c, d, a, x[6], 0x04881d05, 23);
        Step<H>(a, b, c, d, x[9], 0xd9d4d039, 4);   Step<H>(d, a, b, c, x[12], 0xe6db99e5, 11);
        Step<H>(c, d, a, b, x[15], 0x1fa27cf8, 16); Step<H>(b, c, d, a, x[2], 0xc4ac5665, 23);
        // Round 4.
        Step<I>(a, b, c, d, x[0], 0xf4292244, 6);   Step<I>(d, a, b, c, x[7], 0x432aff97, 10);
        Step<I>(c, d, a, b, x[14], 0xab9423a7, 15); Step<I>(b, c, d, a, x[5], 0xfc93a039, 21);
        Step<I>(a, b, c, d, x[12], 0x655b59c3, 6);  Step<I>(d, a, b, c, x[3], 0x8f0ccc92, 10);
        Step<I>(c, d, a, b, x[10], 0xffeff47d, 15); Step<I>(b, c, d, a, x[1], 0x85845dd1, 21);
        Step<I>(a, b, c, d, x[8], 0x6fa87e4f, 6);   Step<I>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
        Step<I>(c, d, a, b, x[6], 0xa3014314, 15);  Step<I>(b, c, d, a, x[13], 0x4e0811a1, 21);
        Step<I>(a, b, c, d, x[4], 0xf7537e82, 6);   Step<I>(d, a, b, c, x[11], 0xbd3af235, 10);
        Step<I>(c, d, a, b, x[2], 0x2ad7d2bb, 15);  Step<I>(b, c, d, a, x[9], 0xeb86d391, 21);
        a0 += a;
        b0 += b;
        c0 += c;
        d0 += d;
    }
    A = a0;
    B = b0;
    C = c0;
    D = d0;
    // Counts 64-byte blocks, not bytes. Finish multiplies this count back into the message length.
    BlockCount += std::int64_t(count);
}

void TMD5Stream::Finish(std::span<std::uint8_t, 16> Digest)
{
    // The length is taken before padding, because the Update calls below raise BlockCount and
    // BufCount.
    const std::uint64_t bits = (std::uint64_t(BlockCount) * 64 + BufCount) * 8;
    // RFC 1321 3.1-3.2: 80h, zeros up to 56 bytes of the last block, the bit length (LE64).
    std::array<std::uint8_t, 72> pad{};
    pad[0] = 0x80;
    // The padding leaves the buffer at 56 bytes, so the 8-byte length completes a block. Example:
    // BufCount 10 gives 46 bytes, one block. BufCount 60 gives 60 bytes, so 60+60+8 makes two
    // blocks.
    const std::size_t padLength = BufCount < 56 ? 56 - BufCount : 120 - BufCount;
    Update(std::span(pad.data(), padLength));
    std::array<std::uint8_t, 8> length{};
    for (int i = 0; i < 8; ++i)
        length[std::size_t(i)] = std::uint8_t(bits >> (8 * i));
    Update(length);
    const std::uint32_t words[4] = {A, B, C, D};
    // Each chaining word is emitted least significant byte first.
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            Digest[std::size_t(4 * w + i)] = std::uint8_t(words[w] >> (8 * i));
    // Clears the state so the same object can hash another message.
    Reset();
}

// Consumes the pending digest through Finish, so a second call describes an empty message. The
// text is 32 uppercase hex digits, high nibble first.
std::string TMD5Stream::DigestString()
{
    std::array<std::uint8_t, 16> digest{};
    Finish(digest);
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string text(32, '0');
    for (std::size_t i = 0; i < 16; ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace kav
