#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ops/MD5Stream.h"

namespace kav {
namespace {

struct TDigestCase {
    std::string input;
    const char* digest;
};

// RFC 1321 A.5 and the padding boundaries (55/56 bytes: the length fits the block or not;
// 63/64/65: around a whole block; 119/120: the second block).
const std::vector<TDigestCase> kCases = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
    {std::string(55, 'a'), "EF1772B6DFF9A122358552954AD0DF65"},
    {std::string(56, 'a'), "3B0C8AC703F828B04C6C197006D17218"},
    {std::string(63, 'a'), "B06521F39153D618550606BE297466D5"},
    {std::string(64, 'a'), "014842D480B571495A4A0363793F7367"},
    {std::string(65, 'a'), "C743A45E0D2E6A95CB859ADAE0248435"},
    {std::string(119, 'a'), "8A7BD0732ED6A28CE75F6DABC90E1613"},
    {std::string(120, 'a'), "5F61C0CCAD4CAC44C75FF505E1F1E537"},
};

// Every input in one write and in uneven pieces (1, 3, 64, 7, ...) gives the published digest,
// and the read resets: a second read is the digest of nothing.
TEST(MD5Stream, DigestsInOneWriteAndInPiecesAndTheReadResets)
{
    for (const TDigestCase& c : kCases) {
        SCOPED_TRACE(c.input.size());
        TMD5Stream whole;
        if (!c.input.empty()) {
            EXPECT_EQ(whole.Write(c.input.data(), std::int32_t(c.input.size())), std::int32_t(c.input.size()));
        }
        EXPECT_EQ(whole.DigestString(), c.digest);
        EXPECT_EQ(whole.DigestString(), "D41D8CD98F00B204E9800998ECF8427E");

        TMD5Stream pieces;
        const std::size_t steps[] = {1, 3, 64, 7, 128, 5};
        for (std::size_t at = 0, k = 0; at < c.input.size(); ++k) {
            const std::size_t n = std::min(steps[k % std::size(steps)], c.input.size() - at);
            pieces.Write(c.input.data() + at, std::int32_t(n));
            at += n;
        }
        EXPECT_EQ(pieces.DigestString(), c.digest);
    }
}

// A file-sized input in 64 KiB pieces (as verification feeds it) equals one piece; the stream
// cannot be read or moved.
TEST(MD5Stream, LargeInputInPacketPieces)
{
    std::vector<std::uint8_t> data(200000);
    std::uint32_t x = 7;
    for (auto& b : data)
        b = std::uint8_t((x = x * 1103515245u + 12345u) >> 16);
    TMD5Stream one, pieces;
    one.Update(data);
    for (std::size_t at = 0; at < data.size(); at += 65536)
        pieces.Update(std::span(data).subspan(at, std::min<std::size_t>(65536, data.size() - at)));
    const std::string digest = one.DigestString();
    EXPECT_EQ(pieces.DigestString(), digest);
    EXPECT_EQ(digest.size(), 32u);
    char buffer[4];
    EXPECT_EQ(one.Read(buffer, 4), 0);
    EXPECT_EQ(one.Seek(10, TSeekOrigin::soBeginning), -1);
}

}  // namespace
}  // namespace kav
