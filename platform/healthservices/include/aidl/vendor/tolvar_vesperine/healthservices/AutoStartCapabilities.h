// The interface parcelable AutoStartCapabilities of vendor.tolvar_vesperine.healthservices. A plain
// value: not synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseType.h>

#include <cstdint>
#include <string>
#include <vector>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// The data types offered for each exercise type that can start automatically.
struct AutoStartCapabilities {
    // One exercise type and the data types it offers.
    struct Entry {
        ExerciseType exerciseType = ExerciseType::NONE;
        std::vector<DataType> dataTypes = {};

        bool operator==(const Entry&) const = default;
        auto operator<=>(const Entry&) const = default;

        // "Entry{field: value, ...}", for logs.
        std::string toString() const;
    };

    std::vector<Entry> entries = {};

    bool operator==(const AutoStartCapabilities&) const = default;
    auto operator<=>(const AutoStartCapabilities&) const = default;

    // "AutoStartCapabilities{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
