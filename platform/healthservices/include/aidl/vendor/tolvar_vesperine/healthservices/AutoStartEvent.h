// The interface parcelable AutoStartEvent of vendor.tolvar_vesperine.healthservices. A plain value:
// not synchronised; whoever shares one between threads guards it.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// The event that led the platform to enable automatic exercise detection.
// The service accepts it and carries no fields of it.
struct AutoStartEvent {
    bool operator==(const AutoStartEvent&) const = default;
    auto operator<=>(const AutoStartEvent&) const = default;

    // "AutoStartEvent{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
