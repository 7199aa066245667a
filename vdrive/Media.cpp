/*
 * Holds one constant table of medium descriptions and answers lookups against it. Info finds a
 * kind's row and falls back to the first row, kind None, for any kind the table lacks. MediumName,
 * MediumFromName and AllMedia read the same table. Small predicates group kinds that are recorded
 * alike, ReadSpeeds picks a read-speed list by family, and SnapSpeed maps a requested speed onto
 * any such list. Nothing here changes after start-up, so calls need no order and share no mutable
 * state.
 */
#include "vdrive/Media.h"

#include "platform/Mmc.h"

#include <algorithm>
#include <array>

namespace kav::vdrive {

namespace {

// Write speeds of typical media (kB/s, 1x CD = 176.4, DVD = 1385, BD = 4495.5).
constexpr std::uint16_t kCdRSpeeds[] = {8467, 7056, 5645, 4234, 2822, 1764, 706};
// Each list is sorted fastest first. SnapSpeed returns the first entry not above the request and
// treats front() as the fastest, so a new entry must keep the descending order.
constexpr std::uint16_t kCdRwSpeeds[] = {4234, 2822, 1764, 706};
constexpr std::uint16_t kDvdRSpeeds[] = {22160, 11080, 5540, 2770};
constexpr std::uint16_t kDvdRwSpeeds[] = {8310, 5540, 2770, 1385};
constexpr std::uint16_t kDvdPlusRwSpeeds[] = {11080, 8310, 5540, 3324};
constexpr std::uint16_t kDvdDlSpeeds[] = {11080, 5540, 3324};
constexpr std::uint16_t kDvdRamSpeeds[] = {6925, 4155, 2770};
constexpr std::uint16_t kBdRSpeeds[] = {53952, 35968, 26976, 17984, 8990};
constexpr std::uint16_t kBdReSpeeds[] = {17984, 8990};

// Read lists are chosen by family in ReadSpeeds, not by kind, so every CD-family kind, DDCD
// included, reads at kCdReadSpeeds.
constexpr std::uint16_t kCdReadSpeeds[] = {8467, 7056, 5645, 4234, 2822, 1764, 706};
constexpr std::uint16_t kDvdReadSpeeds[] = {22160, 16620, 11080, 5540, 2770};
constexpr std::uint16_t kBdReadSpeeds[] = {35968, 17984, 8990};
// HD DVD 1x = 36.55 Mbit/s, 4568 kB/s; DDCD 1x is twice the CD's data rate.
constexpr std::uint16_t kHdDvdRSpeeds[] = {9136, 4568};
constexpr std::uint16_t kHdDvdRamSpeeds[] = {9136, 4568};
constexpr std::uint16_t kHdDvdReadSpeeds[] = {13704, 9136, 4568};
constexpr std::uint16_t kDdcdRSpeeds[] = {2822, 1411, 706};
constexpr std::uint16_t kDdcdRwSpeeds[] = {1411, 706};

using R = Recording;
using F = Family;
using K = MediumKind;

// MMC profiles (MMC-5 table 89); capacities of common discs (80 min CD, 4.7 GB DVD, 25 GB BD,
// 15 GB HD DVD-R, 20 GB HD DVD-RAM, 1.3 GB DDCD), in whole ECC blocks where the medium has them.
const std::array<MediumInfo, 21> kMedia = {{
    {K::None, "none", mmc::PROFILE_NONE, F::None, R::None, false, 0, {}},
    {K::CdRom, "cd-rom", mmc::PROFILE_CD_ROM, F::Cd, R::Rom, false, 359849, {}},
    {K::CdR, "cd-r", mmc::PROFILE_CD_R, F::Cd, R::Sequential, false, 359849, kCdRSpeeds},
    {K::CdRw, "cd-rw", mmc::PROFILE_CD_RW, F::Cd, R::Sequential, true, 359849, kCdRwSpeeds},
    {K::DvdRom, "dvd-rom", mmc::PROFILE_DVD_ROM, F::Dvd, R::Rom, false, 2295104, {}},
    {K::DvdR, "dvd-r", mmc::PROFILE_DVD_R_SEQUENTIAL, F::Dvd, R::Sequential, false, 2297888, kDvdRSpeeds},
    {K::DvdRwRestricted, "dvd-rw-ro", mmc::PROFILE_DVD_RW_RESTRICTED_OVERWRITE, F::Dvd, R::Overwrite, true, 2297888, kDvdRwSpeeds},
    {K::DvdRwSequential, "dvd-rw", mmc::PROFILE_DVD_RW_SEQUENTIAL, F::Dvd, R::Sequential, true, 2297888, kDvdRwSpeeds},
    {K::DvdPlusR, "dvd+r", mmc::PROFILE_DVD_PLUS_R, F::Dvd, R::Sequential, false, 2295104, kDvdRSpeeds},
    {K::DvdPlusRDl, "dvd+r-dl", mmc::PROFILE_DVD_PLUS_R_DL, F::Dvd, R::Sequential, false, 4173824, kDvdDlSpeeds},
    {K::DvdPlusRw, "dvd+rw", mmc::PROFILE_DVD_PLUS_RW, F::Dvd, R::Overwrite, true, 2295104, kDvdPlusRwSpeeds},
    {K::DvdRam, "dvd-ram", mmc::PROFILE_DVD_RAM, F::Dvd, R::Overwrite, true, 2236704, kDvdRamSpeeds},
    {K::BdRom, "bd-rom", mmc::PROFILE_BD_ROM, F::Bd, R::Rom, false, kBdDefaultFormatted, {}},
    {K::BdR, "bd-r", mmc::PROFILE_BD_R_SRM, F::Bd, R::Sequential, false, kBdRawBlocks, kBdRSpeeds},
    {K::BdRe, "bd-re", mmc::PROFILE_BD_RE, F::Bd, R::Overwrite, true, kBdRawBlocks, kBdReSpeeds},
    {K::HdDvdRom, "hd-dvd-rom", mmc::PROFILE_HD_DVD_ROM, F::HdDvd, R::Rom, false, 7324192, {}},
    {K::HdDvdR, "hd-dvd-r", mmc::PROFILE_HD_DVD_R, F::HdDvd, R::Sequential, false, 7324192, kHdDvdRSpeeds},
    {K::HdDvdRam, "hd-dvd-ram", mmc::PROFILE_HD_DVD_RAM, F::HdDvd, R::Overwrite, true, 9765600, kHdDvdRamSpeeds},
    {K::DdcdRom, "ddcd-rom", mmc::PROFILE_DDCD_ROM, F::Cd, R::Rom, false, 634765, {}},
    {K::DdcdR, "ddcd-r", mmc::PROFILE_DDCD_R, F::Cd, R::Sequential, false, 634765, kDdcdRSpeeds},
    {K::DdcdRw, "ddcd-rw", mmc::PROFILE_DDCD_RW, F::Cd, R::Sequential, true, 634765, kDdcdRwSpeeds},
}};

}  // namespace

// Linear search over the 21 rows. A kind that is not in the table gets the None row, with Capacity
// 0 and empty WriteSpeeds, instead of an error.
const MediumInfo& Info(MediumKind kind)
{
    for (const auto& m : kMedia)
        if (m.Kind == kind) return m;
    return kMedia[0];
}

bool IsCdLike(MediumKind k)
{
    // Only the writable CD-family kinds count here; CdRom and DdcdRom are left out, so READ TOC
    // format 4 (ATIP) refuses pressed discs.
    return k == K::CdR || k == K::CdRw || k == K::DdcdR || k == K::DdcdRw;
}
bool IsDdcd(MediumKind k) { return k == K::DdcdRom || k == K::DdcdR || k == K::DdcdRw; }
bool IsDvdMinusLike(MediumKind k) { return k == K::DvdR || k == K::DvdRwSequential || k == K::HdDvdR; }
bool IsRandomAccessDvd(MediumKind k) { return k == K::DvdRam || k == K::HdDvdRam; }

// Dvd, Bd and HdDvd have their own lists; every other family, None and Cd included, falls to the
// CD list.
std::span<const std::uint16_t> ReadSpeeds(Family family)
{
    switch (family) {
    case Family::Dvd: return kDvdReadSpeeds;
    case Family::Bd: return kBdReadSpeeds;
    case Family::HdDvd: return kHdDvdReadSpeeds;
    default: return kCdReadSpeeds;
    }
}

// Example with kCdRwSpeeds {4234, 2822, 1764, 706}: a request of 2821 skips 4234, then meets 2822
// <= 2821 + 1 and returns 2822 through the slack. A request of 1000 returns 706 from the loop, and
// 500 matches nothing and returns back(), which is also 706.
std::uint16_t SnapSpeed(std::span<const std::uint16_t> speeds, std::uint32_t requested)
{
    if (speeds.empty()) return 0;
    // Checked before the loop, so 0xFFFF and any larger request both mean the fastest entry.
    if (requested >= 0xFFFF) return speeds.front();
    for (const auto s : speeds)
        if (s <= requested + 1) return s;
    return speeds.back();
}

// None is skipped, so its name never parses. The comparison is exact with no case folding, and an
// unknown name gives nullopt.
std::optional<MediumKind> MediumFromName(std::string_view name)
{
    for (const auto& m : kMedia)
        if (m.Kind != K::None && name == m.Name) return m.Kind;
    return std::nullopt;
}

std::string_view MediumName(MediumKind kind) { return Info(kind).Name; }

// Kinds come out in table order with None excluded, which gives 20 kinds.
std::vector<MediumKind> AllMedia()
{
    std::vector<MediumKind> all;
    for (const auto& m : kMedia)
        if (m.Kind != K::None) all.push_back(m.Kind);
    return all;
}

}  // namespace kav::vdrive
