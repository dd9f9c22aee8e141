// The interface parcelable ConnectedDevicesCapabilities of vendor.tolvar_vesperine.healthservices.
// A plain value: not synchronised; whoever shares one between threads guards it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// What the device can offload to connected devices.
struct ConnectedDevicesCapabilities {
    std::vector<uint8_t> supportedCapabilities = {};

    bool operator==(const ConnectedDevicesCapabilities&) const = default;
    auto operator<=>(const ConnectedDevicesCapabilities&) const = default;

    // "ConnectedDevicesCapabilities{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
