// The interface parcelable HrAlertParams of vendor.tolvar_vesperine.healthservices. A plain value:
// not synchronised; whoever shares one between threads guards it.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// Heart-rate alert settings: alertType 1 is the low-heart-rate alert, any other
// value the elevated-heart-rate alert.
struct HrAlertParams {
    int8_t alertType = 0;
    int32_t durationSeconds = 0;
    int32_t thresholdBpm = 0;

    bool operator==(const HrAlertParams&) const = default;
    auto operator<=>(const HrAlertParams&) const = default;

    // "HrAlertParams{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
