// The interface union DataTypeOffset of vendor.tolvar_vesperine.healthservices. A plain value: not
// synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/MetricOffset.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/StatsOffset.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/UnionAccess.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// Where one data type continues counting from when its tracking (re)starts.
// Holds exactly one alternative; reading another one ends the process.
class DataTypeOffset {
  public:
    enum class Tag : int32_t {
        metricOffset = 0,
        statsOffset = 1,
    };
    // The tags also as DataTypeOffset::metricOffset and so on.
    static const inline Tag metricOffset = Tag::metricOffset;
    static const inline Tag statsOffset = Tag::statsOffset;

    // Holds a default-constructed metricOffset.
    DataTypeOffset() : value_(std::in_place_index<0>) {}
    // Holds the alternative of the value's type.
    template <typename T,
              typename = std::enable_if_t<
                      !std::is_same_v<std::remove_cvref_t<T>, DataTypeOffset> &&
                      std::is_constructible_v<std::variant<MetricOffset, StatsOffset>, T&&>>>
    DataTypeOffset(T&& value) : value_(std::forward<T>(value)) {}
    template <std::size_t N, typename... Args>
    explicit DataTypeOffset(std::in_place_index_t<N>, Args&&... args)
        : value_(std::in_place_index<N>, std::forward<Args>(args)...) {}

    template <Tag t, typename... Args>
    static DataTypeOffset make(Args&&... args) {
        return DataTypeOffset(std::in_place_index<static_cast<std::size_t>(t)>,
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

    bool operator==(const DataTypeOffset&) const = default;
    auto operator<=>(const DataTypeOffset&) const = default;

    // "DataTypeOffset{alternative: value}", for logs.
    std::string toString() const;

  private:
    std::variant<MetricOffset, StatsOffset> value_;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
