// The component base class: an object with an owner and a name, whose state tells whether its
// property values are being loaded or it is being designed (when setters skip their checks).
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace kav {

enum TComponentStateFlag : std::uint32_t { csLoading = 0x01, csDesigning = 0x02 };

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner = nullptr) : owner_(AOwner) {}
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    std::uint32_t ComponentState = 0;  // TComponentStateFlag bits
    std::string Name;

private:
    TComponent* owner_;
};

}  // namespace kav
