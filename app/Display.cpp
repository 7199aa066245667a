/*
 * Formats the window's values as text and measures folders. The name look-ups fall back to a
 * number for values outside their tables. The number formatters build a fresh QLocale on each call
 * and only switch its group separator on or off. FolderSize walks a folder tree with an explicit
 * stack, following links through stat and counting each folder once by its device and inode.
 */
#include "app/Display.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <utility>
#include <vector>

namespace kav::app {

QString StatusName(std::uint16_t status)
{
    // The table holds 12 names, so status 11 is the last one named; 12 gives " STATUS 12 ".
    if (status < std::size(StatusNames)) return QString::fromLatin1(StatusNames[status]);
    return QStringLiteral(" STATUS %1 ").arg(status);
}

QString MediumName(unsigned medium)
{
    // MediumNameOf gives an empty view for a medium it does not know; the name is then its number.
    if (const std::string_view name = MediumNameOf(medium); !name.empty())
        return QString::fromLatin1(name.data(), qsizetype(name.size()));
    return QStringLiteral("MEDIUM %1").arg(medium);
}

QString FormatGrouped2(double value)
{
    QLocale locale;
    // Clearing OmitGroupSeparator forces the separators in; FormatPlain2 sets the flag instead,
    // which leaves them out.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 2);
}

QString FormatGrouped(std::int64_t value)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(qlonglong(value));
}

QString FormatPlain2(double value)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 2);
}

QString FormatSize(std::int64_t Bytes)
{
    constexpr std::int64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
    // 1536 bytes lies below MiB, so 1536 / 1024 = 1.5 gives "1.50 KB"; exactly 1024 already takes
    // the KB branch.
    if (Bytes < KiB) return QString::number(Bytes) + QLatin1Char('B');
    if (Bytes < MiB) return FormatGrouped2(double(Bytes) / KiB) + QStringLiteral(" KB");
    if (Bytes < GiB) return FormatGrouped2(double(Bytes) / MiB) + QStringLiteral(" MB");
    return FormatGrouped2(double(Bytes) / GiB) + QStringLiteral(" GB");
}

std::int64_t FolderSize(const QString& Path, bool Recurse)
{
    namespace fs = std::filesystem;
    std::int64_t total = 0;
    std::set<std::pair<dev_t, ino_t>> seen;  // folders already counted (a link may lead back)
    std::vector<fs::path> pending{fs::path(QFile::encodeName(Path).toStdString())};
    while (!pending.empty()) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        struct stat st {};
        // stat follows links, so a link to a folder is keyed by the folder it reaches. An entry
        // that is already in seen, is not a folder or cannot be read is skipped, which ends link
        // loops.
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !seen.emplace(st.st_dev, st.st_ino).second)
            continue;
        std::error_code ec;
        // An error while opening or advancing stops this folder's listing quietly; the files
        // counted so far stay in total.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            struct stat entry {};
            if (::stat(it->path().c_str(), &entry) != 0) continue;  // a dangling link
            if (S_ISREG(entry.st_mode))
                total += std::int64_t(entry.st_size);
            else if (S_ISDIR(entry.st_mode) && Recurse)
                pending.push_back(it->path());
        }
    }
    return total;
}

QString LogTimestamp(const QTime& utc)
{
    // Each field is zero-padded and the hour is left out, so times an hour apart give the same
    // text.
    return QStringLiteral("%1:%2:%3")
        .arg(utc.minute(), 2, 10, QLatin1Char('0'))
        .arg(utc.second(), 2, 10, QLatin1Char('0'))
        .arg(utc.msec(), 3, 10, QLatin1Char('0'));
}

QString LogTimestamp() { return LogTimestamp(QDateTime::currentDateTimeUtc().time()); }

}  // namespace kav::app
