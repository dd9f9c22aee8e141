// A simple deterministic model of a person wearing the watch, for the simulated nanoapps: a plan
// of activities (resting, walking, running) with the height climbed in each, repeated for ever,
// giving at any time since the start the cumulative distance, steps and elevation gain, the
// altitude, the position and the heart rate. A resting stretch may be spent asleep or swimming
// (a pursuit), which only the nanoapps that tell these apart look at: to every other nanoapp the
// person rests (no steps, no distance on foot).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::sim {

enum class Activity { kResting, kWalking, kRunning };

// What a resting person is doing, for the sleep classifier and the swim lap counter.
enum class Pursuit { kNone, kSleeping, kSwimming };

// One stretch of the plan. The climb (negative: descent) is spread evenly over the distance.
struct PersonSegment {
    Activity activity = Activity::kResting;
    uint64_t duration_ms = 0;
    double climb_m = 0.0;
    // Only with kResting: asleep or swimming instead of idle.
    Pursuit pursuit = Pursuit::kNone;
    // The level the heart rate approaches in this stretch; absent: that of the activity (or of
    // the pursuit). A resting stretch with a high rate is a person lying awake, stressed.
    std::optional<double> heart_rate_bpm = std::nullopt;
};

struct PersonState {
    Activity activity = Activity::kResting;
    double distance_m = 0.0;        // cumulative since the start
    double steps = 0.0;             // cumulative since the start
    double elevation_gain_m = 0.0;  // cumulative height climbed (descents do not count)
    double altitude_m = 0.0;        // above mean sea level
    double latitude_deg = 0.0;
    double longitude_deg = 0.0;
    double speed_mps = 0.0;
    double cadence_steps_per_s = 0.0;
    double heart_rate_bpm = 0.0;
    Pursuit pursuit = Pursuit::kNone;
    double swim_distance_m = 0.0;  // cumulative since the start, swimming only
    double swim_speed_mps = 0.0;
    // When the current stretch of the plan began, in time since the start (ms).
    uint64_t segment_start_ms = 0;
};

// Immutable after construction: StateAt is a pure function of the time, callable from any
// thread.
class PersonModel {
  public:
    struct Options {
        std::vector<PersonSegment> plan = DefaultPlan();
        double start_altitude_m = 408.0;
        double start_latitude_deg = 47.3769;
        double start_longitude_deg = 8.5417;
        double heading_deg = 45.0;  // direction of travel, clockwise from north
    };

    // Walks uphill, runs on the flat and downhill, walks down and rests: about 25 minutes per
    // round, 21 m climbed and descended again.
    static std::vector<PersonSegment> DefaultPlan();

    static double SpeedMps(Activity activity);
    static double CadenceStepsPerS(Activity activity);
    static double HeartRateTargetBpm(Activity activity);
    static double HeartRateTargetBpm(Pursuit pursuit);
    static double SwimSpeedMps(Pursuit pursuit);
    // The level the heart rate approaches in `segment`.
    static double HeartRateTargetBpm(const PersonSegment& segment);

    PersonModel();
    explicit PersonModel(Options options);

    // The state `elapsed_ms` after the start of the plan.
    PersonState StateAt(uint64_t elapsed_ms) const;

  private:
    // The state of the plan's first round at the start of each segment, and at its end.
    struct SegmentStart {
        uint64_t start_ms = 0;
        double distance_m = 0.0;
        double steps = 0.0;
        double elevation_gain_m = 0.0;
        double climb_m = 0.0;  // net height since the start of the round
        double heart_rate_bpm = 0.0;
        double swim_distance_m = 0.0;
    };

    const Options options_;
    std::vector<SegmentStart> starts_;  // one per segment, then the end of the round
    uint64_t round_ms_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
