// The interface union AvailabilityUpdate of vendor.tolvar_vesperine.healthservices. A plain value:
// not synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/UnionAccess.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// The records of AvailabilityUpdate, reached as AvailabilityUpdate::DataTypeAvailability and so on.
// They are defined outside AvailabilityUpdate because a record with default member initialisers
// cannot be held in a variant while its enclosing class is still incomplete.
namespace internal {

// The availability of one data type, as of elapsedTimeSinceBootNanos.
struct DataTypeAvailability {
    enum class DataTypeAvailabilityStatus : int8_t {
        AVAILABLE = 0,
        TEMPORARILY_UNAVAILABLE = 1,
        UNAVAILABLE = 2,
        ACQUIRING = 3,
        UNAVAILABLE_DEVICE_OFF_BODY = 4,
    };

    DataType dataType = DataType::PASSIVE_STEP_COUNT;
    DataTypeAvailabilityStatus dataTypeAvailabilityStatus = DataTypeAvailabilityStatus::AVAILABLE;
    int64_t elapsedTimeSinceBootNanos = 0;

    bool operator==(const DataTypeAvailability&) const = default;
    auto operator<=>(const DataTypeAvailability&) const = default;

    // "DataTypeAvailability{field: value, ...}", for logs.
    std::string toString() const;
};

// The availability of location, as of elapsedTimeSinceBootNanos.
struct LocationAvailability {
    enum class LocationAvailabilityStatus : int8_t {
        UNKNOWN = 0,
        UNAVAILABLE = 1,
        NO_GNSS = 2,
        ACQUIRING = 3,
        ACQUIRED_UNTETHERED = 4,
    };

    LocationAvailabilityStatus locationAvailabilityStatus = LocationAvailabilityStatus::UNKNOWN;
    int64_t elapsedTimeSinceBootNanos = 0;

    bool operator==(const LocationAvailability&) const = default;
    auto operator<=>(const LocationAvailability&) const = default;

    // "LocationAvailability{field: value, ...}", for logs.
    std::string toString() const;
};

// The enumerator's name, or its decimal number when the value has no name.
[[nodiscard]] std::string toString(DataTypeAvailability::DataTypeAvailabilityStatus value);
// The enumerator's name, or its decimal number when the value has no name.
[[nodiscard]] std::string toString(LocationAvailability::LocationAvailabilityStatus value);

}  // namespace internal

// Callers name the records' enumerations from this namespace.
using internal::toString;

// A change in the availability of one data type or of location.
// Holds exactly one alternative; reading another one ends the process.
class AvailabilityUpdate {
  public:
    using DataTypeAvailability = internal::DataTypeAvailability;
    using LocationAvailability = internal::LocationAvailability;

    enum class Tag : int32_t {
        dataTypeAvailability = 0,
        locationAvailability = 1,
    };
    // The tags also as AvailabilityUpdate::dataTypeAvailability and so on.
    static const inline Tag dataTypeAvailability = Tag::dataTypeAvailability;
    static const inline Tag locationAvailability = Tag::locationAvailability;

    // Holds a default-constructed dataTypeAvailability.
    AvailabilityUpdate() : value_(std::in_place_index<0>) {}
    // Holds the alternative of the value's type.
    template <typename T,
              typename = std::enable_if_t<
                      !std::is_same_v<std::remove_cvref_t<T>, AvailabilityUpdate> &&
                      std::is_constructible_v<
                              std::variant<DataTypeAvailability, LocationAvailability>, T&&>>>
    AvailabilityUpdate(T&& value) : value_(std::forward<T>(value)) {}
    template <std::size_t N, typename... Args>
    explicit AvailabilityUpdate(std::in_place_index_t<N>, Args&&... args)
        : value_(std::in_place_index<N>, std::forward<Args>(args)...) {}

    template <Tag t, typename... Args>
    static AvailabilityUpdate make(Args&&... args) {
        return AvailabilityUpdate(std::in_place_index<static_cast<std::size_t>(t)>,
                                  std::forward<Args>(args)...);
    }

    Tag getTag() const { return static_cast<Tag>(value_.index()); }

    template <Tag t>
    const auto& get() const {
        if (getTag() != t) internal::AbortOnWrongTag();
        return std::get<static_cast<std::size_t>(t)>(value_);
    }
    template <Tag t>
    auto& get() {
        if (getTag() != t) internal::AbortOnWrongTag();
        return std::get<static_cast<std::size_t>(t)>(value_);
    }

    template <Tag t, typename... Args>
    void set(Args&&... args) {
        value_.template emplace<static_cast<std::size_t>(t)>(std::forward<Args>(args)...);
    }

    bool operator==(const AvailabilityUpdate&) const = default;
    auto operator<=>(const AvailabilityUpdate&) const = default;

    // "AvailabilityUpdate{alternative: value}", for logs.
    std::string toString() const;

  private:
    std::variant<DataTypeAvailability, LocationAvailability> value_;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
