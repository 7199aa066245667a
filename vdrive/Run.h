// kavrello-vdrive run: a program sees the virtual drive as an optical drive at a device node.
#pragma once

#include <string>
#include <vector>

namespace kav::vdrive {

// Runs `program` (argv) with the interposer preloaded; this process owns the drive and
// answers the commands of the whole process tree. Returns the program's exit status (128 +
// signal when it was killed), or 125 with `error` set when it could not be started.
int RunProgram(const std::string& drive, const std::string& node, const std::vector<std::string>& program,
               std::string& error);

}  // namespace kav::vdrive
