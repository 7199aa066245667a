#pragma once

namespace kav {

// The engine's version text, written as the first line of every SCSI debug log.
const char* EngineVersion();

}  // namespace kav
