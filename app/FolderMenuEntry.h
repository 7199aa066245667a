// The "Burn with Kavrello" entry that file managers offer for a folder: a freedesktop desktop
// entry for inode/directory in the user's own applications folder ($XDG_DATA_HOME/
// applications). Its file name differs from the program's launcher entry (kavrello.desktop),
// so removing it leaves the launcher alone.
#pragma once

#include <QString>

namespace kav::app {

// The entry's file: the user's applications folder + "/kavrello-burn-folder.desktop".
QString FolderMenuEntryPath();
// The Exec value that starts program with the chosen folder as its one argument: the path in
// double quotes, escaped as the desktop entry format asks, then %f.
QString FolderMenuExec(const QString& program);
// Writes (or rewrites) the entry for program; false when it could not be written or the path
// cannot be written into an entry (a line break in it).
bool AddFolderMenuEntry(const QString& program);
// Deletes the entry; false when there is none or it could not be deleted.
bool RemoveFolderMenuEntry();

}  // namespace kav::app
