#include "engine/image/ElTorito.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace kav {

namespace {

constexpr std::string_view kBootSystemId = "EL TORITO SPECIFICATION";
constexpr std::string_view kCatalogId = "Vexor CD/DVD Burner";

void Put(std::span<Byte> field, std::string_view text)
{
    for (std::size_t i = 0; i < field.size() && i < text.size(); ++i) field[i] = Byte(text[i]);
}

}  // namespace

std::optional<TBootMedia> BootMediaForSize(std::int64_t size)
{
    for (const TBootMedia& m : kBootMedia)
        if (m.Size == size) return m;
    return std::nullopt;
}

bool SetBootImage(TCDFiles& cd, const char* path)
{
    cd.BootImage[0] = 0;
    if (path == nullptr || path[0] == 0) return true;
    const std::size_t len = strnlen(path, kBootImagePathSize);
    if (len >= kBootImagePathSize) return false;

    // Only a regular file can be a boot image; a fifo or device would block or never end.
    std::error_code ec;
    const std::filesystem::path p(std::string(path, len));
    if (!std::filesystem::is_regular_file(p, ec)) return false;
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    const auto size = std::filesystem::file_size(p, ec);
    if (ec) return false;
    if (size <= std::uintmax_t(INT32_MAX)) cd.BootImageSize = std::int32_t(size);
    if (!BootMediaForSize(std::int64_t(size))) return false;
    std::memcpy(cd.BootImage, path, len + 1);
    return true;
}

void BuildBootRecord(std::span<Byte, 2048> s, const TCDFiles& cd)
{
    s[0] = 0;
    Put(s.subspan(1, 5), "CD001");
    s[6] = 1;
    Put(s.subspan(7, 32), kBootSystemId);
    // An absolute sector like every other address of the session: in a later session the
    // catalog lies behind the earlier ones.
    PutLE32(At<4>(s, 71), cd.BootCatalogLocation + cd.FirstWritableSector);
}

std::uint16_t ValidationChecksum(std::span<const Byte, 32> entry)
{
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < 32; i += 2) sum = std::uint16_t(sum + GetLE16(AtC<2>(entry, i)));
    return std::uint16_t(0x10000 - sum);
}

void BuildBootCatalog(std::span<Byte, 2048> s, const TCDFiles& cd)
{
    // Validation entry.
    s[0] = 1;     // header id
    s[1] = 0;     // platform 80x86
    Put(s.subspan(4, 24), kCatalogId);
    s[30] = 0x55;
    s[31] = 0xAA;
    PutLE16(At<2>(s, 28), ValidationChecksum(s.first<32>()));

    // Initial / default entry.
    const auto media = BootMediaForSize(cd.BootImageSize);
    s[32] = 0x88;  // bootable
    s[33] = media ? media->MediaType : 0;
    PutLE16(At<2>(s, 38), media ? media->SectorCount : 4);
    PutLE32(At<4>(s, 40), cd.BootImageLocation + cd.FirstWritableSector);
}

}  // namespace kav
