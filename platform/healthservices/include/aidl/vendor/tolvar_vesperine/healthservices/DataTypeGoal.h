// The interface parcelable DataTypeGoal of vendor.tolvar_vesperine.healthservices. A plain value:
// not synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationInfo.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/UnionAccess.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// A goal on one data type: reported once the threshold is reached.
// With aggregationInfo present the goal applies to that segment only.
struct DataTypeGoal {
    // The threshold of a goal; which alternative a data type expects is fixed per
    // data type. byteValue is a serialized message of the goal's algorithm library.
    // Holds exactly one alternative; reading another one ends the process.
    class GoalThreshold {
      public:
        enum class Tag : int32_t {
            floatValue = 0,
            intValue = 1,
            byteValue = 2,
        };
        // The tags also as GoalThreshold::floatValue and so on.
        static const inline Tag floatValue = Tag::floatValue;
        static const inline Tag intValue = Tag::intValue;
        static const inline Tag byteValue = Tag::byteValue;

        // Holds a default-constructed floatValue.
        GoalThreshold() : value_(std::in_place_index<0>) {}
        // Holds the alternative of the value's type.
        template <typename T,
                  typename = std::enable_if_t<
                          !std::is_same_v<std::remove_cvref_t<T>, GoalThreshold> &&
                          std::is_constructible_v<
                                  std::variant<float, int32_t, std::vector<uint8_t>>, T&&>>>
        GoalThreshold(T&& value) : value_(std::forward<T>(value)) {}
        template <std::size_t N, typename... Args>
        explicit GoalThreshold(std::in_place_index_t<N>, Args&&... args)
            : value_(std::in_place_index<N>, std::forward<Args>(args)...) {}

        template <Tag t, typename... Args>
        static GoalThreshold make(Args&&... args) {
            return GoalThreshold(std::in_place_index<static_cast<std::size_t>(t)>,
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

        bool operator==(const GoalThreshold&) const = default;
        auto operator<=>(const GoalThreshold&) const = default;

        // "GoalThreshold{alternative: value}", for logs.
        std::string toString() const;

      private:
        std::variant<float, int32_t, std::vector<uint8_t>> value_;
    };

    DataType dataType = DataType::PASSIVE_STEP_COUNT;
    GoalThreshold threshold = {};
    int8_t goalKind = 0;
    int32_t id = 0;
    int32_t goalField3 = 0;
    int32_t goalField4 = 0;
    std::optional<AggregationInfo> aggregationInfo = {};

    bool operator==(const DataTypeGoal&) const = default;
    auto operator<=>(const DataTypeGoal&) const = default;

    // "DataTypeGoal{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
