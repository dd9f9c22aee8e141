// The interface union MetricValue of vendor.tolvar_vesperine.healthservices. A plain value: not
// synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/UnionAccess.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// The value of one metric: a number, or an opaque serialized message.
// Holds exactly one alternative; reading another one ends the process.
class MetricValue {
  public:
    enum class Tag : int32_t {
        intValue = 0,
        floatValue = 1,
        byteValue = 2,
    };
    // The tags also as MetricValue::intValue and so on.
    static const inline Tag intValue = Tag::intValue;
    static const inline Tag floatValue = Tag::floatValue;
    static const inline Tag byteValue = Tag::byteValue;

    // Holds a default-constructed intValue.
    MetricValue() : value_(std::in_place_index<0>) {}
    // Holds the alternative of the value's type.
    template <typename T, typename = std::enable_if_t<
                                  !std::is_same_v<std::remove_cvref_t<T>, MetricValue> &&
                                  std::is_constructible_v<
                                          std::variant<int32_t, float, std::vector<uint8_t>>, T&&>>>
    MetricValue(T&& value) : value_(std::forward<T>(value)) {}
    template <std::size_t N, typename... Args>
    explicit MetricValue(std::in_place_index_t<N>, Args&&... args)
        : value_(std::in_place_index<N>, std::forward<Args>(args)...) {}

    template <Tag t, typename... Args>
    static MetricValue make(Args&&... args) {
        return MetricValue(std::in_place_index<static_cast<std::size_t>(t)>,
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

    bool operator==(const MetricValue&) const = default;
    auto operator<=>(const MetricValue&) const = default;

    // "MetricValue{alternative: value}", for logs.
    std::string toString() const;

  private:
    std::variant<int32_t, float, std::vector<uint8_t>> value_;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
