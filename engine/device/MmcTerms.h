// The engine's side of the MMC vocabulary: the sense keys and additional sense codes it judges,
// the write types, close functions and format types it sends, and the capability identifiers
// of DeviceCan. Operation codes and profile numbers are shared with the drive: platform/Mmc.h.
#pragma once

#include <cstdint>

#include "platform/Mmc.h"

namespace kav {

// Sense keys (SPC-3 table 27).
enum TSenseKey : std::uint8_t {
    skNoSense = 0x0,
    skRecoveredError = 0x1,
    skNotReady = 0x2,
    skMediumError = 0x3,
    skHardwareError = 0x4,
    skIllegalRequest = 0x5,
    skUnitAttention = 0x6,
    skDataProtect = 0x7,
    skBlankCheck = 0x8,
    skAbortedCommand = 0xB,
};

// Additional sense codes the engine judges (MMC-5 annex F); the qualifiers it tells apart follow.
enum TAsc : std::uint8_t {
    ascNone = 0x00,
    ascNotReady = 0x04,             // logical unit not ready (04h/01h becoming ready, 04h/04h format,
                                    // 04h/07h operation in progress, 04h/08h long write in progress)
    ascWriteError = 0x0C,
    ascLbaOutOfRange = 0x21,        // 21h/02h invalid address for write
    ascInvalidCommand = 0x20,
    ascInvalidFieldInCdb = 0x24,
    ascMediumMayHaveChanged = 0x28,
    ascPowerOnReset = 0x29,
    ascCommandSequenceError = 0x2C,
    ascIncompatibleMedium = 0x30,   // 30h/05h cannot write, incompatible format; 30h/10h not formatted
    ascMediumNotPresent = 0x3A,
    ascInvalidModeForTrack = 0x64,
    ascSessionFixationError = 0x72,
    ascCdControlError = 0x73,
};

inline constexpr std::uint8_t ascqBecomingReady = 0x01;
inline constexpr std::uint8_t ascqFormatInProgress = 0x04;
inline constexpr std::uint8_t ascqOperationInProgress = 0x07;
inline constexpr std::uint8_t ascqLongWriteInProgress = 0x08;
inline constexpr std::uint8_t ascqInvalidAddressForWrite = 0x02;
inline constexpr std::uint8_t ascqCannotWriteIncompatibleFormat = 0x05;
inline constexpr std::uint8_t ascqMediumNotFormatted = 0x10;

// Write types of mode page 05h, byte 2 bits 3-0.
enum TWriteType : std::uint8_t {
    wtPacketIncremental = 0,
    wtTrackAtOnce = 1,
    wtSessionAtOnce = 2,  // disc-at-once on DVD-R
    wtRaw = 3,
    wtLayerJumpRecording = 4,
};

// Data track modes of mode page 05h, byte 3 bits 3-0 (MMC-5 7.5.4.9).
enum TTrackMode : std::uint8_t {
    tmDataUninterrupted = 4,  // data, recorded uninterrupted (CD, DVD+R/+RW)
    tmDataIncremental = 5,    // data, recorded incrementally (DVD-R/-RW, DDCD)
};

// Whether a command that starts long work answers at once (its immediate bit) or when the work
// is done.
enum class TCompletion : std::uint8_t { Wait = 0, Immediate = 1 };

// Multi-session field of mode page 05h, byte 3 bits 7-6.
enum TMultiSession : std::uint8_t {
    msNoNextSession = 0,   // close the disc with the session
    msNextSessionB0 = 3,   // leave room for a next session
};

// Close functions of CLOSE TRACK/SESSION, byte 2 bits 2-0 (MMC-5 6.3).
enum TCloseFunction : std::uint8_t {
    cfCloseTrack = 1,
    cfCloseSession = 2,           // DVD+R: close session; BD-R: close session
    cfCloseDvdPlusRw = 3,         // 011b on DVD+RW: end the format and close the disc compatibly
    cfFinalizeDvdPlusR = 5,       // 101b: DVD+R / DVD+R DL, finalize the disc (compatible)
    cfFinalizeDisc = 6,           // 110b: DVD+R / DVD+R DL / BD-R, finalize the disc
};

// Format types of FORMAT UNIT's format descriptor, byte 4 bits 7-2 (MMC-5 6.5).
enum TFormatType : std::uint8_t {
    ftFullFormat = 0x00,
    ftSpareAreaExpansion = 0x01,
    ftZoneReformat = 0x04,
    ftZoneFormat = 0x05,
    ftCdDvdRwFullFormat = 0x10,
    ftCdDvdRwGrowSession = 0x11,
    ftCdDvdRwAddSession = 0x12,
    ftDvdRwQuickGrowLastSession = 0x13,
    ftDvdRwQuickAddSession = 0x14,
    ftDvdRwQuick = 0x15,
    ftDvdPlusRwFullFormat = 0x26,
    ftBdReFullFormatWithSpare = 0x30,
    ftBdReFullFormatWithoutSpare = 0x31,
    ftBdRFullFormatWithSpare = 0x32,
};

// Blanking types of BLANK, byte 1 bits 2-0.
enum TBlankType : std::uint8_t {
    btFullDisc = 0,
    btMinimal = 1,
    btTrack = 2,
    btUnreserveTrack = 3,
    btTrackTail = 4,
    btUncloseLastSession = 5,
    btSession = 6,
};

// Media event codes of GET EVENT STATUS NOTIFICATION, media class (MMC-5 6.6.3, byte 4 bits 3-0).
enum TMediaEvent : std::uint8_t {
    meNoChange = 0,
    meEjectRequest = 1,   // the user pressed the drive's eject button
    meNewMedia = 2,       // a medium was loaded
    meMediaRemoval = 3,   // the medium was taken out (or the tray opened)
    meMediaChanged = 4,   // the medium was exchanged
};

// Identifiers of DeviceCan: capability flags (1-14 read, 21-32 write, 41-42) and switches (72-77).
enum TDeviceCapability : std::uint8_t {
    dcReadCDR = 1,
    dcReadCDRW = 2,
    dcReadDVDRAM = 3,
    dcReadDVDR = 4,
    dcReadDVDRW = 5,
    dcReadDVDPLUSR = 6,
    dcReadDVDPLUSRW = 7,
    dcReadDVDPLUSRDL = 8,
    dcReadHDDVDROM = 9,
    dcReadHDDVDR = 10,
    dcReadHDDVDRAM = 11,
    dcReadBDROM = 12,
    dcReadBDR = 13,
    dcReadBDRE = 14,
    dcWriteCDR = 21,
    dcWriteCDRW = 22,
    dcWriteDVDRAM = 23,
    dcWriteDVDR = 24,
    dcWriteDVDRW = 25,
    dcWriteDVDPLUSR = 26,
    dcWriteDVDPLUSRW = 27,
    dcWriteDVDPLUSRDL = 28,
    dcWriteHDDVDR = 29,
    dcWriteHDDVDRAM = 30,
    dcWriteBDR = 31,
    dcWriteBDRE = 32,
    dcTestWrite = 41,
    dcUnderRunProtection = 42,
    dcOpenDebugLog = 72,
    dcCloseDebugLog = 73,
    dcTruncateWriteAddress = 77,
};

}  // namespace kav
