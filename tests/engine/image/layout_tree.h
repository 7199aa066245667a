// Small trees for the layout and writer tests, built with the model's entry operations so that
// every invariant of the model holds (directory entries, parents, list order).
#pragma once

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/image/HeaderBuilder.h"
#include "engine/image/ImageModel.h"
#include "engine/image/Layout.h"

namespace kav::test {

// The whole header of a built one, as the producer streams it; empty when a piece failed.
inline std::vector<Byte> StreamedHeader(TCDFiles& cd)
{
    std::vector<Byte> out;
    THeaderStream stream(cd);
    std::span<const Byte> piece;
    while (stream.Next(piece)) out.insert(out.end(), piece.begin(), piece.end());
    if (stream.Failed()) out.clear();
    return out;
}

struct TTree {
    std::unique_ptr<TCDFiles> owner = std::make_unique<TCDFiles>();
    TCDFiles& cd = *owner;

    TTree() { ClearAll(cd); }

    static void Append(TDirEntry& d, pFileEntry e)
    {
        if (d.LastFile)
            d.LastFile->NextFile = e;
        else
            d.Files = e;
        d.LastFile = e;
    }

    pFileEntry AddFile(pDirEntry d, const char* shortName, std::u16string longName, std::int64_t size,
                       std::int32_t attributes = 0x20)
    {
        pFileEntry e = NewFileEntry(cd);
        SetName(e->ShortName, shortName);
        e->FileNameLength = std::uint8_t(std::strlen(e->ShortName));
        e->LongName = longName;
        e->LongNameWIN32 = longName;
        e->FileNameLengthJ = std::uint8_t(longName.size());
        e->FileSize = size;
        e->attributes = attributes;
        e->Time = TSystemTime{2026, 12, 5, 11, 22, 5, 9, 0};
        Append(*d, e);
        return e;
    }

    pDirEntry AddDir(pDirEntry parent, const char* shortName, std::u16string longName)
    {
        pDirEntry d = NewDirEntry(cd);
        d->Parent = parent;
        d->LongName = longName;
        SetName(d->ShortName, shortName);
        d->DirNameLength = std::uint8_t(std::strlen(d->ShortName));
        d->DirNameLengthJ = std::uint8_t(longName.size());
        pFileEntry e = NewFileEntry(cd);
        SetName(e->ShortName, shortName);
        e->FileNameLength = d->DirNameLength;
        e->LongName = e->LongNameWIN32 = longName;
        e->FileNameLengthJ = d->DirNameLengthJ;
        e->attributes = 0x10;
        e->DirRecord = d;
        e->Time = TSystemTime{2026, 12, 5, 11, 22, 5, 9, 0};
        Append(*parent, e);
        return d;
    }

    pDirEntry Root() { return cd.RootDir; }

    static void SetName(char (&field)[kShortNameSize], const char* name)
    {
        std::memcpy(field, name, strnlen(name, kShortNameSize - 1));
    }

    // The header after Prepare and BuildHeader, whole as it streams.
    std::span<const Byte> Header()
    {
        Prepare(cd);
        if (!BuildHeader(cd)) return {};
        header = StreamedHeader(cd);
        return header;
    }
    std::vector<Byte> header;
};

inline std::span<const Byte> SectorOf(std::span<const Byte> image, std::uint32_t sector)
{
    return image.subspan(std::size_t(sector) * 2048, 2048);
}

}  // namespace kav::test
