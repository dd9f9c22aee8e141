// The nanoapps of the distance_elevation protocol as the simulator plays them: distance
// (0x001023), elevation (0x001024), auto-pause (0x001034) and heart-rate configuration
// (0x001035). Each answers every request of the protocol, acknowledges flushes and records what
// the host asked.
//  - distance and elevation count cumulative distance, or elevation gain and flights of stairs,
//    from a person model for the always-on and the workout counters, deliver the counts streamed
//    or batched with their own timestamps, continue from the counter states the host pushes, and
//    now and then send what they learn: a step-length calibration model (distance) or a pressure
//    bias and a question for the geoid height at the person's place (elevation);
//  - auto-pause watches the person during a workout: standing still for a short while
//    (Options::auto_pause_after_ms) pauses, moving again resumes. Each change is sent at once,
//    whatever the delivery asked for, since it is an event and not a counter. It starts a
//    workout in the state the host pushed last (auto_pause_configuration) and keeps watching
//    while the host has paused the workout, since its resume is what the platform waits for;
//  - heart-rate configuration sends no data: it learns of the workouts, confirms each workout
//    request with a response that carries only its id, and tests read them back with
//    WorkoutRequests.
//
// Time is the simulated coprocessor's: each Tick advances it by one sample period and produces
// one sample per counter that is delivering. Tests tick by hand; the scenario runner lets a
// thread of its own tick at a real-time interval (StartTicking).
//
// Threads: OnMessage on the simulator's server thread; Tick, the ticking thread and every
// accessor from any thread. `mutex_` guards all state and is held while a message is built and
// sent, so the host receives everything in the order it was produced.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "distance_elevation.pb.h"
#include "sim/PersonModel.h"
#include "sim/SimulatedNanoapp.h"
#include "sim/TickingThread.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

class DistanceElevationNanoapp : public SimulatedNanoapp {
  public:
    enum class Kind { kDistance, kElevation, kAutoPause, kHeartRateConfiguration };

    static constexpr uint32_t kRequestMessageType = 4;
    static constexpr uint32_t kResponseMessageType = 5;
    // Height of one flight of stairs.
    static constexpr double kFlightHeightM = 3.0;

    struct Options {
        // Simulated time per tick (and so per sample).
        uint64_t sample_period_ms = 1000;
        // Coprocessor time of the first tick's start; absent: the host's time since boot now.
        std::optional<uint64_t> start_time_ns;
        // Workout samples between two learned calibration models (distance) or pressure biases
        // (elevation); 0: never.
        uint32_t calibration_interval_samples = 60;
        // Workout samples between two geoid height questions (elevation), which are also asked
        // at the start of every workout; 0: only at the start.
        uint32_t geoid_poll_interval_samples = 300;
        // Auto-pause: how long the person stands still during a workout before it pauses.
        uint64_t auto_pause_after_ms = 3000;
    };

    // A workout request as the nanoapp understood it.
    struct WorkoutRequest {
        enum class Kind { kStart, kResume, kPause, kStop };
        Kind kind = Kind::kStart;
        // kStart and kResume only: what the start carried.
        int32_t workout_mode = 0;
        ::exercise_type::ExerciseType exercise_type = ::exercise_type::NONE;
        bool gnss_enabled = false;
        bool operator==(const WorkoutRequest&) const = default;
    };
    // "start", "resume", "pause" or "stop".
    static const char* WorkoutRequestName(WorkoutRequest::Kind kind);

    // The app id of each kind.
    static uint64_t AppIdOf(Kind kind);
    // The model the distance nanoapp sends as its `version`-th learned calibration.
    static ::distance_elevation::CalibrationModel LearnedCalibrationModel(uint32_t version);
    // The pressure bias the elevation nanoapp sends as its `version`-th learned value.
    static float LearnedPressureBiasHpa(uint32_t version);

    // With the default person and options.
    explicit DistanceElevationNanoapp(Kind kind);
    DistanceElevationNanoapp(Kind kind, PersonModel person, Options options);
    ~DistanceElevationNanoapp() override;

    void OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                   uint16_t host_endpoint) override;

    // Advances the simulated time by `samples` sample periods.
    void Tick(uint32_t samples = 1);
    // Ticks once every `interval` of real time on a thread of its own, until StopTicking (or
    // destruction).
    void StartTicking(std::chrono::milliseconds interval);
    void StopTicking();

    // Forgets everything, as a nanoapp that was restarted: counters, deliveries, the workout,
    // buffered samples and the calibration received. What was recorded stays.
    void ResetState();

    // Every request received, in order.
    std::vector<::distance_elevation::Request> ReceivedRequests() const;
    // Waits until `condition` holds for the requests received or `timeout` passes; returns
    // whether it holds. `condition` runs under the nanoapp's lock and must not call it.
    bool WaitForRequests(
            const std::function<bool(const std::vector<::distance_elevation::Request>&)>& condition,
            std::chrono::milliseconds timeout) const;
    // The workout requests received (start, resume, pause, stop), in order.
    std::vector<WorkoutRequest> WorkoutRequests() const;
    // Every response sent to the host, in order (the oldest are forgotten past a few thousand).
    std::vector<::distance_elevation::Response> Sent() const;
    // Auto-pause: whether the workout is auto-paused now.
    bool IsAutoPaused() const;
    // The step-length calibration the host pushed last (since the last reset).
    std::optional<::distance_elevation::CalibrationModel> ActiveCalibrationModel() const;
    // The current value of a counter: distance (m), elevation gain (m) or flights.
    double DistanceM(::distance_elevation::CounterType counter) const;
    double ElevationGainM(::distance_elevation::CounterType counter) const;
    int32_t Flights(::distance_elevation::CounterType counter) const;
    // The workout counted now (a paused one too): its active time and workout distance; absent
    // while no workout runs. Other simulated nanoapps that follow the workout read it.
    struct WorkoutTotals {
        uint64_t active_ms = 0;
        double distance_m = 0.0;
    };
    std::optional<WorkoutTotals> Workout() const;

  private:
    enum class Delivery { kNone, kStreaming, kBatching };

    struct Counter {
        Delivery delivery = Delivery::kNone;
        uint32_t batching_period_s = 0;
        double distance_m = 0.0;
        double elevation_gain_m = 0.0;
        int32_t flights = 0;
        double climb_toward_next_flight_m = 0.0;
        std::vector<::distance_elevation::Response::TimestampedData> buffered;
    };

    Counter& CounterOf(::distance_elevation::CounterType counter_type);
    const Counter& CounterOf(::distance_elevation::CounterType counter_type) const;

    // Each requires mutex_.
    void HandleRequestLocked(const ::distance_elevation::Request& request);
    void HandleRequestDataLocked(uint64_t request_id,
                                 const ::distance_elevation::Request::RequestData& data);
    void HandlePushLocked(const ::distance_elevation::Request::PushConfiguration& push);
    void TickLocked();
    // Adds the model's progress over one tick to a counter.
    static void Advance(Counter* counter, double distance_m, double climb_m);
    // The samples of one tick for a counter.
    void AppendSamplesLocked(
            ::distance_elevation::CounterType counter_type, const PersonState& person,
            std::vector<::distance_elevation::Response::TimestampedData>* out) const;
    void SendBufferedLocked(::distance_elevation::CounterType counter_type);
    void SendGeoidPollLocked();
    // Auto-pause: watches the person over one tick and sends a change of state.
    void DetectAutoPauseLocked(const PersonState& person);
    void SendLocked(const ::distance_elevation::Response& response);
    bool WorkoutRunningLocked() const { return workout_started_ && !workout_paused_; }

    // Constant after construction.
    const Kind kind_;
    const PersonModel person_;
    const Options options_;

    mutable std::mutex mutex_;
    mutable std::condition_variable requests_changed_;
    // Guarded by mutex_.
    uint64_t start_time_ns_ = 0;
    uint64_t elapsed_ms_ = 0;  // person model time
    Counter always_on_;
    Counter workout_;
    bool workout_started_ = false;
    bool workout_paused_ = false;
    uint32_t workout_samples_ = 0;
    uint32_t learned_versions_ = 0;
    std::optional<::distance_elevation::CalibrationModel> active_model_;
    std::vector<::distance_elevation::Request> received_;
    std::vector<::distance_elevation::Response> sent_;
    bool auto_paused_ = false;
    uint64_t still_ms_ = 0;  // how long the person has stood still during the workout

    TickingThread ticking_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
