/*
 * Writes and deletes a desktop entry that offers the program for folders. AddFolderMenuEntry
 * refuses paths with line breaks, creates the applications folder if needed and writes through
 * QSaveFile, so the file is replaced only when the commit succeeds. FolderMenuExec builds the
 * quoted Exec value with both escaping layers of the desktop entry format.
 */
#include "app/FolderMenuEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace kav::app {

QString FolderMenuEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) +
           QStringLiteral("/kavrello-burn-folder.desktop");
}

QString FolderMenuExec(const QString& program)
{
    // Inside the quotes a launcher takes \ " ` $ literally only when escaped with a backslash;
    // the value's own string escaping then doubles each backslash; % starts a field code.
    QString quoted;
    // A path /opt/a$b becomes /opt/a\$b in this loop, then /opt/a\\$b after the doubling below,
    // giving the value "/opt/a\\$b" %f.
    for (const QChar ch : program) {
        if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') || ch == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += ch;
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // % is doubled after the backslash pass, so it reads as a literal percent rather than a field
    // code like the %f that follows.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QStringLiteral("\" %f");
}

bool AddFolderMenuEntry(const QString& program)
{
    // A line break would end the Exec line and begin another key inside the entry.
    if (program.contains(QLatin1Char('\n')) || program.contains(QLatin1Char('\r'))) return false;
    const QString path = FolderMenuEntryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Burn with Kavrello\n"
                                        "Comment=Write this folder to a disc\n"
                                        "Exec=%1\n"
                                        "Icon=kavrello\n"
                                        "Terminal=false\n"
                                        "NoDisplay=true\n"
                                        "MimeType=inode/directory;\n")
                             .arg(FolderMenuExec(program));
    file.write(text.toUtf8());
    // commit puts the whole new file in place of the old one, or keeps the old one and returns
    // false.
    return file.commit();
}

bool RemoveFolderMenuEntry()
{
    const QString path = FolderMenuEntryPath();
    // isFile comes first, so an absent entry gives false without trying to remove anything.
    return QFileInfo(path).isFile() && QFile::remove(path);
}

}  // namespace kav::app
