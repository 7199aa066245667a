// The platform records the engine shares with its callers: find data, file and system times,
// time-zone information and the root object class. They keep the field names the engine's
// interface uses so that handlers (the add-file event, say) read the same record everywhere.
#pragma once

#include <cstdint>

namespace kav {

// Root of every object that can be the Sender of an event.
class TObject {
public:
    virtual ~TObject() = default;
};

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
    std::uint64_t Value = 0;
};

struct TSystemTime {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;
    std::uint16_t wDayOfWeek = 0;
    std::uint16_t wDay = 0;
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;
};

// Biases in minutes, UTC = local time + bias.
struct TTimeZoneInformation {
    std::int32_t Bias = 0;
    char16_t StandardName[32] = {};
    TSystemTime StandardDate;
    std::int32_t StandardBias = 0;
    char16_t DaylightName[32] = {};
    TSystemTime DaylightDate;
    std::int32_t DaylightBias = 0;
};

inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;

inline constexpr int MAX_PATH = 260;

// One directory entry as enumeration reports it (wide and narrow kinds).
struct WIN32_FIND_DATAW {
    std::uint32_t dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    std::uint32_t nFileSizeHigh = 0;
    std::uint32_t nFileSizeLow = 0;
    char16_t cFileName[MAX_PATH] = {};
    char16_t cAlternateFileName[14] = {};
};

struct WIN32_FIND_DATAA {
    std::uint32_t dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    std::uint32_t nFileSizeHigh = 0;
    std::uint32_t nFileSizeLow = 0;
    char cFileName[MAX_PATH] = {};
    char cAlternateFileName[14] = {};
};

}  // namespace kav
