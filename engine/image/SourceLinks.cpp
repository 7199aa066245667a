/*
 * Turns what a folder scan meets (a symbolic link, or a name the listing left out) into a decision
 * and warning text for the user. PlanLink resolves a link and includes it only when its target
 * lies inside the added folder or following outside links is allowed. The other helpers build
 * quoted messages, adding the system's error text when an error number is given.
 */
#include "engine/image/SourceLinks.h"

#include <cstring>

namespace kav {

namespace {

bool LiesInside(std::u16string_view path, std::u16string_view folder)
{
    // The root folder holds every path; without this case the separator check below would reject
    // "/x", since its second character is not a slash.
    if (folder == u"/") return true;
    if (path.size() < folder.size() || path.substr(0, folder.size()) != folder) return false;
    // The prefix must end at a separator or at the path's end: "/a/b" and "/a/b/c" lie inside
    // "/a/b", but "/a/bc" does not.
    return path.size() == folder.size() || path[folder.size()] == u'/';
}

std::u16string Quoted(std::u16string_view text)
{
    std::u16string out = u"\"";
    out.append(text);
    out += u'"';
    return out;
}

// " (Permission denied)": the system's reason, or nothing when there is none.
std::u16string Reason(int error)
{
    // Error 0 means there is no system reason, so the message gets no parenthesis.
    if (error == 0) return {};
    return u" (" + WidePath(std::strerror(error)) + u")";
}

}  // namespace

TLinkPlan PlanLink(std::u16string_view link, std::u16string_view folder, bool followOutside)
{
    TLinkPlan plan;
    plan.target = ResolvedPath(link);
    // An empty resolved path is taken as a target that cannot be found.
    if (plan.target.empty()) {
        plan.warning = Quoted(link) + u" is a link whose target cannot be found; it is left out";
        return plan;
    }
    if (LiesInside(plan.target, folder) || followOutside) {
        plan.include = true;
        return plan;
    }
    plan.warning = Quoted(link) + u" is a link to " + Quoted(plan.target) +
                   u", outside the folder being added; it is left out";
    // The target is cleared for a link left out, so only an included plan carries one.
    plan.target.clear();
    return plan;
}

std::u16string LeftOutWarning(std::u16string_view path, TDirectoryListing::TLeftOut why, int error)
{
    switch (why) {
    case TDirectoryListing::TLeftOut::Unreadable:
        return Quoted(path) + u" could not be read" + Reason(error) + u"; it is left out";
    case TDirectoryListing::TLeftOut::Special:
        return Quoted(path) + u" is a fifo, socket or device, not a file; it is left out";
    case TDirectoryListing::TLeftOut::DanglingLink:
        return Quoted(path) + u" is a link to nothing; it is left out";
    case TDirectoryListing::TLeftOut::LoopingLink:
        return Quoted(path) + u" is a link that leads into a loop; it is left out";
    case TDirectoryListing::TLeftOut::UnreadableLink:
        // An unreadable link, and any value outside the listed cases, gets the closing message
        // below.
        break;
    }
    return Quoted(path) + u" is a link whose target cannot be read" + Reason(error) + u"; it is left out";
}

bool IsReadFailure(TDirectoryListing::TLeftOut why)
{
    switch (why) {
    case TDirectoryListing::TLeftOut::Special:
    case TDirectoryListing::TLeftOut::DanglingLink:
    case TDirectoryListing::TLeftOut::LoopingLink:
        return false;
    case TDirectoryListing::TLeftOut::UnreadableLink:
    case TDirectoryListing::TLeftOut::Unreadable:
        break;
    }
    // Unreadable sources and links fall through to here, as does any unlisted value.
    return true;
}

std::u16string UnreadFolderWarning(std::u16string_view path, int error, bool partly)
{
    return u"Folder " + Quoted(path) + u" could not be read" + Reason(error) +
           (partly ? u"; only the names read before the error are added" : u"; it is left empty");
}

std::u16string SourcePathOf(std::u16string_view absolutePath)
{
    if (!IsSymbolicLink(absolutePath)) return std::u16string(absolutePath);
    std::u16string resolved = ResolvedPath(absolutePath);
    // When the link cannot be resolved, the given path is kept.
    return resolved.empty() ? std::u16string(absolutePath) : resolved;
}

}  // namespace kav
