/*
 * Tests the UDF side of the image writer, from descriptor building blocks up to whole images. Tree
 * fills a TCDFiles by hand, and its LayOut sets the positions the writer reads: recognition
 * sequence, descriptor sequences, integrity sequence, anchors, a depth-first area of File Entries
 * and directory data, then file data and a closing anchor on a 32-sector boundary. LayOut must run
 * before UDFWriteHeaderStructures or the stream calls. Header sectors are checked byte by byte in
 * the isom buffer, and the File Entry area is read through UDFStartStructureStream and repeated
 * WriteUDFStructureSectors calls. Whole images written to temporary files are judged by udfinfo
 * and 7-Zip, and those tests are skipped when the tools are absent.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/UdfBridge.h"
#include "engine/image/UdfDescriptors.h"
#include "engine/image/UdfNames.h"
#include "layout_tree.h"
#include "platform/Text.h"

namespace kav {
namespace {

namespace fs = std::filesystem;

// ---- Independent checks -----------------------------------------------------------------

// Bit by bit, as ECMA-167 1/7.2.6 describes the CRC (the engine uses a table).
std::uint16_t BitwiseCrc(const Byte* p, std::size_t n)
{
    std::uint16_t crc = 0;
    // CRC-16 with polynomial 0x1021, initial value 0, most significant bit first and no final
    // inversion: each byte goes into the register's top and eight bits are stepped out.
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= std::uint16_t(p[i] << 8);
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

// Little-endian reads, as the UDF fields checked here are stored; Le32 and Le64 build on the
// smaller ones.
std::uint16_t Le16(const Byte* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t Le32(const Byte* p) { return std::uint32_t(Le16(p)) | std::uint32_t(Le16(p + 2)) << 16; }
std::uint64_t Le64(const Byte* p) { return std::uint64_t(Le32(p)) | std::uint64_t(Le32(p + 4)) << 32; }

// Checks identifier, version, checksum, CRC and location of the tag at p.
::testing::AssertionResult TagOk(const Byte* p, std::uint16_t id, std::uint32_t location)
{
    // The tag checksum is the byte sum, modulo 256, of the tag's 16 bytes without byte 4, where
    // the checksum itself is kept.
    Byte sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum = Byte(sum + p[i]);
    // Bytes 10-11 say how many bytes after the tag the CRC in bytes 8-9 covers, so only that many
    // are checked.
    const std::uint16_t crcLength = Le16(p + 10);
    if (Le16(p) != id) return ::testing::AssertionFailure() << "tag id " << Le16(p) << " != " << id;
    // Descriptor version 2 is required of every tag checked here.
    if (Le16(p + 2) != 2) return ::testing::AssertionFailure() << "descriptor version " << Le16(p + 2);
    if (p[4] != sum) return ::testing::AssertionFailure() << "checksum of tag " << id;
    if (Le16(p + 8) != BitwiseCrc(p + 16, crcLength)) return ::testing::AssertionFailure() << "CRC of tag " << id;
    // Callers pass the location as a partition block for descriptors inside the partition and as a
    // disc sector for the others.
    if (Le32(p + 12) != location)
        return ::testing::AssertionFailure() << "tag " << id << " location " << Le32(p + 12) << " != " << location;
    return ::testing::AssertionSuccess();
}

// ---- A tree and its UDF layout, set by hand -----------------------------------------------

struct Tree {
    // Owning the TCDFiles through a unique_ptr lets a Tree be moved out of Nested while the
    // entries and the root keep their addresses.
    std::unique_ptr<TCDFiles> cd = std::make_unique<TCDFiles>();

    Tree() { ClearAll(*cd); }

    // Walks to the end of the list on each call, so children stay in creation order.
    static void Append(pDirEntry parent, pFileEntry e)
    {
        pFileEntry* link = &parent->Files;
        while (*link != nullptr) link = &(*link)->NextFile;
        *link = e;
    }

    // A plain file; it gets no DirRecord, which is how Enter and LayOut tell it from a directory.
    pFileEntry File(pDirEntry parent, const std::u16string& name, std::int64_t size)
    {
        pFileEntry e = NewFileEntry(*cd);
        e->LongName = e->LongNameWIN32 = name;
        e->FileSize = size;
        Append(parent, e);
        return e;
    }

    // A directory is two objects: the TDirEntry with its own list, and a TFileEntry in the
    // parent's list with attribute 0x10 and DirRecord pointing at the TDirEntry.
    pDirEntry Dir(pDirEntry parent, const std::u16string& name)
    {
        pDirEntry d = NewDirEntry(*cd);
        d->Parent = parent;
        d->LongName = name;
        pFileEntry e = NewFileEntry(*cd);
        e->LongName = e->LongNameWIN32 = name;
        e->attributes = 0x10;
        e->DirRecord = d;
        Append(parent, e);
        return d;
    }

    pDirEntry Root() const { return cd->RootDir; }

    // The UDF part of the layout: fixed positions, the depth-first File Entry area at `area`,
    // file data right behind it, the closing anchor in the last sector of the image.
    void LayOut(std::uint32_t vrs, std::uint32_t area, std::uint32_t session = 0)
    {
        auto& u = cd->UDFBridgeInfo;
        // Resetting the whole record lets LayOut run again on the same tree, as Build does twice;
        // the counters below restart from zero.
        u = UDFBridgeInformation{};
        u.UDFTimeStamp = UDFTimestampFromUtc(TSystemTime{2026, 12, 0, 13, 1, 2, 3, 0});
        // The root counts itself; Enter adds one per subdirectory.
        u.NumberOfDirectories = 1;
        // Unique IDs of entries other than the root start at 16.
        u.ICB_UniqueID = 16;
        u.VolumeRecognitionSequence_LSAWRTSession = vrs;
        u.MainVolumeDescriptorSequenceExtent_LSAWRTSession = 32;
        u.ReserveVolumeDescriptorSequenceExtent_LSAWRTSession = 48;
        u.LogicalVolumeIntegrityDescriptor_LSAWRTSession = 64;
        u.AnchorVolumeDescriptorPointer_LSAWRTSession = 256;
        u.PartitionStarting_LSA = 257;
        u.FileSetDescriptor_LSAWRTSession = 257;
        // Zero is the first session; a later session's start sector is added to every tag location
        // outside the partition.
        u.SessionStarting_LSA = session;
        // The area starts at the root's File Entry, and Enter moves
        // NextAvailableLSOffsetWRTSession through it.
        u.RootDirectoryICB_LSAWRTSession = u.NextAvailableLSOffsetWRTSession = area;
        Enter(*Root());
        // Sectors the area took, e.g. 2 for an empty root at 259: its File Entry at 259 and its
        // identifier data at 260.
        u.NumberOfBlocksRequiredForFileDirStructures = u.NextAvailableLSOffsetWRTSession - area;
        u.CurrentDirEntry = Root();
        u.Status = FileDirWritingStatus::WritingDirICB;

        std::uint32_t run = 0;
        for (std::int32_t i = 0; i < cd->FileCounter; ++i) {
            TFileEntry& e = *cd->Files[std::size_t(i)];
            if (e.DirRecord != nullptr || e.Imported) continue;
            // File data is packed in Files order on sector boundaries; directories and imported
            // files take none, and an empty file gets address 0 and no sector. For example, sizes
            // 3000 and 10 get addresses 0 and 2.
            e.Address = e.FileSize == 0 ? 0 : run;
            run += std::uint32_t((e.FileSize + 2047) / 2048);
        }
        cd->FilesSize = run;
        cd->FirstDataSector = area + u.NumberOfBlocksRequiredForFileDirStructures;
        cd->TotalImageSize = cd->FirstDataSector + run;
        // When the data ends exactly on a 32-sector packet boundary, the closing anchor needs a
        // packet of its own.
        u.IsNewPacketRequiredForLastAVDP = cd->TotalImageSize % 32 == 0;
        // One sector is added for the closing anchor and the total rounded up to whole packets: an
        // empty root with data ending at 261 gives (262 + 31) / 32 * 32 = 288, with the anchor at
        // 287.
        cd->TotalImageSize = (cd->TotalImageSize + 1 + 31) / 32 * 32;
        u.LastAnchorVolumeDescriptorPointer_LSAWRTSession = cd->TotalImageSize - 1;
        // The partition runs from 257 up to the closing anchor, not including it: 288 - 1 - 257 =
        // 30 blocks.
        u.LengthOfPartitionPortionInSession_LBS = cd->TotalImageSize - 258;
        u.ISODataPortionStarting_LSAWRTSession = cd->FirstDataSector;
    }

    // Lays out one directory and, depth first, everything below it: its File Entry, then its
    // identifier sectors, then for each child in list order either that child's whole subtree or
    // its single File Entry sector.
    void Enter(TDirEntry& d)
    {
        auto& u = cd->UDFBridgeInfo;
        auto& info = d.UDFDirInfo;
        info.FileLinkCount = 1;
        // The link count is 1 plus one per subdirectory; the length starts at 40 for the parent
        // entry and adds each child's UDFFidSize.
        info.InformationLength = 40;
        for (pFileEntry e = d.Files; e != nullptr; e = e->NextFile) {
            if (e->DirRecord != nullptr) {
                ++info.FileLinkCount;
                ++u.NumberOfDirectories;
            } else {
                ++u.NumberOfFiles;
            }
            info.InformationLength += UDFFidSize(d, *e);
        }
        info.DirICB_LSOffsetWRTSession = u.NextAvailableLSOffsetWRTSession++;
        info.DirData_LSOffsetWRTSession = u.NextAvailableLSOffsetWRTSession;
        // Identifier data takes whole sectors, e.g. 2049 bytes take 2.
        u.NextAvailableLSOffsetWRTSession += std::uint32_t((info.InformationLength + 2047) / 2048);
        for (pFileEntry e = d.Files; e != nullptr; e = e->NextFile) {
            if (e->DirRecord != nullptr)
                Enter(*e->DirRecord);
            else
                e->UDFFileInfo.FileICB_LSOffsetWRTSession = u.NextAvailableLSOffsetWRTSession++;
        }
    }

    std::uint32_t AreaSectors() const { return cd->UDFBridgeInfo.NumberOfBlocksRequiredForFileDirStructures; }

    // The whole File Entry area, asked for in calls of the given sizes (repeated).
    std::vector<Byte> Stream(std::vector<std::uint32_t> split)
    {
        // Restarts the stream, so Stream can run many times on one tree and must give the same
        // bytes each time.
        UDFStartStructureStream(*cd);
        std::vector<Byte> area(std::size_t(AreaSectors()) * 2048);
        std::uint32_t done = 0;
        for (std::size_t k = 0; done < AreaSectors(); ++k) {
            // Call sizes cycle through split and are cut at the area's end; {3, 1} on a 19-sector
            // area asks for 3,1,3,1,3,1,3,1,3.
            const std::uint32_t n = std::min(split[k % split.size()], AreaSectors() - done);
            const std::uint32_t got = WriteUDFStructureSectors(*cd, std::span<Byte>(area).subspan(done * 2048, n * 2048));
            // Every call before the end must fill exactly what it was asked for; a short call ends
            // the loop so that nothing is written past the area.
            EXPECT_EQ(got, n);
            if (got != n) break;
            done += n;
        }
        EXPECT_TRUE(UDFStructureAreaExhausted(*cd));
        return area;
    }
};

// ---- Descriptor building blocks -----------------------------------------------------------

TEST(UdfDescriptors, CrcMatchesKnownVectors)
{
    const std::string digits = "123456789";
    // 0x31C3 is the well-known check value of this CRC (polynomial 0x1021, initial value 0) for
    // the ASCII digits 1 to 9.
    EXPECT_EQ(UDFCrc16(std::span<const Byte>(reinterpret_cast<const Byte*>(digits.data()), digits.size())), 0x31C3);
    const Byte ecmaExample[] = {0x70, 0x6A, 0x77};  // ECMA-167 1/7.2.6
    EXPECT_EQ(UDFCrc16(ecmaExample), 0x3299);
    // An empty input leaves the initial value 0.
    EXPECT_EQ(UDFCrc16({}), 0);
    std::vector<Byte> noise(5000);
    // Bytes from i * 131 + 7, cut to one byte, compared with the bitwise reference.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = Byte(i * 131 + 7);
    EXPECT_EQ(UDFCrc16(noise), BitwiseCrc(noise.data(), noise.size()));
    // Zero runs of every length class, behind prefixes of every alignment, and alone.
    for (std::size_t prefix : {0, 1, 2, 3, 5, 176, 177}) {
        for (std::size_t zeros : {0, 1, 2, 7, 1000, 1872, 32767, 32768, 65535, 65536, 200000}) {
            // The prefix comes from noise, so the CRC is already non-zero when the zero run
            // starts.
            std::vector<Byte> v(noise.begin(), noise.begin() + std::ptrdiff_t(prefix));
            v.resize(prefix + zeros, 0);
            ASSERT_EQ(UDFCrc16(v), BitwiseCrc(v.data(), v.size())) << prefix << " + " << zeros;
        }
    }
}

TEST(UdfDescriptors, CompressedUnicodeEncodesAndRefuses)
{
    std::array<Byte, 16> out{};
    // Compression 8 stores one byte per character after the ID byte; the return counts every byte
    // written, 1 + 2 = 3.
    EXPECT_EQ(OSTACompressedUnicode(u"Ab", 8, out), 3);
    EXPECT_EQ((std::vector<Byte>(out.begin(), out.begin() + 3)), (std::vector<Byte>{8, 'A', 'b'}));
    // Compression 16 stores each character big-endian in two bytes: 1 + 3 × 2 = 7.
    EXPECT_EQ(OSTACompressedUnicode(u"A\u00e9\u65e5", 16, out), 7);
    EXPECT_EQ((std::vector<Byte>(out.begin(), out.begin() + 7)), (std::vector<Byte>{16, 0, 'A', 0, 0xE9, 0x65, 0xE5}));
    // An empty string still gets its compression ID, so 1 is returned.
    EXPECT_EQ(OSTACompressedUnicode(u"", 16, out), 1);
    EXPECT_EQ(out[0], 16);

    out.fill(0xEE);
    // Any ID but 8 and 16 is refused with -1.
    for (std::uint8_t id : {0, 1, 7, 9, 15, 17, 254, 255}) EXPECT_EQ(OSTACompressedUnicode(u"x", id, out), -1) << int(id);
    EXPECT_EQ(OSTACompressedUnicode(u"\u65e5", 8, out), -1);         // does not fit one byte
    EXPECT_EQ(OSTACompressedUnicode(u"12345678", 16, out), -1);      // 17 bytes into 16
    // out[0] still holds the fill byte, so none of the refused calls wrote even its ID.
    EXPECT_EQ(out[0], 0xEE);
}

TEST(UdfDescriptors, DstringAndTagAndTimestamp)
{
    std::array<Byte, 32> field{};
    PutDstring(field, u"");
    // A 32-byte dstring keeps its used length in its last byte; when empty, only the compression
    // ID is used, so the length is 1.
    EXPECT_EQ(field[0], 16);
    EXPECT_EQ(field[31], 1);
    PutDstring(field, u"ABCDEFGHIJKLMNOPQRS");  // 19 characters, 15 fit
    // Fifteen characters take 1 + 15 × 2 = 31 bytes, leaving the last byte for the length; the
    // 15th character's low byte lands at byte 30.
    EXPECT_EQ(field[31], 31);
    EXPECT_EQ(field[30], 'O');

    std::array<Byte, 64> d{};
    // A non-zero byte after the tag, so that a CRC over that range has data to cover.
    d[20] = 0x55;
    // UDFTagId::FileSet is expected back as identifier 256, at location 1234.
    PutUDFTag(d, UDFTagId::FileSet, 1234, 48);
    EXPECT_TRUE(TagOk(d.data(), 256, 1234));
    EXPECT_EQ(Le16(d.data() + 6), 1);  // serial number

    const timestamp t = UDFTimestampFromUtc(TSystemTime{2026, 12, 0, 13, 23, 59, 58, 999});
    std::array<Byte, 12> ts{};
    PutTimestamp(ts, t);
    // The type-and-zone word 0x1000 comes first, then the year, month, day, hour, minute and
    // second; the 999 milliseconds do not show up, since the last three bytes stay 0.
    EXPECT_EQ((std::vector<Byte>(ts.begin(), ts.end())),
              (std::vector<Byte>{0x00, 0x10, 0xEA, 0x07, 12, 13, 23, 59, 58, 0, 0, 0}));
}

// ---- Header structures --------------------------------------------------------------------

struct HeaderFixture : ::testing::Test {
    Tree tree;
    std::vector<Byte> header;

    void Build(std::u16string label, std::uint32_t session = 0)
    {
        SetVolumeLabelW(*tree.cd, label.c_str());
        // The ISO side is taken to end at sector 19, so the recognition sequence starts there and
        // the area at 259.
        tree.LayOut(19, 259, session);
        tree.cd->isom = std::make_unique<Byte[]>(259 * 2048);
        // Sector 18 is later checked to still hold this fill, which shows nothing was written
        // below the UDF part.
        std::memset(tree.cd->isom.get(), 0xCC, 19 * 2048);  // what the ISO writers left
        // The header writer starts at IsoHeaderSize and grows it to the area's start, 259 sectors.
        tree.cd->IsoHeaderSize = 19 * 2048;
        UDFWriteHeaderStructures(*tree.cd);
        header.assign(tree.cd->isom.get(), tree.cd->isom.get() + 259 * 2048);
    }
    const Byte* Sector(std::uint32_t s) const { return header.data() + std::size_t(s) * 2048; }
};

TEST_F(HeaderFixture, EverySectorInPlace)
{
    tree.File(tree.Root(), u"a.txt", 10);
    tree.Dir(tree.Root(), u"sub");
    Build(u"MY DISC");
    const auto& u = tree.cd->UDFBridgeInfo;
    EXPECT_EQ(tree.cd->IsoHeaderSize, 259 * 2048);
    EXPECT_EQ(Sector(18)[0], 0xCC);  // earlier sectors untouched
    // Beginning, NSR and terminating extended area descriptors at 19, 20 and 21: structure type 0,
    // identifier, version 1.
    const char* vrs[] = {"BEA01", "NSR02", "TEA01"};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Sector(19 + k)[0], 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(Sector(19 + k) + 1), 5), vrs[k]);
        EXPECT_EQ(Sector(19 + k)[6], 1);
    }
    // Zero sectors between the structures.
    for (std::uint32_t s : {22u, 31u, 38u, 47u, 54u, 63u, 66u, 67u, 68u, 255u}) {
        // The unused ends of both descriptor sequences, the sectors around the integrity sequence
        // and the sector before the anchor must all be zero.
        const Byte* p = Sector(s);
        EXPECT_TRUE(std::all_of(p, p + 2048, [](Byte b) { return b == 0; })) << "sector " << s;
    }
    // Both sequences hold the primary volume (1), logical volume (6), partition (5), unallocated
    // space (7), implementation use volume (4) and terminating (8) descriptors in this order; the
    // reserve copy at 48 differs only in tag locations.
    const std::uint16_t seqIds[] = {1, 6, 5, 7, 4, 8};
    for (std::uint32_t base : {32u, 48u})
        for (std::uint32_t k = 0; k < 6; ++k) EXPECT_TRUE(TagOk(Sector(base + k), seqIds[k], base + k));
    // The integrity sequence is one integrity descriptor (9) closed by a terminator (8).
    EXPECT_TRUE(TagOk(Sector(64), 9, 64));
    EXPECT_TRUE(TagOk(Sector(65), 8, 65));
    EXPECT_TRUE(TagOk(Sector(256), 2, 256));
    // Inside the partition, which starts at 257, tag locations count from its start: the file set
    // descriptor at 257 is block 0, its terminator at 258 is block 1.
    EXPECT_TRUE(TagOk(Sector(257), 256, 0));
    EXPECT_TRUE(TagOk(Sector(258), 8, 1));

    // Primary volume descriptor: label in compression 16, volume set identifier.
    const Byte* pvd = Sector(32);
    // The volume identifier dstring spans bytes 24-55.
    EXPECT_EQ(pvd[24], 16);
    EXPECT_EQ(pvd[26], 'M');
    EXPECT_EQ(pvd[55], 15);  // 1 + 2 x 7
    EXPECT_EQ(u.UDFVolumeIdentifierLength, 15);
    // The volume set identifier at 72 starts with compression ID 8.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 72), 9), std::string("\x08" "0CFE90CB"));
    // The last byte of that 128-byte field: the ID byte plus eight characters.
    EXPECT_EQ(pvd[199], 9);
    // Descriptor character set at 200: a type byte, then this text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 201), 23), "OSTA Compressed Unicode");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 389), 21), "*Tallowcraft VexorUDF");
    EXPECT_EQ(pvd[388 + 24], 6);
    // Logical volume descriptor.
    const Byte* lvd = Sector(33);
    // CRC length 430: 440 fixed bytes plus one 6-byte partition map makes 446, less the 16-byte
    // tag.
    EXPECT_EQ(Le16(lvd + 10), 430);
    // The logical volume identifier is the 128-byte dstring ending at byte 211.
    EXPECT_EQ(lvd[211], 15);
    EXPECT_EQ(Le32(lvd + 212), 2048u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lvd + 217), 19), "*OSTA UDF Compliant");
    // The domain suffix starts with UDF revision 0x0150, little-endian, then flags 3.
    EXPECT_EQ((std::vector<Byte>(lvd + 240, lvd + 243)), (std::vector<Byte>{0x50, 0x01, 0x03}));
    // The file set's extent: two sectors (the descriptor and its terminator) at partition block 0.
    EXPECT_EQ(Le32(lvd + 248), 4096u);
    EXPECT_EQ(Le32(lvd + 252), 0u);
    // Map table length 6, for the one partition map.
    EXPECT_EQ(Le32(lvd + 264), 6u);
    // The integrity sequence extent is four sectors from 64, which takes in the zero sectors 66
    // and 67.
    EXPECT_EQ(Le32(lvd + 432), 8192u);
    EXPECT_EQ(Le32(lvd + 436), 64u);
    // A type 1 partition map: type, length 6, volume sequence number 1, partition number 0.
    EXPECT_EQ((std::vector<Byte>(lvd + 440, lvd + 446)), (std::vector<Byte>{1, 6, 1, 0, 0, 0}));
    // Partition descriptor.
    const Byte* pd = Sector(34);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pd + 25), 6), "+NSR02");
    // Access type 1; the partition starts at 257 and its length stops before the closing anchor.
    EXPECT_EQ(Le32(pd + 184), 1u);
    EXPECT_EQ(Le32(pd + 188), 257u);
    EXPECT_EQ(Le32(pd + 192), tree.cd->TotalImageSize - 258);
    // Unallocated space and implementation use descriptors.
    EXPECT_EQ(Le16(Sector(35) + 10), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Sector(36) + 21), 12), "*UDF LV Info");
    // The unallocated space descriptor lists no extents, so its CRC covers 8 bytes; byte 243 of
    // the implementation use volume descriptor ends its 128-byte identifier, 15 bytes used.
    EXPECT_EQ(Sector(36)[243], 15);
    // Integrity descriptor.
    const Byte* lvid = Sector(64);
    // Integrity type 1, which udfinfo reports as closed in the image tests.
    EXPECT_EQ(Le32(lvid + 28), 1u);
    // The next unique ID equals 2 directories plus 1 file plus 16.
    EXPECT_EQ(Le64(lvid + 40), 2u + 1u + 16u);
    EXPECT_EQ(Le32(lvid + 84), tree.cd->TotalImageSize - 258);
    // Files, then directories with the root counted.
    EXPECT_EQ(Le32(lvid + 120), 1u);
    EXPECT_EQ(Le32(lvid + 124), 2u);
    // Minimum read and maximum write revision, both 1.50.
    EXPECT_EQ(Le16(lvid + 128), 0x150);
    EXPECT_EQ(Le16(lvid + 132), 0x150);
    // Anchor and file set descriptor.
    EXPECT_EQ(Le32(Sector(256) + 16), 32768u);
    // The main sequence extent is 16 sectors at 32; the reserve one is at 48.
    EXPECT_EQ(Le32(Sector(256) + 20), 32u);
    EXPECT_EQ(Le32(Sector(256) + 28), 48u);
    const Byte* fsd = Sector(257);
    EXPECT_EQ(fsd[239], 15);
    EXPECT_EQ(fsd[335], 15);
    // The root's File Entry: 2048 bytes at partition block 2, which is sector 259.
    EXPECT_EQ(Le32(fsd + 400), 2048u);
    EXPECT_EQ(Le32(fsd + 404), 259u - 257u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fsd + 417), 19), "*OSTA UDF Compliant");
    EXPECT_EQ((std::vector<Byte>(fsd + 440, fsd + 443)), (std::vector<Byte>{0x50, 0x01, 0x00}));
}

TEST_F(HeaderFixture, LabelsShortAndLong)
{
    // An empty label leaves every dstring with only its compression ID.
    Build(u"");
    EXPECT_EQ(Sector(32)[55], 1);   // compression ID only
    EXPECT_EQ(Sector(32)[24], 16);
    EXPECT_EQ(Sector(33)[211], 1);
    EXPECT_EQ(Sector(257)[335], 1);

    // Building again on the same fixture rewrites each label field.
    Build(u"A LABEL OF 32 CHARACTERS EXACTLY");
    EXPECT_EQ(Sector(32)[55], 31);   // 15 characters in the 32-byte fields
    EXPECT_EQ(Sector(257)[335], 31);
    EXPECT_EQ(Sector(257)[304 + 30], 'C');  // 15th character, "A LABEL OF 32 C"
    // The 128-byte fields take all 32 characters: 1 + 64 = 65.
    EXPECT_EQ(Sector(33)[211], 65);  // the whole label in the 128-byte fields
    EXPECT_EQ(Sector(36)[243], 65);
    EXPECT_EQ(Sector(257)[239], 65);
    // The primary volume descriptor's checksum and CRC still hold after the second build.
    EXPECT_TRUE(TagOk(Sector(32), 1, 32));
}

TEST_F(HeaderFixture, LaterSessionShiftsAddresses)
{
    const std::uint32_t S = 30000;
    Build(u"S2", S);
    // Descriptors outside the partition carry disc sectors: S plus their session-relative sector.
    EXPECT_TRUE(TagOk(Sector(32), 1, S + 32));
    EXPECT_TRUE(TagOk(Sector(53), 8, S + 53));
    EXPECT_TRUE(TagOk(Sector(64), 9, S + 64));
    EXPECT_TRUE(TagOk(Sector(256), 2, S + 256));
    // The partition starts at the disc's start, so that the earlier sessions' files are in it,
    // and ends before the closing anchor; logical blocks are then disc sectors.
    EXPECT_TRUE(TagOk(Sector(257), 256, S + 257));
    EXPECT_TRUE(TagOk(Sector(258), 8, S + 258));
    // The partition starts at sector 0 and runs up to the closing anchor at S + TotalImageSize -
    // 1.
    EXPECT_EQ(Le32(Sector(34) + 188), 0u);
    EXPECT_EQ(Le32(Sector(34) + 192), S + tree.cd->TotalImageSize - 1);
    EXPECT_EQ(Le32(Sector(64) + 84), S + tree.cd->TotalImageSize - 1);  // size table
    // Partition blocks equal disc sectors, so the file set descriptor is S + 257 and the root ICB
    // S + 259.
    EXPECT_EQ(Le32(Sector(33) + 252), S + 257);  // file set descriptor LBN
    EXPECT_EQ(Le32(Sector(33) + 436), S + 64);
    EXPECT_EQ(Le32(Sector(256) + 20), S + 32);
    EXPECT_EQ(Le32(Sector(257) + 404), S + 259);

    std::array<Byte, 2048> anchor{};
    // Asked for at its session-relative sector, the closing anchor is tagged with its disc sector.
    WriteAnchorVolumeDescriptorPointer(*tree.cd, anchor, tree.cd->UDFBridgeInfo.LastAnchorVolumeDescriptorPointer_LSAWRTSession);
    EXPECT_TRUE(TagOk(anchor.data(), 2, S + tree.cd->TotalImageSize - 1));
    // The anchor at the disc's sector 256 (overwritable media) points at the same sequences.
    WriteDiscStartAnchor(*tree.cd, anchor);
    EXPECT_TRUE(TagOk(anchor.data(), 2, 256));
    EXPECT_EQ(Le32(anchor.data() + 20), S + 32);
    EXPECT_EQ(Le32(anchor.data() + 28), S + 48);
}

// ---- The streamed File Entry area ---------------------------------------------------------

// Parses a directory's identifier stream out of the area; returns (characteristics, name, ICB LBN).
struct Fid {
    Byte characteristics;
    std::u16string name;
    std::uint32_t icb;
};

// Walks a directory's identifier descriptors straight through the contiguous area, so those
// crossing a sector boundary are read whole. Each one's size is 38 plus its identifier length,
// rounded up to 4. Its tag location is the partition block it starts in, with the partition taken
// to start at 257.
std::vector<Fid> ReadFids(const std::vector<Byte>& area, std::uint32_t areaStart, const TDirEntry& d)
{
    std::vector<Fid> out;
    // Byte offset of the directory's first data sector within an area that begins at areaStart.
    const std::size_t first = std::size_t(d.UDFDirInfo.DirData_LSOffsetWRTSession - areaStart) * 2048;
    std::size_t pos = 0;
    while (pos < std::size_t(d.UDFDirInfo.InformationLength)) {
        const Byte* p = area.data() + first + pos;
        const std::uint32_t block = d.UDFDirInfo.DirData_LSOffsetWRTSession + std::uint32_t(pos / 2048);
        // Byte 18 holds the characteristics, byte 19 the identifier length, and byte 24 the ICB's
        // block number.
        const Byte lfi = p[19];
        const std::uint32_t size = (38 + lfi + 3) & ~3u;
        EXPECT_TRUE(TagOk(p, 257, block - 257)) << "descriptor at byte " << pos;
        EXPECT_EQ(Le16(p + 10), size - 16);
        Fid f{p[18], {}, Le32(p + 24)};
        if (lfi > 0) {
            EXPECT_EQ(p[38], 16);
            // Names are read as compression 16, big-endian pairs after the ID byte; lfi 11 gives
            // five characters.
            for (int i = 1; i + 1 < lfi; i += 2) f.name.push_back(char16_t(p[38 + i] << 8 | p[39 + i]));
        }
        out.push_back(f);
        pos += size;
    }
    // The last descriptor must end exactly at the information length.
    EXPECT_EQ(pos, std::size_t(d.UDFDirInfo.InformationLength));
    return out;
}

TEST(UdfStream, OnlyTheRoot)
{
    Tree t;
    t.LayOut(19, 259);
    // An empty root takes two sectors: its File Entry, and a data sector holding only the 40-byte
    // parent entry.
    ASSERT_EQ(t.AreaSectors(), 2u);
    // 32 asks for more than exists; Stream cuts it to 2.
    const auto area = t.Stream({32});
    const Byte* fe = area.data();
    EXPECT_TRUE(TagOk(fe, 261, 2));
    // CRC length 2032: the entry fills its sector, 176 fixed bytes plus 1872 bytes of allocation
    // descriptors.
    EXPECT_EQ(Le16(fe + 10), 2032);
    // Byte 27 is the file type in the ICB tag; files get 5.
    EXPECT_EQ(fe[27], 4);                 // directory
    EXPECT_EQ(Le16(fe + 48), 1);          // link count
    EXPECT_EQ(Le64(fe + 56), 40u);        // information length
    EXPECT_EQ(Le64(fe + 64), 1u);         // blocks recorded
    EXPECT_EQ(Le64(fe + 160), 0u);        // the root's unique ID
    EXPECT_EQ(Le32(fe + 172), 1872u);
    EXPECT_EQ(Le32(fe + 176), 40u);
    // The single short_ad: 40 bytes at partition block 3.
    EXPECT_EQ(Le32(fe + 180), 3u);        // LBN of sector 260
    EXPECT_EQ(Le32(fe + 44), 0x14A5u);
    const auto fids = ReadFids(area, 259, *t.Root());
    ASSERT_EQ(fids.size(), 1u);
    // 0x0A marks the parent entry (0x08) of a directory (0x02).
    EXPECT_EQ(fids[0].characteristics, 0x0A);
    EXPECT_EQ(fids[0].icb, 2u);           // the root is its own parent
    // After the parent entry the data sector is zero padding.
    EXPECT_TRUE(std::all_of(area.begin() + 2048 + 40, area.end(), [](Byte b) { return b == 0; }));
    // Nothing more once exhausted; the buffer is zeroed.
    std::vector<Byte> more(4096, 0xAB);
    EXPECT_EQ(WriteUDFStructureSectors(*t.cd, more), 0u);
    EXPECT_TRUE(std::all_of(more.begin(), more.end(), [](Byte b) { return b == 0; }));
}

// A tree whose identifier streams cross many sector boundaries.
Tree Nested()
{
    // Name lengths follow i % 37, so descriptor sizes vary and fall across sector boundaries.
    // Subdirectory B sits in the middle of A's list, so A's entries go on after B's whole subtree;
    // an empty file, an empty directory and a last subdirectory cover the other edges.
    Tree t;
    t.File(t.Root(), u"empty.bin", 0);
    pDirEntry a = t.Dir(t.Root(), u"Dir A");
    // A size of i * 1000 + 1 ends one byte into a sector, e.g. 1001 takes one sector.
    for (int i = 0; i < 40; ++i)
        t.File(a, u"file number " + std::u16string(std::size_t(i % 37), u'x') + u"." + std::u16string(1, char16_t(u'a' + i % 26)), i * 1000 + 1);
    pDirEntry b = t.Dir(a, u"日本語 B");
    t.File(b, u"naïve.txt", 2048);
    t.Dir(b, u"empty dir");
    t.File(a, u"after b.dat", 65536);
    t.File(t.Root(), u"last.txt", 70000);
    t.Dir(t.Root(), u"z");
    return t;
}

TEST(UdfStream, AreaIsTheSameForEverySplit)
{
    Tree t = Nested();
    t.LayOut(19, 300);
    // One call large enough for the whole area gives the reference bytes.
    const auto whole = t.Stream({1000});
    // Calls of 1, 2, mixed and packet-sized lengths cut the stream at many different points and
    // must give the same bytes.
    for (const auto& split : std::vector<std::vector<std::uint32_t>>{{1}, {2}, {3, 1}, {32}, {5, 7, 32}})
        EXPECT_EQ(t.Stream(split), whole) << "split " << split[0];
}

TEST(UdfStream, EntriesAndIdentifiersFollowTheLayout)
{
    Tree t = Nested();
    t.LayOut(19, 300);
    const auto area = t.Stream({3});
    std::vector<std::uint64_t> uniqueIds;
    // std::function lets the lambda call itself for each subdirectory.
    std::function<void(const TDirEntry&)> check = [&](const TDirEntry& d) {
        const Byte* fe = area.data() + std::size_t(d.UDFDirInfo.DirICB_LSOffsetWRTSession - 300) * 2048;
        // Area sectors are session-relative and the partition starts at 257, so block numbers are
        // sectors minus 257.
        EXPECT_TRUE(TagOk(fe, 261, d.UDFDirInfo.DirICB_LSOffsetWRTSession - 257));
        EXPECT_EQ(fe[27], 4);
        EXPECT_EQ(Le16(fe + 48), d.UDFDirInfo.FileLinkCount);
        EXPECT_EQ(Le64(fe + 56), std::uint64_t(d.UDFDirInfo.InformationLength));
        EXPECT_EQ(Le32(fe + 180), d.UDFDirInfo.DirData_LSOffsetWRTSession - 257);
        // The root's unique ID is 0, as OnlyTheRoot checks; all the others are collected.
        if (&d != t.Root()) uniqueIds.push_back(Le64(fe + 160));
        const auto fids = ReadFids(area, 300, d);
        // The first identifier must point back at the parent's File Entry.
        EXPECT_EQ(fids[0].icb, d.Parent->UDFDirInfo.DirICB_LSOffsetWRTSession - 257);
        std::size_t k = 1;
        for (pFileEntry e = d.Files; e != nullptr; e = e->NextFile, ++k) {
            ASSERT_LT(k, fids.size());
            // After the parent entry, identifiers follow the list order and equal WindowsNameOf
            // each entry.
            EXPECT_EQ(fids[k].name, WindowsNameOf(*e));
            if (e->DirRecord != nullptr) {
                EXPECT_EQ(fids[k].characteristics, 0x02);
                EXPECT_EQ(fids[k].icb, e->DirRecord->UDFDirInfo.DirICB_LSOffsetWRTSession - 257);
                check(*e->DirRecord);
            } else {
                EXPECT_EQ(fids[k].characteristics, 0);
                EXPECT_EQ(fids[k].icb, e->UDFFileInfo.FileICB_LSOffsetWRTSession - 257);
                const Byte* ffe = area.data() + std::size_t(e->UDFFileInfo.FileICB_LSOffsetWRTSession - 300) * 2048;
                EXPECT_TRUE(TagOk(ffe, 261, e->UDFFileInfo.FileICB_LSOffsetWRTSession - 257));
                EXPECT_EQ(ffe[27], 5);
                EXPECT_EQ(Le16(ffe + 48), 1);
                EXPECT_EQ(Le64(ffe + 56), std::uint64_t(e->FileSize));
                // Blocks recorded rounds the size up to whole sectors.
                EXPECT_EQ(Le64(ffe + 64), std::uint64_t((e->FileSize + 2047) / 2048));
                EXPECT_EQ(Le32(ffe + 176), std::uint32_t(e->FileSize));
                // An empty file records position 0; others record their data sector,
                // FirstDataSector + Address, as a partition block.
                const std::uint32_t position = e->FileSize == 0 ? 0 : e->Address + t.cd->FirstDataSector - 257;
                EXPECT_EQ(Le32(ffe + 180), position);
                EXPECT_EQ(Le32(ffe + 184), 0u);  // a single descriptor
                uniqueIds.push_back(Le64(ffe + 160));
            }
        }
        EXPECT_EQ(k, fids.size());
    };
    check(*t.Root());
    // Unique IDs from 16 in stream (sector) order.
    std::sort(uniqueIds.begin(), uniqueIds.end());
    // Sorted, the IDs must run 16, 17, and so on, with no gap or repeat.
    for (std::size_t i = 0; i < uniqueIds.size(); ++i) EXPECT_EQ(uniqueIds[i], 16 + i);
    // One ID per directory other than the root and one per file.
    EXPECT_EQ(uniqueIds.size(), t.cd->UDFBridgeInfo.NumberOfDirectories - 1 + t.cd->UDFBridgeInfo.NumberOfFiles);
}

TEST(UdfStream, DescriptorSplitAcrossCallsAndExactSectorEnds)
{
    // Parent (40) + six descriptors of 296 bytes + one of 232 end exactly at the first sector's
    // end; the next eight of 296 bytes cross the end of the second sector.
    Tree t;
    // 40 + 6 × 296 = 1816, and the 95-character name adds 38 + 191 = 229 → 232, making 2048.
    for (int i = 0; i < 6; ++i) t.File(t.Root(), std::u16string(127, char16_t(u'a' + i)), 1);
    t.File(t.Root(), std::u16string(95, u'g'), 1);
    for (int i = 0; i < 8; ++i) t.File(t.Root(), std::u16string(127, char16_t(u'h' + i)), 1);
    t.LayOut(19, 259);
    // 2048 + 8 × 296 = 4416 bytes, three data sectors.
    ASSERT_EQ(t.Root()->UDFDirInfo.InformationLength, 2048 + 8 * 296);
    const auto whole = t.Stream({32});
    // Area sector 2 is the second identifier sector, after the File Entry and the first one.
    EXPECT_EQ(Le16(whole.data() + 2 * 2048), 257);  // a descriptor starts the second data block
    // One-sector calls and alternating 2 and 1 move the call boundaries against the descriptor
    // boundaries.
    EXPECT_EQ(t.Stream({1}), whole);
    EXPECT_EQ(t.Stream({2, 1}), whole);
    const auto fids = ReadFids(whole, 259, *t.Root());
    // The parent entry plus 15 files.
    ASSERT_EQ(fids.size(), 16u);
    EXPECT_EQ(fids[15].name, std::u16string(127, u'o'));
}

TEST(UdfStream, HugeFilesGetOneDescriptorPerGibibyte)
{
    // A short_ad keeps the extent type in the top two bits of its length, so a length stays below
    // 2^30; the largest whole-sector extent is 0x3FFFF800 = 2^30 - 2048. 1.5 GiB minus one such
    // extent leaves 2^29 + 2048 = 0x20000800; 5 GiB leaves 5 × 2048 after five.
    struct Case {
        std::int64_t size;
        std::vector<std::uint32_t> lengths;
    } const cases[] = {
        {(1ll << 30) - 2048, {0x3FFFF800}},
        {(1ll << 30) - 1, {0x3FFFF800, 2047}},
        {1ll << 30, {0x3FFFF800, 2048}},
        {3ll << 29, {0x3FFFF800, 0x20000800}},  // 1.5 GiB
        {5ll << 30, {0x3FFFF800, 0x3FFFF800, 0x3FFFF800, 0x3FFFF800, 0x3FFFF800, 5 * 2048}},
    };
    for (const auto& c : cases) {
        Tree t;
        // A small file first puts the big file's data two sectors in, at a non-zero address.
        t.File(t.Root(), u"small", 3000);
        pFileEntry big = t.File(t.Root(), u"big", c.size);
        t.LayOut(19, 259);
        const auto area = t.Stream({32});
        const Byte* fe = area.data() + std::size_t(big->UDFFileInfo.FileICB_LSOffsetWRTSession - 259) * 2048;
        EXPECT_TRUE(TagOk(fe, 261, big->UDFFileInfo.FileICB_LSOffsetWRTSession - 257));
        EXPECT_EQ(Le64(fe + 56), std::uint64_t(c.size));
        std::uint32_t position = big->Address + t.cd->FirstDataSector - 257;
        std::uint64_t sum = 0;
        for (std::size_t k = 0; k < c.lengths.size(); ++k) {
            EXPECT_EQ(Le32(fe + 176 + 8 * k), c.lengths[k]) << c.size << " descriptor " << k;
            EXPECT_EQ(Le32(fe + 180 + 8 * k), position) << c.size << " descriptor " << k;
            // Each extent starts where the previous one ends, in whole sectors; only the last
            // length may be partial.
            position += c.lengths[k] / 2048;
            sum += c.lengths[k];
        }
        EXPECT_EQ(sum, std::uint64_t(c.size));
        // A zero length after the last extent ends the list.
        EXPECT_EQ(Le32(fe + 176 + 8 * c.lengths.size()), 0u);  // the sequence ends
    }
}

// Imported files keep their disc sectors, also those below 257 (a first session without the
// bridge, or another program's): the later session's partition starts at the disc's start.
TEST(UdfStream, ImportedFileKeepsItsAbsoluteSector)
{
    Tree t;
    pFileEntry old = t.File(t.Root(), u"old.txt", 5000);
    old->Imported = true;
    // Imported addresses are disc sectors; LayOut gives these files no data space and keeps
    // Address as set.
    old->Address = 1000;
    pFileEntry low = t.File(t.Root(), u"low.txt", 3000);
    low->Imported = true;
    low->Address = 40;
    t.LayOut(19, 259, 20000);
    const auto area = t.Stream({32});
    const auto entry = [&](const TFileEntry& e) {
        return area.data() + std::size_t(e.UDFFileInfo.FileICB_LSOffsetWRTSession - 259) * 2048;
    };
    // With the partition starting at the disc's start, the recorded positions are the absolute
    // sectors 1000 and 40.
    EXPECT_EQ(Le32(entry(*old) + 180), 1000u);
    EXPECT_EQ(Le32(entry(*low) + 180), 40u);
    // The File Entry's own tag location is its disc sector: the session's start plus its
    // session-relative sector.
    EXPECT_TRUE(TagOk(entry(*old), 261, 20000 + old->UDFFileInfo.FileICB_LSOffsetWRTSession));
}

// ---- Whole images judged by independent readers -------------------------------------------

bool HaveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// Runs command through the shell with stderr merged into the output and returns all of it; status
// gets pclose's result, 0 on success, and is left unchanged when popen fails.
std::string Shell(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status != nullptr) *status = rc;
    return out;
}

// slot * 13 tells files apart, and offset >> 11 changes every 2048 bytes; without it a read
// shifted by whole sectors would match, since 2048 × 7 = 14336 is a multiple of 256.
Byte Pattern(std::int32_t slot, std::uint64_t offset) { return Byte((offset * 7 + std::uint64_t(slot) * 13 + (offset >> 11)) & 0xFF); }

// Bytes of each file written at its head and tail; the middle of a big file stays a hole.
constexpr std::uint64_t kWrittenEnds = 1 << 20;

struct ImageDir {
    fs::path dir;
    // A fresh directory from mkdtemp, removed with everything in it when the object goes.
    ImageDir()
    {
        std::string templ = (fs::temp_directory_path() / "kav-udf-XXXXXX").string();
        dir = mkdtemp(templ.data());
    }
    ~ImageDir() { fs::remove_all(dir); }
};

// An image from a built header: the header, the File Entry area streamed in packet-sized
// calls, file data in Files order, the closing anchor in the last sector.
void WriteImage(TCDFiles& cd, const fs::path& file, std::span<const Byte> header)
{
    // Every piece goes to its own offset with pwrite, so ranges never written stay holes on file
    // systems that support them, which keeps multi-gigabyte images cheap.
    const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    auto put = [&](const void* p, std::size_t n, std::uint64_t at) {
        ASSERT_EQ(::pwrite(fd, p, n, off_t(at)), ssize_t(n));
    };
    put(header.data(), header.size(), 0);
    std::vector<Byte> packet(32 * 2048);
    // The area is written from the root's File Entry sector, taken as a disc offset, in calls of
    // at most one 32-sector packet.
    std::uint32_t sector = cd.UDFBridgeInfo.RootDirectoryICB_LSAWRTSession;
    for (std::uint32_t left = cd.UDFBridgeInfo.NumberOfBlocksRequiredForFileDirStructures; left > 0;) {
        const std::uint32_t n = std::min<std::uint32_t>(left, 32);
        ASSERT_EQ(WriteUDFStructureSectors(cd, std::span<Byte>(packet).first(n * 2048)), n);
        put(packet.data(), n * 2048, std::uint64_t(sector) * 2048);
        sector += n;
        left -= n;
    }
    // The area must end exactly where file data begins.
    ASSERT_EQ(sector, cd.FirstDataSector);
    EXPECT_TRUE(UDFStructureAreaExhausted(cd));
    for (std::int32_t i = 0; i < cd.FileCounter; ++i) {
        const TFileEntry& e = *cd.Files[std::size_t(i)];
        // Only files with their own data in this image are written: directories, empty files,
        // imported files and entries with a ReferenceEntry are skipped.
        if (e.DirRecord != nullptr || e.FileSize == 0 || e.Imported || e.ReferenceEntry != nullptr) continue;
        const std::uint64_t base = std::uint64_t(cd.FirstDataSector + e.Address) * 2048;
        const std::uint64_t size = std::uint64_t(e.FileSize);
        // Writes the first and the last MiB. For files of at most 1 MiB the second range starts at
        // kWrittenEnds and is dropped: 70000 bytes give [0, 70000), then an empty [1 MiB, 70000).
        for (std::uint64_t from : {std::uint64_t(0), size > kWrittenEnds ? size - kWrittenEnds : kWrittenEnds}) {
            const std::uint64_t to = std::min(size, from + kWrittenEnds);
            if (from >= to) continue;
            std::vector<Byte> bytes(to - from);
            for (std::uint64_t k = from; k < to; ++k) bytes[k - from] = Pattern(i, k);
            put(bytes.data(), bytes.size(), base + from);
        }
    }
    std::array<Byte, 2048> anchor{};
    // The closing anchor goes in the last sector, which also brings the file to its full size.
    WriteAnchorVolumeDescriptorPointer(cd, anchor, cd.UDFBridgeInfo.LastAnchorVolumeDescriptorPointer_LSAWRTSession);
    put(anchor.data(), anchor.size(), std::uint64_t(cd.TotalImageSize - 1) * 2048);
    ::close(fd);
    EXPECT_EQ(fs::file_size(file), std::uint64_t(cd.TotalImageSize) * 2048);
}

// The UDF part of an image alone (no ISO hierarchy: the recognition sequence starts at 16).
void WriteUdfOnlyImage(Tree& t, const fs::path& file)
{
    TCDFiles& cd = *t.cd;
    // The system area, sectors 0 to 15, stays zero; the header writer fills from 16 up to the
    // area.
    cd.isom = std::make_unique<Byte[]>(259 * 2048);
    std::memset(cd.isom.get(), 0, 259 * 2048);
    cd.IsoHeaderSize = 16 * 2048;
    UDFWriteHeaderStructures(cd);
    // Only IsoHeaderSize bytes are written, which the header writer has grown to the area's start.
    WriteImage(cd, file, std::span<const Byte>(cd.isom.get(), std::size_t(cd.IsoHeaderSize)));
}

// Path (with '/') and size of every file the tree puts into the UDF file system.
void Expected(const TDirEntry& d, const std::string& prefix, std::map<std::string, std::pair<std::int64_t, std::int32_t>>& out)
{
    // Paths come from UDFFileIdentifier, so shortened names are what the readers must list; a
    // directory gets size -1, and a file keeps its Slot for Pattern.
    for (pFileEntry e = d.Files; e != nullptr; e = e->NextFile) {
        const std::string path = prefix + ToUtf8(UDFFileIdentifier(d, *e));
        if (e->DirRecord != nullptr) {
            out[path] = {-1, -1};
            Expected(*e->DirRecord, path + "/", out);
        } else {
            out[path] = {e->FileSize, e->Slot};
        }
    }
}

std::map<std::string, std::int64_t> SevenZipListing(const fs::path& image)
{
    std::map<std::string, std::int64_t> out;
    // -slt prints one "Key = value" line per property of each item.
    const std::string listing = Shell("7z l -slt -tudf '" + image.string() + "'");
    // 7-Zip reports structural faults as errors or warnings, and sizes the volume by its anchors.
    EXPECT_EQ(listing.find("ERROR"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("WARNING"), std::string::npos) << listing;
    // A Physical Size equal to the image's size shows 7-Zip found the volume reaching the last
    // sector.
    EXPECT_NE(listing.find("Physical Size = " + std::to_string(fs::file_size(image)) + "\n"), std::string::npos) << listing;
    std::string path;
    std::size_t pos = 0;
    bool folder = false;
    while (pos < listing.size()) {
        std::size_t end = listing.find('\n', pos);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(pos, end - pos);
        pos = end + 1;
        // A path is recorded only once its Size line is read; "Folder = +" in between turns the
        // size into -1, as Expected marks directories.
        if (line.rfind("Path = ", 0) == 0) path = line.substr(7), folder = false;
        if (line == "Folder = +") folder = true;
        if (line.rfind("Size = ", 0) == 0 && !path.empty()) {
            out[path] = folder ? -1 : std::stoll(line.substr(7));
            path.clear();
        }
    }
    return out;
}

TEST(UdfImage, IndependentReadersAcceptTheImage)
{
    if (!HaveTool("udfinfo") || !HaveTool("7z")) GTEST_SKIP() << "udfinfo or 7z missing";
    Tree t;
    pDirEntry docs = t.Dir(t.Root(), u"My Documents");
    t.File(docs, u"Résumé à jour.txt", 1);
    t.File(docs, u"日本語のファイル.doc", 2048);
    pDirEntry deep = t.Dir(t.Dir(docs, u"Ä nested"), u"deeper");
    t.File(deep, u".hidden", 65536);
    t.File(deep, u"empty", 0);
    t.File(t.Root(), u"seventy.bin", 70000);
    // Two 154-character names that differ only near their ends; Expected takes their identifiers
    // from UDFFileIdentifier, whatever form they are given.
    const std::u16string longName = std::u16string(150, u'L') + u".txt";
    t.File(t.Root(), longName, 100);
    t.File(t.Root(), longName.substr(0, 149) + u"M.txt", 200);
    pDirEntry many = t.Dir(t.Root(), u"many");
    // 120 names with a letter and a number, enough to fill several identifier sectors.
    for (int i = 0; i < 120; ++i) t.File(many, u"entry with a fairly long name number " + std::u16string(1, char16_t(u'A' + i % 26)) + u" " + ToWide(std::to_string(i)), i);
    SetVolumeLabelW(*t.cd, u"KAVRELLO UDF TEST");
    // The recognition sequence starts at 16, right after the zeroed system area.
    t.LayOut(16, 259);

    ImageDir tmp;
    const fs::path image = tmp.dir / "udf.img";
    WriteUdfOnlyImage(t, image);
    // A fatal failure inside WriteImage does not end this test by itself, so it stops here before
    // the tools read a broken image.
    if (HasFatalFailure()) return;

    int status = 0;
    const std::string info = Shell("udfinfo '" + image.string() + "'", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("label=KAVRELLO UDF TEST\n"), std::string::npos) << info;
    // The volume identifier keeps only the label's first 15 characters.
    EXPECT_NE(info.find("vid=KAVRELLO UDF TE\n"), std::string::npos) << info;
    // 127 files: 2 in My Documents, 2 in deeper, the 70000-byte file, the 2 long names and 120 in
    // many; 5 directories, the root included.
    EXPECT_NE(info.find("numfiles=127\n"), std::string::npos) << info;
    EXPECT_NE(info.find("numdirs=5\n"), std::string::npos) << info;
    EXPECT_NE(info.find("udfrev=1.50\n"), std::string::npos) << info;
    EXPECT_NE(info.find("integrity=closed\n"), std::string::npos) << info;
    // "rror" matches both Error and error.
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;

    std::map<std::string, std::pair<std::int64_t, std::int32_t>> expected;
    Expected(*t.Root(), "", expected);
    const auto listed = SevenZipListing(image);
    std::map<std::string, std::int64_t> want;
    for (const auto& [path, v] : expected) want[path] = v.first;
    EXPECT_EQ(listed, want);

    const fs::path out = tmp.dir / "x";
    const std::string x = Shell("7z x -tudf -y -o'" + out.string() + "' '" + image.string() + "'", &status);
    ASSERT_EQ(status, 0) << x;
    // Directories are skipped; each file here is under 1 MiB, so all its bytes were written and
    // each must match Pattern.
    for (const auto& [path, v] : expected) {
        if (v.first < 0) continue;
        std::ifstream in(out / path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(std::int64_t(bytes.size()), v.first) << path;
        for (std::size_t k = 0; k < bytes.size(); ++k)
            ASSERT_EQ(Byte(bytes[k]), Pattern(v.second, k)) << path << " byte " << k;
    }
}

TEST(UdfImage, FilesOfOneGibibyteAndMoreReadBackWhole)
{
    if (!HaveTool("7z")) GTEST_SKIP() << "7z missing";
    Tree t;
    t.File(t.Root(), u"before", 5000);
    // 3 × 2^29 bytes is 1.5 GiB and takes two extents; 5 GiB takes six.
    pFileEntry big = t.File(t.Root(), u"one and a half", 3ll << 29);
    pFileEntry huge = t.File(t.Root(), u"five", 5ll << 30);
    t.File(t.Root(), u"after", 3000);
    t.LayOut(16, 259);
    ImageDir tmp;
    const fs::path image = tmp.dir / "big.img";
    WriteUdfOnlyImage(t, image);
    if (HasFatalFailure()) return;

    const auto listed = SevenZipListing(image);
    EXPECT_EQ(listed.at("one and a half"), big->FileSize);
    EXPECT_EQ(listed.at("five"), huge->FileSize);
    EXPECT_EQ(listed.at("after"), 3000);

    // Read the 1.5 GiB file (two extents) through 7z and look at its head, tail and length; the
    // 5 GiB one is listed only, to keep the test quick (its descriptors are checked above).
    for (pFileEntry e : {big}) {
        const std::string name = ToUtf8(WindowsNameOf(*e));
        FILE* p = popen(("7z e -so -tudf '" + image.string() + "' '" + name + "' 2>/dev/null").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::vector<Byte> buf(1 << 20);
        std::uint64_t offset = 0;
        bool same = true;
        std::size_t n;
        const std::uint64_t size = std::uint64_t(e->FileSize);
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) {
            for (std::size_t k = 0; k < n && same; ++k) {
                const std::uint64_t at = offset + k;
                // Only the written head and tail MiB are compared; the middle was never written.
                if (at < kWrittenEnds || at >= size - kWrittenEnds) same = buf[k] == Pattern(e->Slot, at);
            }
            offset += n;
        }
        pclose(p);
        // The byte count shows that every extent was read.
        EXPECT_EQ(offset, size) << name;
        EXPECT_TRUE(same) << name;
    }
}

// The layout, the header builder and the stream together: a bridge image with ISO 9660, Joliet
// and UDF over the same data.
TEST(UdfImage, BridgeImageFromTheLayout)
{
    if (!HaveTool("udfinfo") || !HaveTool("7z")) GTEST_SKIP() << "udfinfo or 7z missing";
    // TTree from layout_tree.h builds the tree through the ordinary layout path, with ISO short
    // names beside the long ones.
    test::TTree t;
    t.cd.JolietFS = true;
    t.cd.UDFBridge = true;
    SetVolumeLabelW(t.cd, u"BRIDGE");
    pDirEntry sub = t.AddDir(t.Root(), "SUB", u"Sub Folder é");
    t.AddFile(sub, "A.TXT", u"a.txt", 3000);
    t.AddFile(sub, "EMPTY.TXT", u"empty.txt", 0);
    t.AddFile(t.Root(), "B.BIN", u"b.bin", 65536);
    t.AddFile(t.Root(), "LONG.TXT", std::u16string(200, u'z') + u".txt", 10);
    for (int i = 0; i < 60; ++i) {
        const std::string shortName = "F" + std::to_string(i) + ".DAT";
        t.AddFile(sub, shortName.c_str(), u"file with a long name to fill sectors " + ToWide(std::to_string(i)) + u".dat", i * 100);
    }
    Prepare(t.cd);
    ASSERT_TRUE(BuildHeader(t.cd));
    ImageDir tmp;
    const fs::path image = tmp.dir / "bridge.iso";
    // The ISO, Joliet and UDF header, streamed, goes to WriteImage as one block.
    const std::vector<Byte> header = kav::test::StreamedHeader(t.cd);
    ASSERT_FALSE(header.empty());
    WriteImage(t.cd, image, header);
    if (HasFatalFailure()) return;

    int status = 0;
    const std::string info = Shell("udfinfo '" + image.string() + "'", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("label=BRIDGE\n"), std::string::npos) << info;
    // 64 files: 62 in Sub Folder é and 2 in the root; 2 directories counting the root.
    EXPECT_NE(info.find("numfiles=64\n"), std::string::npos) << info;
    EXPECT_NE(info.find("numdirs=2\n"), std::string::npos) << info;

    std::map<std::string, std::pair<std::int64_t, std::int32_t>> expected;
    Expected(*t.Root(), "", expected);
    std::map<std::string, std::int64_t> want;
    for (const auto& [path, v] : expected) want[path] = v.first;
    EXPECT_EQ(SevenZipListing(image), want);
    // 204 characters below U+0100: whole, one byte each.
    EXPECT_EQ(want.count(std::string(200, 'z') + ".txt"), 1u);

    const fs::path out = tmp.dir / "x";
    const std::string x = Shell("7z x -tudf -y -o'" + out.string() + "' '" + image.string() + "'", &status);
    ASSERT_EQ(status, 0) << x;
    for (const auto& [path, v] : expected) {
        // Directories are skipped; the largest file is 65536 bytes, all of it written, so every
        // byte must match Pattern.
        if (v.first < 0) continue;
        std::ifstream in(out / path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(std::int64_t(bytes.size()), v.first) << path;
        for (std::size_t k = 0; k < bytes.size(); ++k) ASSERT_EQ(Byte(bytes[k]), Pattern(v.second, k)) << path;
    }
}

}  // namespace
}  // namespace kav
