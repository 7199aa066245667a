// The operations that fill the image tree: add files from the local file system, files whose
// data a callback supplies, empty directories and whole folders, and find entries again. Every
// way of adding an entry ends in AddEntry (the add-file event, the duplicate rule, the names);
// directories go through AddDirEntry.
//
// Destination paths name a directory of the image: components separated by '\', any number of
// leading '\', an optional trailing '\'; "\" and "" name the root. Components match the long
// names of each level ignoring case. Source paths are native paths ('/'); with SavePath an
// absolute path is recreated from its root ("/data/2024" -> "\data\2024") and a path of the form
// "//server/share/rest" as "rest".
//
// Narrow forms convert with the narrow charset (platform/Text.h) and call the wide form; an
// argument longer than its buffer (in UTF-16 units: InsertFile 511; InsertFileWithName paths
// 2047, long name 255, short name 63; InsertMemoryFile 2047; CreateDir 2047 and 254; InsertDir
// 2047, 2047, 511) is refused with nullptr, and so is a destination path over 2047 units.
//
// The add-file handler is TCDFiles::cbAddFileEvent as the caller left it (the component copies
// its OnAddFile there before inserting). Results are entries owned by `cd`, nullptr on failure,
// or EntrySkipped. Every created entry clears Prepared. Runs on the owner's thread only, never
// while a producer, writer, verify or smart-reference thread walks the tree.
//
// Lookups go through each directory's NameIndex (case-folded long name), so adding n entries to
// one folder costs O(n), not O(n^2); list orders are exactly those of the insertions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/image/ImageModel.h"

namespace kav {

// The result of an entry that the add-file handler skipped: a reserved value, not null, equal
// to no entry.
extern const pFileEntry EntrySkipped;
// The same for AddDirEntry: the handler left the directory out.
extern const pDirEntry DirEntrySkipped;

// Adds (or finds, or replaces) the entry `fd` describes in directory `dir`:
//  - the add-file handler sees a private copy of `fd` (Sender nil, Path = sourcePath) and may
//    change it or skip the entry (EntrySkipped); a name over 255 units (longer than any Linux
//    name) is refused (nullptr): the trees shorten what they cannot hold, nothing is dropped;
//  - an entry of the same name (ignoring case) is returned unchanged when ReplaceFile is off,
//    and refilled in place when it is on; a file never replaces a directory entry or the
//    reverse (nullptr);
//  - otherwise a new entry goes at the end of the list and of Files (nullptr when Files is
//    full or the name is empty).
// sourcePath nullptr clears Path, "" keeps it, anything else replaces it. A nonzero
// importedAddress marks the entry Imported at that absolute sector.
pFileEntry AddEntry(TCDFiles& cd, pDirEntry dir, const WIN32_FIND_DATAW& fd, bool unicode,
                    std::uint32_t importedAddress, const char16_t* sourcePath);

// Adds directory `fd.cFileName` below `parent` (its entry through AddEntry, raising the add-file
// event), or returns the directory of that name that exists. nullptr when the tables are full,
// a file of that name exists or the name is too long; DirEntrySkipped when the handler skipped
// it (nothing is registered then).
pDirEntry AddDirEntry(TCDFiles& cd, pDirEntry parent, const WIN32_FIND_DATAW& fd);

// The directory a destination path names, or nullptr (no such directory, a file on the way,
// the path longer than 2047 units, or no root yet).
pDirEntry FindDirByPath(const TCDFiles& cd, std::u16string_view path);
// "\" for the root, else "\a\b\" from the root's child down to `dir`.
std::u16string DirPathOf(const TCDFiles& cd, pDirEntry dir);
// Creates (or finds) every component of `rel` below `dir` in turn and returns the last one;
// an empty `rel` gives the root. nullptr when a component cannot be created.
pDirEntry CreatePath(TCDFiles& cd, pDirEntry dir, std::u16string_view rel);

// Adds source file FileName into DestPath. nullptr when the source is missing, is a directory or
// no regular file (fifo, socket, device), or DestPath names no directory.
pFileEntry InsertFile(TCDFiles& cd, const char* DestPath, const char* FileName);
pFileEntry InsertFileW(TCDFiles& cd, const char16_t* DestPath, const char16_t* FileName);

// As InsertFile, under the long name LongNameOnDisc and the short name ShortNameOnDisc (cut to
// 12 characters; empty derives it from the long name). Size, time and attributes are the
// source's.
pFileEntry InsertFileWithName(TCDFiles& cd, const char* DestPath, const char* FileName, const char* LongNameOnDisc,
                              const char* ShortNameOnDisc);
pFileEntry InsertFileWithNameW(TCDFiles& cd, const char16_t* DestPath, const char16_t* FileName,
                               const char16_t* LongNameOnDisc, const char16_t* ShortNameOnDisc);

// Adds a file whose name, size, time and attributes come from FindFileData and whose bytes
// OnGetData supplies while the image is streamed. The callback is stored only in an entry that
// was created or replaced, never in an existing entry returned unchanged. A record with the
// directory attribute is refused (nullptr).
pFileEntry InsertMemoryFile(TCDFiles& cd, const char* DestPath, const WIN32_FIND_DATAA& FindFileData,
                            TGetDataEvent OnGetData);
pFileEntry InsertMemoryFileW(TCDFiles& cd, const char16_t* DestPath, const WIN32_FIND_DATAW& FindFileData,
                             TGetDataEvent OnGetData);

// Creates directory DirName in DestPath (ISO name: its first 11 characters, upper case), or
// returns the one of that name. nullptr when DestPath names no directory, a file has that name,
// the name is empty or too long, the handler skips it, or the tables are full.
pDirEntry CreateDir(TCDFiles& cd, const char* DestPath, const char* DirName);
pDirEntry CreateDirW(TCDFiles& cd, const char16_t* DestPath, const char16_t* DirName);

// Adds the contents of source folder DirPath into DestPath: every subdirectory (when Recursive;
// each with its whole subtree, before the files of its level) and every file matching the
// wildcard FileSpecs. With SavePath the folder's own path is first recreated below DestPath.
// Returns the directory that received the contents, or nullptr when DestPath names no
// directory, DirPath is no readable directory, or adding an entry failed (entries added before
// stay). Skipped entries are left out and the walk goes on. Within one folder, a name that
// differs from an earlier one only in case is added as "name (2).ext" and a warning is added to
// cd.Warnings; so is a note for a link that leads back into the folders being added (left out).
// Symbolic links, fifos, sockets and devices follow the rule of SourceLinks.h (cd.FollowLinks for
// links that lead outside DirPath). A file or subfolder that cannot be read (refused, an I/O
// error, gone while being read) is left out, a folder whose listing cannot be read stays empty,
// and the walk goes on: each gets a warning in cd.Warnings and in cd.Unread.
pDirEntry InsertDir(TCDFiles& cd, const char* DestPath, const char* DirPath, const char* FileSpecs, bool Recursive,
                    bool SavePath);
pDirEntry InsertDirW(TCDFiles& cd, const char16_t* DestPath, const char16_t* DirPath, const char16_t* FileSpecs,
                     bool Recursive, bool SavePath);

// Index in Files of the entry FileToFind (long name, ignoring case) in directory Directory, or -1.
std::int64_t FindFile(TCDFiles& cd, const char* Directory, const char* FileToFind);
std::int64_t FindFileW(TCDFiles& cd, const char16_t* Directory, const char16_t* FileToFind);

}  // namespace kav
