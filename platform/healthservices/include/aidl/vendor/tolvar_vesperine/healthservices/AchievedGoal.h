// The interface parcelable AchievedGoal of vendor.tolvar_vesperine.healthservices. A plain value:
// not synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/DataTypeGoal.h>

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// A goal that was reached, as reported to the listener.
struct AchievedGoal {
    DataTypeGoal goal = {};
    int64_t timestampNanos = 0;
    int32_t goalId = 0;

    bool operator==(const AchievedGoal&) const = default;
    auto operator<=>(const AchievedGoal&) const = default;

    // "AchievedGoal{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
