// What becomes of the symbolic links and special files met while a folder is added, decided in
// one place for every tree of the image.
//
// A link whose target lies inside the folder being added is burnt as its target's content; a
// link that leads outside it is left out with a warning unless the user asked to follow such
// links; a link that leads nowhere or into a loop is left out with a warning, and so are fifos,
// sockets and devices, which are never read. An entry made from a link records its target's own
// path, with no link left in it, so that the producer can open every source without following
// a link (a name replaced by a link after the scan then fails instead of reading elsewhere).
#pragma once

#include <string>
#include <string_view>

#include "platform/FindFiles.h"

namespace kav {

struct TLinkPlan {
    bool include = false;   // burnt as the target's content
    std::u16string target;  // the target's path, links resolved (when included)
    std::u16string warning; // for the user; empty when there is nothing to say
};

// The plan for the link `link` met while adding the folder `folder` (its path with links
// resolved, ResolvedPath of platform/FindFiles.h).
TLinkPlan PlanLink(std::u16string_view link, std::u16string_view folder, bool followOutside);

// The warning for a name the folder listing left out (TDirectoryListing::LeftOut); `error` is
// the system's reason where there is one.
std::u16string LeftOutWarning(std::u16string_view path, TDirectoryListing::TLeftOut why, int error = 0);

// Whether a name left out means a source the user meant to have could not be read (refused, an
// I/O error, gone while the folder was read), as against one left out by the rule above (a
// special file, a link to nothing or into a loop). Only the former makes the image incomplete.
bool IsReadFailure(TDirectoryListing::TLeftOut why);

// The warning for a folder whose listing could not be read, whole (`partly` false: it is left
// empty) or after some of its names (those read are added).
std::u16string UnreadFolderWarning(std::u16string_view path, int error, bool partly);

// The path a single source file added by name is read from: the path itself, or the target's
// resolved path when the name is a link.
std::u16string SourcePathOf(std::u16string_view absolutePath);

}  // namespace kav
