/*
 * Works out a person's movement, position and heart rate at a given time from a plan of segments
 * that repeats in rounds. The constructor walks the plan once and stores the running totals at the
 * start of each segment, with one more entry for the end of the round. StateAt finds the segment
 * for the time asked and adds up whole rounds, the totals at the segment's start and the part
 * already done. It changes nothing in the model, so times can be asked in any order.
 */
#include "sim/PersonModel.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

constexpr double kMetersPerDegree = 111195.0;
// How fast the heart rate approaches the level of a new activity.
constexpr double kHeartRateTimeConstantS = 20.0;

// The gap to the target shrinks exponentially, to about 37 percent every 20 seconds. Walking from
// 62 bpm towards 95 gives 95 - 33 * 0.37, or about 83, after 20 seconds.
double HeartRateAfter(double start_bpm, const PersonSegment& segment, double seconds) {
    const double target = PersonModel::HeartRateTargetBpm(segment);
    return target + (start_bpm - target) * std::exp(-seconds / kHeartRateTimeConstantS);
}

// A pursuit is something a resting person does.
Pursuit PursuitOf(const PersonSegment& segment) {
    // A pursuit set on a walking or running segment is ignored, so it affects neither the heart
    // rate nor the swum distance.
    return segment.activity == Activity::kResting ? segment.pursuit : Pursuit::kNone;
}

}  // namespace

std::vector<PersonSegment> PersonModel::DefaultPlan() {
    // One round lasts 26 minutes and its climbs cancel out (21 - 18 - 3 = 0), so the altitude does
    // not drift as rounds repeat.
    return {
            {Activity::kWalking, 300000, 21.0},  {Activity::kRunning, 600000, 0.0},
            {Activity::kRunning, 300000, -18.0}, {Activity::kWalking, 240000, -3.0},
            {Activity::kResting, 120000, 0.0},
    };
}

double PersonModel::SpeedMps(Activity activity) {
    switch (activity) {
        case Activity::kWalking:
            return 1.4;
        case Activity::kRunning:
            return 3.0;
        case Activity::kResting:
            break;
    }
    return 0.0;
}

double PersonModel::CadenceStepsPerS(Activity activity) {
    switch (activity) {
        case Activity::kWalking:
            return 1.8;
        case Activity::kRunning:
            return 2.7;
        case Activity::kResting:
            break;
    }
    return 0.0;
}

double PersonModel::HeartRateTargetBpm(Activity activity) {
    switch (activity) {
        case Activity::kWalking:
            return 95.0;
        case Activity::kRunning:
            return 150.0;
        case Activity::kResting:
            break;
    }
    return 62.0;
}

double PersonModel::HeartRateTargetBpm(Pursuit pursuit) {
    switch (pursuit) {
        case Pursuit::kSleeping:
            return 50.0;
        case Pursuit::kSwimming:
            return 128.0;
        case Pursuit::kNone:
            break;
    }
    return HeartRateTargetBpm(Activity::kResting);
}

double PersonModel::SwimSpeedMps(Pursuit pursuit) {
    return pursuit == Pursuit::kSwimming ? 0.9 : 0.0;
}

double PersonModel::HeartRateTargetBpm(const PersonSegment& segment) {
    // A rate given by the segment itself overrides both pursuit and activity.
    if (segment.heart_rate_bpm) return *segment.heart_rate_bpm;
    const Pursuit pursuit = PursuitOf(segment);
    return pursuit == Pursuit::kNone ? HeartRateTargetBpm(segment.activity)
                                     : HeartRateTargetBpm(pursuit);
}

PersonModel::PersonModel() : PersonModel(Options{}) {}

PersonModel::PersonModel(Options options) : options_(std::move(options)) {
    SegmentStart current;
    current.heart_rate_bpm = HeartRateTargetBpm(Activity::kResting);
    for (const PersonSegment& segment : options_.plan) {
        // Stored before the segment is added, so starts_[i] holds the totals before segment i. The
        // push after the loop adds the round's end, which makes starts_ one longer than the plan.
        starts_.push_back(current);
        const double seconds = segment.duration_ms / 1000.0;
        current.start_ms += segment.duration_ms;
        current.distance_m += SpeedMps(segment.activity) * seconds;
        current.steps += CadenceStepsPerS(segment.activity) * seconds;
        // Gain counts ascents only, while climb_m below nets descents against them: the default
        // plan gains 21 m and nets 0.
        current.elevation_gain_m += std::max(segment.climb_m, 0.0);
        current.climb_m += segment.climb_m;
        current.swim_distance_m += SwimSpeedMps(PursuitOf(segment)) * seconds;
        current.heart_rate_bpm = HeartRateAfter(current.heart_rate_bpm, segment, seconds);
    }
    starts_.push_back(current);
    round_ms_ = current.start_ms;
}

PersonState PersonModel::StateAt(uint64_t elapsed_ms) const {
    PersonState state;
    state.altitude_m = options_.start_altitude_m;
    state.latitude_deg = options_.start_latitude_deg;
    state.longitude_deg = options_.start_longitude_deg;
    state.heart_rate_bpm = HeartRateTargetBpm(Activity::kResting);
    // An empty plan, or one with no duration, gives a resting person at the start. Returning here
    // also keeps the division below from a zero divisor.
    if (round_ms_ == 0) return state;

    const uint64_t rounds = elapsed_ms / round_ms_;
    const uint64_t in_round_ms = elapsed_ms % round_ms_;
    const SegmentStart& round_end = starts_.back();
    size_t index = 0;
    // A boundary belongs to the later segment: 300000 ms into the default plan is already the run.
    // Segments of zero length are passed over, and the bound keeps the index off the extra end
    // entry.
    while (index + 1 < options_.plan.size() && starts_[index + 1].start_ms <= in_round_ms) {
        ++index;
    }
    const PersonSegment& segment = options_.plan[index];
    const SegmentStart& start = starts_[index];
    const double seconds = (in_round_ms - start.start_ms) / 1000.0;
    const double fraction =
            segment.duration_ms == 0
                    ? 1.0
                    : (in_round_ms - start.start_ms) / static_cast<double>(segment.duration_ms);

    state.activity = segment.activity;
    state.speed_mps = SpeedMps(segment.activity);
    state.cadence_steps_per_s = CadenceStepsPerS(segment.activity);
    // At 1960000 ms the default plan is 400000 ms into its second round, 100 seconds into the
    // first run: 3456 + 420 + 300 = 4176 m.
    state.distance_m = rounds * round_end.distance_m + start.distance_m + state.speed_mps * seconds;
    state.steps = rounds * round_end.steps + start.steps + state.cadence_steps_per_s * seconds;
    state.elevation_gain_m = rounds * round_end.elevation_gain_m + start.elevation_gain_m +
                             std::max(segment.climb_m, 0.0) * fraction;
    state.altitude_m = options_.start_altitude_m + rounds * round_end.climb_m + start.climb_m +
                       segment.climb_m * fraction;

    // Travels in a straight line; a small wobble keeps the heart rate from looking synthetic.
    const double heading = options_.heading_deg * M_PI / 180.0;
    const double latitude =
            options_.start_latitude_deg + state.distance_m * std::cos(heading) / kMetersPerDegree;
    state.latitude_deg = std::clamp(latitude, -85.0, 85.0);
    // A degree of longitude shortens with the cosine of the latitude. The start latitude is used
    // throughout, and the floor avoids dividing by zero at a pole.
    const double cos_latitude =
            std::max(std::cos(options_.start_latitude_deg * M_PI / 180.0), 1e-6);
    // The remainder wraps the longitude into -180 to 180, so 181 becomes -179.
    state.longitude_deg =
            std::remainder(options_.start_longitude_deg + state.distance_m * std::sin(heading) /
                                                                  (kMetersPerDegree * cos_latitude),
                           360.0);
    // The wobble of up to 2 bpm follows total time, so it runs on smoothly across rounds, and it
    // is not part of the stored start rates.
    state.heart_rate_bpm = HeartRateAfter(start.heart_rate_bpm, segment, seconds) +
                           2.0 * std::sin(elapsed_ms / 7000.0);
    state.pursuit = PursuitOf(segment);
    state.swim_speed_mps = SwimSpeedMps(state.pursuit);
    state.swim_distance_m = rounds * round_end.swim_distance_m + start.swim_distance_m +
                            state.swim_speed_mps * seconds;
    // Counted from time zero and not from the round, so a caller can subtract it from its own
    // elapsed time.
    state.segment_start_ms = rounds * round_ms_ + start.start_ms;
    return state;
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
