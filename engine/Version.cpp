#include "engine/Version.h"

namespace kav {

const char* EngineVersion() { return "Corvantine 1.04"; }

}  // namespace kav
