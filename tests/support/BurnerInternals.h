// The one place where engine tests reach the component's own image and drive state mutably: to
// put a drive behind a fake system, to write to a disc as another program would, or to leave an
// error for the component to describe. Everything that only reads goes through Files() and
// DeviceState().
#pragma once

#include "engine/component/DiscBurner.h"

namespace kav {

struct TBurnerInternals {
    static TCDFiles& Files(TDiscBurner& burner) { return burner.CDFiles; }
    static TSCSIDevice& Device(TDiscBurner& burner) { return burner.Device; }
};

}  // namespace kav
