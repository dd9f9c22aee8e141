// The interface union StatsValue of vendor.tolvar_vesperine.healthservices. A plain value: not
// synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/UnionAccess.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// The records of StatsValue, reached as StatsValue::IntStatsValue and so on. They are defined
// outside StatsValue because a record with default member initialisers cannot be held in a
// variant while its enclosing class is still incomplete.
namespace internal {

// Statistics of an integer data type.
struct IntStatsValue {
    int32_t minimumValue = 0;
    int32_t maximumValue = 0;
    int32_t averageValue = 0;

    bool operator==(const IntStatsValue&) const = default;
    auto operator<=>(const IntStatsValue&) const = default;

    // "IntStatsValue{field: value, ...}", for logs.
    std::string toString() const;
};

// Statistics of a float data type.
struct FloatStatsValue {
    float minimumValue = 0.0f;
    float maximumValue = 0.0f;
    float averageValue = 0.0f;

    bool operator==(const FloatStatsValue&) const = default;
    auto operator<=>(const FloatStatsValue&) const = default;

    // "FloatStatsValue{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace internal

// Minimum, maximum and average of one statistic, as integers or as floats.
// Holds exactly one alternative; reading another one ends the process.
class StatsValue {
  public:
    using IntStatsValue = internal::IntStatsValue;
    using FloatStatsValue = internal::FloatStatsValue;

    enum class Tag : int32_t {
        intStatsValue = 0,
        floatStatsValue = 1,
    };
    // The tags also as StatsValue::intStatsValue and so on.
    static const inline Tag intStatsValue = Tag::intStatsValue;
    static const inline Tag floatStatsValue = Tag::floatStatsValue;

    // Holds a default-constructed intStatsValue.
    StatsValue() : value_(std::in_place_index<0>) {}
    // Holds the alternative of the value's type.
    template <typename T,
              typename = std::enable_if_t<
                      !std::is_same_v<std::remove_cvref_t<T>, StatsValue> &&
                      std::is_constructible_v<std::variant<IntStatsValue, FloatStatsValue>, T&&>>>
    StatsValue(T&& value) : value_(std::forward<T>(value)) {}
    template <std::size_t N, typename... Args>
    explicit StatsValue(std::in_place_index_t<N>, Args&&... args)
        : value_(std::in_place_index<N>, std::forward<Args>(args)...) {}

    template <Tag t, typename... Args>
    static StatsValue make(Args&&... args) {
        return StatsValue(std::in_place_index<static_cast<std::size_t>(t)>,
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

    bool operator==(const StatsValue&) const = default;
    auto operator<=>(const StatsValue&) const = default;

    // "StatsValue{alternative: value}", for logs.
    std::string toString() const;

  private:
    std::variant<IntStatsValue, FloatStatsValue> value_;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
