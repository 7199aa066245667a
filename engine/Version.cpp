/*
 * Returns the version text fixed at build time through KAVRELLO_VERSION_TEXT.
 */
#include "engine/Version.h"

namespace kav {

const char* EngineVersion() { return KAVRELLO_VERSION_TEXT; }

}  // namespace kav
