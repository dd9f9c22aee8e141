// The interface union DataUpdate of vendor.tolvar_vesperine.healthservices. A plain value: not
// synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/AutoExerciseEvent.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseEvent.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/HealthEvent.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/LocationData.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricData.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/StatsData.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/UnionAccess.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// One update delivered to the listener.
// Holds exactly one alternative; reading another one ends the process.
class DataUpdate {
  public:
    // Each enumerator must equal the position of its type in the variant at the bottom of the
    // class, because the tag and the variant index are cast into each other without a lookup:
    // healthEvent = 3 selects HealthEvent, the fourth type listed. Reordering or inserting an
    // alternative means changing both lists together.
    enum class Tag : int32_t {
        metricData = 0,
        locationData = 1,
        statsData = 2,
        healthEvent = 3,
        autoExerciseEvent = 4,
        exerciseEvent = 5,
    };
    // The tags also as DataUpdate::metricData and so on.
    static const inline Tag metricData = Tag::metricData;
    static const inline Tag locationData = Tag::locationData;
    static const inline Tag statsData = Tag::statsData;
    static const inline Tag healthEvent = Tag::healthEvent;
    static const inline Tag autoExerciseEvent = Tag::autoExerciseEvent;
    static const inline Tag exerciseEvent = Tag::exerciseEvent;

    // Holds a default-constructed metricData.
    DataUpdate() : value_(std::in_place_index<0>) {}
    // Holds the alternative of the value's type.
    template <typename T,
              typename = std::enable_if_t<
                      !std::is_same_v<std::remove_cvref_t<T>, DataUpdate> &&
                      std::is_constructible_v<
                              std::variant<MetricData, LocationData, StatsData, HealthEvent,
                                           AutoExerciseEvent, ExerciseEvent>,
                              T&&>>>
    DataUpdate(T&& value) : value_(std::forward<T>(value)) {}
    // Picks the alternative by position and builds it in place from args, so no finished value of
    // that type is needed first.
    template <std::size_t N, typename... Args>
    explicit DataUpdate(std::in_place_index_t<N>, Args&&... args)
        : value_(std::in_place_index<N>, std::forward<Args>(args)...) {}

    template <Tag t, typename... Args>
    static DataUpdate make(Args&&... args) {
        return DataUpdate(std::in_place_index<static_cast<std::size_t>(t)>,
                          std::forward<Args>(args)...);
    }

    // A variant left valueless by a throwing emplace has index variant_npos, which converts to -1
    // and so equals no named tag.
    Tag getTag() const { return static_cast<Tag>(value_.index()); }

    template <Tag t>
    const auto& get() const {
        // Testing the tag first sends a mismatch to AbortOnWrongTag rather than letting std::get
        // throw std::bad_variant_access.
        if (getTag() != t) internal::AbortOnWrongTag();
        return std::get<static_cast<std::size_t>(t)>(value_);
    }
    // The reference allows editing the held value in place; it dangles once set() runs, even for
    // the same tag.
    template <Tag t>
    auto& get() {
        if (getTag() != t) internal::AbortOnWrongTag();
        return std::get<static_cast<std::size_t>(t)>(value_);
    }

    template <Tag t, typename... Args>
    void set(Args&&... args) {
        // emplace destroys the held value before building the new one, so args must not refer into
        // the current contents.
        value_.template emplace<static_cast<std::size_t>(t)>(std::forward<Args>(args)...);
    }

    bool operator==(const DataUpdate&) const = default;
    // Variants order by index first and compare contents only when the indexes match, so any
    // metricData sorts before any locationData.
    auto operator<=>(const DataUpdate&) const = default;

    // "DataUpdate{alternative: value}", for logs.
    std::string toString() const;

  private:
    std::variant<MetricData, LocationData, StatsData, HealthEvent, AutoExerciseEvent, ExerciseEvent>
            value_;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
