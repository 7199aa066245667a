// The window's display tables and number texts: status and medium names, yes/no, sizes in the
// user's locale (thousands and decimal separators as QLocale gives them), folder sizes and the
// time stamp in front of the log's start lines.
#pragma once

#include <QString>
#include <QTime>

#include <cstdint>
#include <iterator>

#include "engine/component/DriveReport.h"

namespace kav::app {

// Indexed by the component's ComponentStatus (engine/Status.h); one blank either side.
inline constexpr const char* StatusNames[] = {
    " IDLE ",        " WRITING ",          " ERASING ",  " BACKGROUND FORMAT ",   " CLOSING TRACK ", " CLOSING DISC ",
    " PREPARING ",   " ABORTING ",         " IMPORTING SESSION ",  " BURN ERROR: ABORTING ", " VERIFYING ",
    " GEN. SM. REF ",
};
static_assert(std::size(StatusNames) == 12);

inline constexpr const char* YesNoNames[] = {"NO", "YES"};

// Table look-ups that stay inside their table: a value the table does not know is shown by
// its number instead of reading past the end.
QString StatusName(std::uint16_t status);
QString MediumName(unsigned medium);
inline QString YesNo(bool value) { return QString::fromLatin1(YesNoNames[value ? 1 : 0]); }

// "#,##0.00", "#,##0" and "0.00" in the user's locale.
QString FormatGrouped2(double value);
QString FormatGrouped(std::int64_t value);
QString FormatPlain2(double value);

// Below 1024: the count and "B" ("1023B"); then KB, MB or GB with two decimals and
// separators of the user's locale ("1.00 KB", "1,536.00 MB").
QString FormatSize(std::int64_t Bytes);

// Bytes of every regular file below Path (with Recurse, in every subfolder too). Links are
// followed as the burn follows them, a folder reached twice (a link loop) counts once, and
// a folder that cannot be read counts 0.
std::int64_t FolderSize(const QString& Path, bool Recurse);

// "mm:ss:zzz" of the current UTC time (14:07:05.042 gives "07:05:042").
QString LogTimestamp();
QString LogTimestamp(const QTime& utc);

}  // namespace kav::app
