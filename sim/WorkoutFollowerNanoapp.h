// The two nanoapps that only follow workouts, as the simulator plays them; they send nothing back
// and record what the host tells them, which is the point of having them:
//  - water detection (app number 0x001045, orx_hal.water_detection_exercise_type): start_workout
//    with the exercise type and stop_workout. While a workout runs it watches the person model
//    and counts the time spent in water (the swimming stretches), as the nanoapp would look for
//    water only while told a workout runs;
//  - offloading (app number 0x00102C, orx_hal.rts): start_streaming with the platform and
//    device-private data types to stream, and stop_streaming.
// Each request is recorded in a short text form ("start_workout INDOOR_SWIMMING", "stop_workout",
// "start_streaming EXERCISE_SWIM_LAP_COUNT OEM_METRIC_DATA_TYPE_SWIM", "stop_streaming"; the
// platform's types by their platform names).
//
// It also checks what the host sends and keeps a list of every breach of the protocol (a message
// of another type, a request that does not parse or carries no kind, water detection request ids
// that do not rise, a start_workout without an exercise type, a start_streaming naming a type
// twice), which it logs as warnings too.
//
// Time is the simulated coprocessor's: each Tick advances it by one sample period. Tests tick by
// hand; the scenario runner lets a thread of its own tick at a real-time interval.
//
// Threads: OnMessage on the simulator's server thread; Tick, the ticking thread and every
// accessor from any thread. `mutex_` guards all state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/ChangeCounter.h"
#include "sim/PersonModel.h"
#include "sim/RequestRecord.h"
#include "sim/SimulatedNanoapp.h"
#include "sim/TickingThread.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

class WorkoutFollowerNanoapp : public SimulatedNanoapp {
  public:
    enum class Kind { kWaterDetection, kOffloading };
    static constexpr uint32_t kRequestMessageType = 1;

    struct Options {
        // Simulated time per tick.
        uint64_t sample_period_ms = 1000;
        // Kept for the runner's shared clock; this nanoapp stamps nothing.
        std::optional<uint64_t> start_time_ns;
    };

    static uint64_t AppIdOf(Kind kind);
    // "water detection" or "offloading".
    static const char* NameOf(Kind kind);

    WorkoutFollowerNanoapp(Kind kind, PersonModel person, Options options);
    explicit WorkoutFollowerNanoapp(Kind kind);
    ~WorkoutFollowerNanoapp() override;

    void OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                   uint16_t host_endpoint) override;

    void Tick(uint32_t samples = 1);
    void StartTicking(std::chrono::milliseconds interval);
    void StopTicking();
    // Forgets the running workout or stream, as a restarted nanoapp. What was recorded stays.
    void ResetState();
    // It answers no flush: nothing to withhold.
    void SetWithholdFlushAnswers(bool) {}

    Kind kind() const { return kind_; }
    // Every request received, in order, in the short text form.
    std::vector<std::string> Heard() const;
    std::vector<std::string> ProtocolErrors() const;
    // Water detection: the exercise type of the running workout, absent while none runs.
    std::optional<int32_t> WorkoutExerciseType() const;
    // Water detection: simulated time spent in water while a workout ran.
    uint64_t InWaterMs() const;
    // Offloading: whether a stream runs.
    bool Streaming() const;
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

  private:
    // Each requires mutex_.
    void HandleWaterDetectionLocked(const std::vector<uint8_t>& payload, uint32_t message_type);
    void HandleOffloadingLocked(const std::vector<uint8_t>& payload, uint32_t message_type);

    // Constant after construction.
    const Kind kind_;
    const PersonModel person_;
    const Options options_;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    mutable ChangeCounter changes_;
    uint64_t elapsed_ms_ = 0;  // person model time
    std::optional<int32_t> workout_exercise_type_;
    bool streaming_ = false;
    uint64_t in_water_ms_ = 0;
    std::vector<std::string> heard_;
    RequestRecord requests_;

    TickingThread ticking_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
