// The interface union AutoExerciseEvent of vendor.tolvar_vesperine.healthservices. A plain value:
// not synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/UnionAccess.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// The records of AutoExerciseEvent, reached as AutoExerciseEvent::AutoPauseEvent and so on. They
// are defined outside AutoExerciseEvent because a record with default member initialisers cannot be
// held in a variant while its enclosing class is still incomplete.
namespace internal {

// The exercise was paused or resumed automatically (stateFlag from the detector).
struct AutoPauseEvent {
    int64_t timestampNanos = 0;
    bool stateFlag = false;

    bool operator==(const AutoPauseEvent&) const = default;
    auto operator<=>(const AutoPauseEvent&) const = default;

    // "AutoPauseEvent{field: value, ...}", for logs.
    std::string toString() const;
};

// The exercise was stopped automatically.
struct AutoStopEvent {
    int64_t timestampNanos = 0;

    bool operator==(const AutoStopEvent&) const = default;
    auto operator<=>(const AutoStopEvent&) const = default;

    // "AutoStopEvent{field: value, ...}", for logs.
    std::string toString() const;
};

// An exercise of exerciseType was detected; detectionState is 0, 1 or 2.
struct AutoStartDetectedEvent {
    int64_t timestampNanos = 0;
    ExerciseType exerciseType = ExerciseType::NONE;
    int8_t detectionState = 0;

    bool operator==(const AutoStartDetectedEvent&) const = default;
    auto operator<=>(const AutoStartDetectedEvent&) const = default;

    // "AutoStartDetectedEvent{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace internal

// An automatic exercise event: pause/resume, stop, or start detection.
// Holds exactly one alternative; reading another one ends the process.
class AutoExerciseEvent {
  public:
    using AutoPauseEvent = internal::AutoPauseEvent;
    using AutoStopEvent = internal::AutoStopEvent;
    using AutoStartDetectedEvent = internal::AutoStartDetectedEvent;

    enum class Tag : int32_t {
        autoPause = 0,
        autoStop = 1,
        autoStart = 2,
    };
    // The tags also as AutoExerciseEvent::autoPause and so on.
    static const inline Tag autoPause = Tag::autoPause;
    static const inline Tag autoStop = Tag::autoStop;
    static const inline Tag autoStart = Tag::autoStart;

    // Holds a default-constructed autoPause.
    AutoExerciseEvent() : value_(std::in_place_index<0>) {}
    // Holds the alternative of the value's type.
    template <typename T,
              typename = std::enable_if_t<
                      !std::is_same_v<std::remove_cvref_t<T>, AutoExerciseEvent> &&
                      std::is_constructible_v<
                              std::variant<AutoPauseEvent, AutoStopEvent, AutoStartDetectedEvent>,
                              T&&>>>
    AutoExerciseEvent(T&& value) : value_(std::forward<T>(value)) {}
    template <std::size_t N, typename... Args>
    explicit AutoExerciseEvent(std::in_place_index_t<N>, Args&&... args)
        : value_(std::in_place_index<N>, std::forward<Args>(args)...) {}

    template <Tag t, typename... Args>
    static AutoExerciseEvent make(Args&&... args) {
        return AutoExerciseEvent(std::in_place_index<static_cast<std::size_t>(t)>,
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

    bool operator==(const AutoExerciseEvent&) const = default;
    auto operator<=>(const AutoExerciseEvent&) const = default;

    // "AutoExerciseEvent{alternative: value}", for logs.
    std::string toString() const;

  private:
    std::variant<AutoPauseEvent, AutoStopEvent, AutoStartDetectedEvent> value_;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
