// The capability answers: withheld data types per feature, the metrics mapping and auto-start
// tables with their per-device trimming, and the fixed lists.
#include "Capabilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "SensorClientsManager.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using DT = hal::DataType;
using ET = hal::ExerciseType;
using Types = std::vector<DT>;

// Device-private data types by their documented numbers, independent of the proto numbering.
constexpr DT Passive(int offset) {
    // The enum has no arithmetic, so the sum goes through int and is cast back; the result need
    // not match a named enumerator. Passive(4), for instance, is whatever number the passive base
    // has plus 4.
    return static_cast<DT>(static_cast<int>(DT::DEVICE_PRIVATE_PASSIVE_BASE) + offset);
}
// Counts from a separate base, so equal offsets on the two sides are different types: Passive(1)
// is kEbmPassive while Exercise(1) is kEbmActive.
constexpr DT Exercise(int offset) {
    return static_cast<DT>(static_cast<int>(DT::DEVICE_PRIVATE_EXERCISE_BASE) + offset);
}
// The offsets are literals and not taken from the production constants, so renumbering a type
// there makes these tests fail. The sequence skips 8 and 10, so an offset must not be inferred
// from a constant's position in the list.
constexpr DT kEbmPassive = Passive(1);
constexpr DT kNighttimeSpo2 = Passive(2);
constexpr DT kTrovikSite = Passive(3);
constexpr DT kSkinTemp = Passive(4);
constexpr DT kMoveScore = Passive(5);
constexpr DT kMsa = Passive(6);
constexpr DT kUdpa = Passive(7);
constexpr DT kCardioLoadPassive = Passive(9);
constexpr DT kBreathingQuality = Passive(11);
constexpr DT kPpgFoundation = Passive(12);
constexpr DT kSensorCompression = Passive(13);
// Three of these, kAvgPace, kOemLocation and kSwim, depend on no feature flag and are expected to
// survive every trimming below.
constexpr DT kEbmActive = Exercise(1);
constexpr DT kAvgPace = Exercise(2);
constexpr DT kOemLocation = Exercise(3);
constexpr DT kHeartRateZones = Exercise(4);
constexpr DT kSwim = Exercise(5);
constexpr DT kCardioLoadActive = Exercise(6);

// The tests compare whole vectors, so the order here is part of the expectation: each metric is
// followed directly by its statistics type. The list holds eight types, and the per-device counts
// further down depend on that.
const Types kRunningDynamics = {DT::GROUND_CONTACT_TIME,  DT::GROUND_CONTACT_TIME_STATS,
                                DT::STRIDE_LENGTH,        DT::STRIDE_LENGTH_STATS,
                                DT::VERTICAL_OSCILLATION, DT::VERTICAL_OSCILLATION_STATS,
                                DT::VERTICAL_RATIO,       DT::VERTICAL_RATIO_STATS};

// Starts from the defaults and sets each listed flag through a pointer to member. A flag added to
// CapabilityFlags has to be added here too, otherwise it keeps its default and the full tables
// would be built without it.
CapabilityFlags AllOn() {
    CapabilityFlags flags;
    for (bool CapabilityFlags::*flag :
         {&CapabilityFlags::running_dynamics_enabled_, &CapabilityFlags::ar_enabled_,
          &CapabilityFlags::ebm_enabled_, &CapabilityFlags::stress_cue_enabled_,
          &CapabilityFlags::cardio_load_enabled_, &CapabilityFlags::site_data_enabled_,
          &CapabilityFlags::heart_rate_zones_enabled_, &CapabilityFlags::move_score_enabled_,
          &CapabilityFlags::ppg_foundation_enabled_, &CapabilityFlags::sensor_compression_enabled_,
          &CapabilityFlags::skin_temp_enabled_, &CapabilityFlags::breathing_quality_enabled_,
          &CapabilityFlags::spo2_enabled_, &CapabilityFlags::swim_enabled_,
          &CapabilityFlags::udpa_enabled_, &CapabilityFlags::water_detection_enabled_,
          &CapabilityFlags::offloading_enabled_}) {
        // The member pointer picks the field, so one loop body serves all seventeen flags.
        flags.*flag = true;
    }
    return flags;
}

// Relies on a value-initialised CapabilityFlags having every flag false. A flag that defaulted to
// true would leave its types offered and break the all-off expectations.
CapabilityFlags AllOff() { return CapabilityFlags{}; }

// Turns off a single feature against a background of enabled ones, so that whatever then goes
// missing can be put down to that flag alone.
CapabilityFlags AllOnExcept(bool CapabilityFlags::*flag) {
    CapabilityFlags flags = AllOn();
    flags.*flag = false;
    return flags;
}

// Appends the lists in argument order and keeps duplicates. Callers can mix named lists with
// braced ones, since an inner brace list converts to Types.
Types Concat(std::initializer_list<Types> lists) {
    Types all;
    for (const Types& list : lists) all.insert(all.end(), list.begin(), list.end());
    return all;
}

// `types` without any of `removed`, order kept.
Types Without(const Types& types, const Types& removed) {
    // Entries of `removed` that do not occur in `types` are simply ignored. The device test
    // depends on this: it passes the full withheld list, passive types included, against exercise
    // rows that hold only some of them.
    Types kept;
    for (DT type : types) {
        if (std::find(removed.begin(), removed.end(), type) == removed.end()) kept.push_back(type);
    }
    return kept;
}

// A linear search is enough here, as the longest list has 32 entries.
bool Contains(const Types& types, DT type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// The metrics mapping row that lists `exercise`, if any.
std::optional<hal::MetricsMapping> RowOf(const std::vector<hal::MetricsMapping>& mapping,
                                         ET exercise) {
    // Returns a copy of the first row that lists the exercise, so the result stays valid after the
    // mapping is gone. Stopping at the first match loses nothing, because a separate test checks
    // that no exercise is listed twice.
    for (const hal::MetricsMapping& row : mapping) {
        if (std::find(row.exerciseTypes.begin(), row.exerciseTypes.end(), exercise) !=
            row.exerciseTypes.end()) {
            return row;
        }
    }
    return std::nullopt;
}

// Sets HEALTHSERVICES_DEVICE_TYPE for its lifetime and puts the previous value back.
class ScopedDeviceType {
  public:
    // The previous value is copied into a string before setenv runs, because the pointer from
    // getenv may no longer be valid once the environment changes.
    explicit ScopedDeviceType(int type) {
        if (const char* previous = std::getenv(kName)) previous_ = previous;
        // The last argument asks setenv to overwrite, so a device type already set in the
        // environment of the test run does not win over the requested one.
        setenv(kName, std::to_string(type).c_str(), 1);
    }
    // Restoring in the destructor means the variable is put back on every way out of the scope,
    // including the early return of a failed ASSERT.
    ~ScopedDeviceType() {
        if (previous_) {
            setenv(kName, previous_->c_str(), 1);
        } else {
            // A variable that was not set before is removed again, not left behind as an empty
            // string.
            unsetenv(kName);
        }
    }

  private:
    static constexpr const char* kName = "HEALTHSERVICES_DEVICE_TYPE";
    // Empty means the variable was unset, which is different from holding an empty string; the
    // destructor treats the two cases differently.
    std::optional<std::string> previous_;
};

// ---- Withheld data types ------------------------------------------------------------------

TEST(CapabilitiesUnsupportedDataTypesTest, EachFeatureFlagWithholdsExactlyItsOwnDataTypes) {
    // The pointer to member lets a table row name the flag to switch off, and flag_name only
    // labels a failure.
    struct Case {
        const char* flag_name;
        bool CapabilityFlags::*flag;
        Types withheld;
    };
    // There is one case for each flag that AllOn sets, including those that withhold nothing.
    // Where a feature has both an exercise and a passive type, the exercise type comes first, and
    // the comparison is sensitive to that order.
    const std::vector<Case> cases = {
            {"running dynamics", &CapabilityFlags::running_dynamics_enabled_, kRunningDynamics},
            {"stress cue", &CapabilityFlags::stress_cue_enabled_, {kMsa}},
            {"ebm", &CapabilityFlags::ebm_enabled_, {kEbmActive, kEbmPassive}},
            {"cardio load",
             &CapabilityFlags::cardio_load_enabled_,
             {kCardioLoadActive, kCardioLoadPassive}},
            {"site data", &CapabilityFlags::site_data_enabled_, {kTrovikSite}},
            {"heart rate zones", &CapabilityFlags::heart_rate_zones_enabled_, {kHeartRateZones}},
            {"move score", &CapabilityFlags::move_score_enabled_, {kMoveScore}},
            {"skin temp", &CapabilityFlags::skin_temp_enabled_, {kSkinTemp}},
            {"spo2", &CapabilityFlags::spo2_enabled_, {kNighttimeSpo2}},
            {"swim",
             &CapabilityFlags::swim_enabled_,
             {DT::EXERCISE_SWIM_LAP_COUNT, DT::EXERCISE_SWIMMING_STROKE_COUNT}},
            {"udpa", &CapabilityFlags::udpa_enabled_, {kUdpa}},
            {"ppg foundation", &CapabilityFlags::ppg_foundation_enabled_, {kPpgFoundation}},
            {"breathing quality",
             &CapabilityFlags::breathing_quality_enabled_,
             {kBreathingQuality}},
            {"sensor compression",
             &CapabilityFlags::sensor_compression_enabled_,
             {kSensorCompression}},
            // Features that withhold nothing here.
            {"activity recognition", &CapabilityFlags::ar_enabled_, {}},
            {"water detection", &CapabilityFlags::water_detection_enabled_, {}},
            {"offloading", &CapabilityFlags::offloading_enabled_, {}},
    };
    // The baseline for the loop: with everything enabled nothing is withheld, so each later result
    // is caused by the one flag that is off.
    EXPECT_EQ(GetUnsupportedDataTypes(AllOn()), Types{});
    for (const Case& c : cases) {
        // Comparing the whole vector catches a surplus type as well as a missing one.
        EXPECT_EQ(GetUnsupportedDataTypes(AllOnExcept(c.flag)), c.withheld) << c.flag_name;
    }
}

// Fixes the order across features, which the single-flag cases cannot show. The rows follow the
// same sequence as the case table above.
TEST(CapabilitiesUnsupportedDataTypesTest, AllFlagsOffWithholdsEveryRowInTableOrder) {
    // Eight running dynamics types plus sixteen others give 24 withheld types in total.
    const Types expected =
            Concat({kRunningDynamics,
                    {kMsa, kEbmActive, kEbmPassive, kCardioLoadActive, kCardioLoadPassive,
                     kTrovikSite, kHeartRateZones, kMoveScore, kSkinTemp, kNighttimeSpo2,
                     DT::EXERCISE_SWIM_LAP_COUNT, DT::EXERCISE_SWIMMING_STROKE_COUNT, kUdpa,
                     kPpgFoundation, kBreathingQuality, kSensorCompression}});
    const Types withheld = GetUnsupportedDataTypes(AllOff());
    EXPECT_EQ(withheld, expected);
    // Ground contact balance belongs to running dynamics but is never withheld.
    EXPECT_FALSE(Contains(withheld, DT::GROUND_CONTACT_BALANCE));
    EXPECT_FALSE(Contains(withheld, DT::GROUND_CONTACT_BALANCE_STATS));
    // The average pace, location and swim device-private types have no feature flag.
    EXPECT_FALSE(Contains(withheld, kAvgPace));
    EXPECT_FALSE(Contains(withheld, kOemLocation));
    // The swim flag covers the lap and stroke counts only, so this type must remain even with
    // swimming off.
    EXPECT_FALSE(Contains(withheld, kSwim));
}

// ---- Per device type ----------------------------------------------------------------------

TEST(CapabilitiesDeviceTypeTest, DeviceTypesWithholdTheirMissingFeatures) {
    // The longest possible withheld list, used as the starting point for the device types that
    // lack nearly everything.
    const Types kEverything = GetUnsupportedDataTypes(AllOff());
    // running_auto_start_types is the number of data types left in the RUNNING auto-start entry,
    // which has 19 before trimming.
    struct Case {
        int device_type;
        Types withheld;
        size_t running_auto_start_types;
    };
    // The last column follows from the withheld list. Device type 1 loses four running dynamics
    // types and kCardioLoadActive from the 19, leaving 14. Device type 2 withholds only passive
    // types, which the entry does not contain, so it keeps 19. Types 4 and 5 also lose
    // kHeartRateZones and kEbmActive, leaving 12.
    const std::vector<Case> cases = {
            {1,
             Concat({kRunningDynamics,
                     {kCardioLoadActive, kCardioLoadPassive, kMoveScore, kPpgFoundation,
                      kBreathingQuality, kSensorCompression}}),
             14},
            {2, {kMoveScore, kPpgFoundation, kBreathingQuality}, 19},
            {4, Without(kEverything, {kMoveScore}), 12},
            {5, kEverything, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("device type " + std::to_string(c.device_type));
        // Must be created before the flags are read, since they depend on the environment
        // variable. It ends with each loop pass, so one device type does not leak into the next.
        ScopedDeviceType device(c.device_type);
        const CapabilityFlags flags = GetCapabilityFlags();
        EXPECT_EQ(GetUnsupportedDataTypes(flags), c.withheld);

        // The mapping never offers a withheld type, and keeps every offered one.
        const std::vector<hal::MetricsMapping> full = CreateMetricsMapping(AllOn());
        // Built from the same flags as the withheld list, so the two can be checked against each
        // other row by row.
        const std::vector<hal::MetricsMapping> mapping = CreateMetricsMapping(flags);
        // An ASSERT, because the loop indexes both vectors with the same row number.
        ASSERT_EQ(mapping.size(), full.size());
        for (size_t row = 0; row < mapping.size(); ++row) {
            // Trimming may shorten the data types of a row but must leave its exercises alone.
            EXPECT_EQ(mapping[row].exerciseTypes, full[row].exerciseTypes) << "row " << row;
            // The expected row is the full one minus the withheld types, in unchanged order. For
            // device type 2 only row 0 gets shorter, from 19 types to 16, because its three
            // withheld types appear nowhere else.
            EXPECT_EQ(mapping[row].dataTypes, Without(full[row].dataTypes, c.withheld))
                    << "row " << row;
            EXPECT_FALSE(mapping[row].dataTypes.empty()) << "row " << row;
        }
        // This exercise type belongs to no row, whatever the device.
        EXPECT_FALSE(RowOf(mapping, ET::BENCH_SIT_UP).has_value());

        // AUTO_START_DETECTION alone is enough to get the entries; the flags then decide which
        // data types each entry keeps.
        const hal::AutoStartCapabilities auto_start =
                BuildAutoStartCapabilities({DT::AUTO_START_DETECTION}, flags);
        // Stops the test before entry 4 is accessed if the table is shorter than expected.
        ASSERT_EQ(auto_start.entries.size(), 6u);
        EXPECT_EQ(auto_start.entries[4].exerciseType, ET::RUNNING);
        EXPECT_EQ(auto_start.entries[4].dataTypes.size(), c.running_auto_start_types);

        // No device type enables offloading.
        EXPECT_EQ(BuildConnectedDevicesCapabilities(flags).supportedCapabilities,
                  std::vector<uint8_t>{});
    }
}

// ---- Metrics mapping ----------------------------------------------------------------------

TEST(CapabilitiesMetricsMappingTest, FullTableHasEveryRowInOrder) {
    // The longest list, with 32 types. The standard types stand in alphabetical order and the
    // device-private ones follow. The RUNNING row is derived from it by taking out the swim lap
    // count, which gives 31.
    const Types multi_segment = {DT::ABSOLUTE_ELEVATION,
                                 DT::AUTO_PAUSE_DETECTION,
                                 DT::AUTO_STOP_DETECTION,
                                 DT::EXERCISE_ACTIVE_DURATION,
                                 DT::EXERCISE_ALL_CALORIES,
                                 DT::EXERCISE_DISTANCE,
                                 DT::EXERCISE_ELEVATION_GAIN,
                                 DT::EXERCISE_FLOORS,
                                 DT::EXERCISE_STEP_COUNT,
                                 DT::EXERCISE_SWIM_LAP_COUNT,
                                 DT::GROUND_CONTACT_TIME,
                                 DT::GROUND_CONTACT_TIME_STATS,
                                 DT::HEART_RATE_BPM,
                                 DT::HEART_RATE_BPM_STATS,
                                 DT::LOCATION,
                                 DT::PACE,
                                 DT::PACE_STATS,
                                 DT::SPEED,
                                 DT::SPEED_STATS,
                                 DT::STEPS_PER_MINUTE,
                                 DT::STEPS_PER_MINUTE_STATS,
                                 DT::STRIDE_LENGTH,
                                 DT::STRIDE_LENGTH_STATS,
                                 DT::VERTICAL_OSCILLATION,
                                 DT::VERTICAL_OSCILLATION_STATS,
                                 DT::VERTICAL_RATIO,
                                 DT::VERTICAL_RATIO_STATS,
                                 kAvgPace,
                                 kEbmActive,
                                 kCardioLoadActive,
                                 kHeartRateZones,
                                 kOemLocation};
    // Equals the multi-segment list without the swim lap count and the eight running dynamics
    // types: 32 minus 9 is 23. It is spelled out in full so that a mistake in one list does not
    // carry over to the other.
    const Types walking = {DT::ABSOLUTE_ELEVATION,
                           DT::AUTO_PAUSE_DETECTION,
                           DT::AUTO_STOP_DETECTION,
                           DT::EXERCISE_ACTIVE_DURATION,
                           DT::EXERCISE_ALL_CALORIES,
                           DT::EXERCISE_DISTANCE,
                           DT::EXERCISE_ELEVATION_GAIN,
                           DT::EXERCISE_FLOORS,
                           DT::EXERCISE_STEP_COUNT,
                           DT::HEART_RATE_BPM,
                           DT::HEART_RATE_BPM_STATS,
                           DT::LOCATION,
                           DT::PACE,
                           DT::PACE_STATS,
                           DT::SPEED,
                           DT::SPEED_STATS,
                           DT::STEPS_PER_MINUTE,
                           DT::STEPS_PER_MINUTE_STATS,
                           kAvgPace,
                           kEbmActive,
                           kCardioLoadActive,
                           kHeartRateZones,
                           kOemLocation};
    // Hiking keeps auto-pause but has no auto-stop, which agrees with the fixed exercise lists
    // checked at the end. The 22 types left here are the base for the snowshoeing row, which also
    // drops auto-pause and ends at 21.
    const Types hiking = Without(walking, {DT::AUTO_STOP_DETECTION});
    // Holds the walking types except floors, step count and the two steps-per-minute types, so 23
    // becomes 19. The skating and horse riding row takes away both auto detection types and has
    // 17.
    const Types biking = {DT::ABSOLUTE_ELEVATION,
                          DT::AUTO_PAUSE_DETECTION,
                          DT::AUTO_STOP_DETECTION,
                          DT::EXERCISE_ACTIVE_DURATION,
                          DT::EXERCISE_ALL_CALORIES,
                          DT::EXERCISE_DISTANCE,
                          DT::EXERCISE_ELEVATION_GAIN,
                          DT::HEART_RATE_BPM,
                          DT::HEART_RATE_BPM_STATS,
                          DT::LOCATION,
                          DT::PACE,
                          DT::PACE_STATS,
                          DT::SPEED,
                          DT::SPEED_STATS,
                          kAvgPace,
                          kEbmActive,
                          kCardioLoadActive,
                          kHeartRateZones,
                          kOemLocation};
    // Shared by two separate rows, the surfing group and ROWING, so a change here alters the
    // expectation for both.
    const Types water_surface = {DT::EXERCISE_ACTIVE_DURATION,
                                 DT::EXERCISE_ALL_CALORIES,
                                 DT::EXERCISE_DISTANCE,
                                 DT::HEART_RATE_BPM,
                                 DT::HEART_RATE_BPM_STATS,
                                 DT::LOCATION,
                                 DT::PACE,
                                 DT::PACE_STATS,
                                 DT::SPEED,
                                 DT::SPEED_STATS,
                                 kAvgPace,
                                 kEbmActive,
                                 kCardioLoadActive,
                                 kHeartRateZones,
                                 kOemLocation};
    // Has distance and location but no pace or speed. The ice hockey row reuses it without the
    // step count, going from 11 types to 10.
    const Types field_sport = {DT::EXERCISE_ACTIVE_DURATION,
                               DT::EXERCISE_ALL_CALORIES,
                               DT::EXERCISE_DISTANCE,
                               DT::EXERCISE_STEP_COUNT,
                               DT::HEART_RATE_BPM,
                               DT::HEART_RATE_BPM_STATS,
                               DT::LOCATION,
                               kEbmActive,
                               kCardioLoadActive,
                               kHeartRateZones,
                               kOemLocation};
    // Used for BIKING_STATIONARY and again for the elliptical and rowing machine row. Those sit at
    // different places in the table and must stay separate rows.
    const Types stationary = {DT::AUTO_STOP_DETECTION,   DT::EXERCISE_ACTIVE_DURATION,
                              DT::EXERCISE_ALL_CALORIES, DT::HEART_RATE_BPM,
                              DT::HEART_RATE_BPM_STATS,  kEbmActive,
                              kCardioLoadActive,         kHeartRateZones};
    // The stationary list without auto-stop, seven types in all. It serves the large strength and
    // studio row as well as WHEELCHAIR_INDOOR.
    const Types gym = {DT::EXERCISE_ACTIVE_DURATION,
                       DT::EXERCISE_ALL_CALORIES,
                       DT::HEART_RATE_BPM,
                       DT::HEART_RATE_BPM_STATS,
                       kEbmActive,
                       kCardioLoadActive,
                       kHeartRateZones};

    // Describes one expected row by its exercises, its types and a separately written size.
    struct Row {
        std::vector<ET> exercises;
        // Written by hand as a cross-check, because several lists come from Without, which ignores
        // a type it cannot find. If hiking had not really lost its auto-stop type, the count of 22
        // would reveal it.
        size_t count;
        Types types;
    };
    // The position in this list is the row index in the mapping, so rows cannot be reordered
    // freely. Row 0, for ET::NONE, carries the passive types, and the rows after it carry exercise
    // types. The order inside a row matters too: the two swimming rows place kHeartRateZones
    // before kEbmActive, while the others place it after kCardioLoadActive.
    const std::vector<Row> expected = {
            {{ET::NONE},
             19,
             {DT::ABNORMAL_HR_DETECTION, DT::HEART_RATE_BPM, DT::PASSIVE_ALL_CALORIES,
              DT::PASSIVE_DISTANCE, DT::PASSIVE_ELEVATION_GAIN, DT::PASSIVE_FLOORS,
              DT::PASSIVE_STEP_COUNT, DT::SLEEP_DETECTION, kEbmPassive, kBreathingQuality,
              kCardioLoadPassive, kTrovikSite, kMoveScore, kMsa, kNighttimeSpo2, kPpgFoundation,
              kSensorCompression, kSkinTemp, kUdpa}},
            {{ET::PREPARING},
             5,
             {DT::HEART_RATE_BPM, DT::HEART_RATE_BPM_STATS, kEbmActive, kCardioLoadActive,
              kHeartRateZones}},
            {{ET::MULTI_SEGMENT}, 32, multi_segment},
            {{ET::RUNNING}, 31, Without(multi_segment, {DT::EXERCISE_SWIM_LAP_COUNT})},
            {{ET::WALKING}, 23, walking},
            {{ET::HIKING}, 22, hiking},
            {{ET::SNOWSHOEING, ET::BACKPACKING, ET::ORIENTEERING},
             21,
             Without(hiking, {DT::AUTO_PAUSE_DETECTION})},
            {{ET::ALPINE_SKIING, ET::PARA_GLIDING, ET::SKIING, ET::SNOWBOARDING},
             16,
             {DT::ABSOLUTE_ELEVATION, DT::EXERCISE_ACTIVE_DURATION, DT::EXERCISE_ALL_CALORIES,
              DT::EXERCISE_DISTANCE, DT::HEART_RATE_BPM, DT::HEART_RATE_BPM_STATS, DT::LOCATION,
              DT::PACE, DT::PACE_STATS, DT::SPEED, DT::SPEED_STATS, kAvgPace, kEbmActive,
              kCardioLoadActive, kHeartRateZones, kOemLocation}},
            {{ET::BIKING}, 19, biking},
            {{ET::CROSS_COUNTRY_SKIING, ET::HORSE_RIDING, ET::SKATING, ET::INLINE_SKATING,
              ET::ROLLER_SKATING, ET::MOUNTAIN_BIKING, ET::WHEELCHAIR_OUTDOOR},
             17,
             Without(biking, {DT::AUTO_PAUSE_DETECTION, DT::AUTO_STOP_DETECTION})},
            {{ET::SURFING, ET::PADDLING, ET::SAILING, ET::YACHTING}, 15, water_surface},
            {{ET::BASEBALL, ET::BASKETBALL, ET::BADMINTON, ET::CRICKET, ET::FOOTBALL_AMERICAN,
              ET::FOOTBALL_AUSTRALIAN, ET::FRISBEE_DISC, ET::RUGBY, ET::SOCCER, ET::SOFTBALL,
              ET::TENNIS, ET::VOLLEYBALL, ET::HANDBALL},
             11,
             field_sport},
            {{ET::ICE_HOCKEY, ET::ICE_SKATING, ET::WORKOUT},
             10,
             Without(field_sport, {DT::EXERCISE_STEP_COUNT})},
            {{ET::BIKING_STATIONARY}, 8, stationary},
            {{ET::BACK_EXTENSION,
              ET::BARBELL_SHOULDER_PRESS,
              ET::BENCH_PRESS,
              ET::BOOT_CAMP,
              ET::BURPEE,
              ET::CALISTHENICS,
              ET::CRUNCH,
              ET::DANCING,
              ET::DEADLIFT,
              ET::DUMBBELL_CURL_LEFT_ARM,
              ET::DUMBBELL_CURL_RIGHT_ARM,
              ET::DUMBBELL_FRONT_RAISE,
              ET::DUMBBELL_LATERAL_RAISE,
              ET::DUMBBELL_TRICEPS_EXTENSION_LEFT_ARM,
              ET::DUMBBELL_TRICEPS_EXTENSION_RIGHT_ARM,
              ET::DUMBBELL_TRICEPS_EXTENSION_TWO_ARM,
              ET::EXERCISE_CLASS,
              ET::FENCING,
              ET::FORWARD_TWIST,
              ET::GUIDED_BREATHING,
              ET::GYMNASTICS,
              ET::JUMP_ROPE,
              ET::JUMPING_JACK,
              ET::LAT_PULL_DOWN,
              ET::LUNGE,
              ET::MARTIAL_ARTS,
              ET::MEDITATION,
              ET::PILATES,
              ET::PLANK,
              ET::RACQUETBALL,
              ET::ROLLER_HOCKEY,
              ET::SQUASH,
              ET::SQUAT,
              ET::STRENGTH_TRAINING,
              ET::STRETCHING,
              ET::TABLE_TENNIS,
              ET::UPPER_TWIST,
              ET::WEIGHTLIFTING,
              ET::YOGA},
             7,
             gym},
            {{ET::HIGH_INTENSITY_INTERVAL_TRAINING, ET::BOXING},
             8,
             {DT::EXERCISE_ACTIVE_DURATION, DT::EXERCISE_ALL_CALORIES, DT::EXERCISE_STEP_COUNT,
              DT::HEART_RATE_BPM, DT::HEART_RATE_BPM_STATS, kEbmActive, kCardioLoadActive,
              kHeartRateZones}},
            {{ET::WATER_POLO, ET::SCUBA_DIVING}, 1, {DT::EXERCISE_ACTIVE_DURATION}},
            {{ET::STAIR_CLIMBING, ET::STAIR_CLIMBING_MACHINE},
             10,
             {DT::EXERCISE_ACTIVE_DURATION, DT::EXERCISE_ALL_CALORIES, DT::EXERCISE_STEP_COUNT,
              DT::HEART_RATE_BPM, DT::HEART_RATE_BPM_STATS, DT::STEPS_PER_MINUTE,
              DT::STEPS_PER_MINUTE_STATS, kEbmActive, kCardioLoadActive, kHeartRateZones}},
            {{ET::RUNNING_TREADMILL},
             18,
             {DT::AUTO_PAUSE_DETECTION, DT::AUTO_STOP_DETECTION, DT::EXERCISE_ACTIVE_DURATION,
              DT::EXERCISE_ALL_CALORIES, DT::EXERCISE_DISTANCE, DT::EXERCISE_STEP_COUNT,
              DT::HEART_RATE_BPM, DT::HEART_RATE_BPM_STATS, DT::PACE, DT::PACE_STATS, DT::SPEED,
              DT::SPEED_STATS, DT::STEPS_PER_MINUTE, DT::STEPS_PER_MINUTE_STATS, kAvgPace,
              kEbmActive, kCardioLoadActive, kHeartRateZones}},
            {{ET::ROWING}, 15, water_surface},
            {{ET::ROCK_CLIMBING},
             9,
             {DT::ABSOLUTE_ELEVATION, DT::EXERCISE_ACTIVE_DURATION, DT::EXERCISE_ALL_CALORIES,
              DT::EXERCISE_ELEVATION_GAIN, DT::HEART_RATE_BPM, DT::HEART_RATE_BPM_STATS, kEbmActive,
              kCardioLoadActive, kHeartRateZones}},
            {{ET::GOLF},
             20,
             {DT::ABSOLUTE_ELEVATION,
              DT::EXERCISE_ACTIVE_DURATION,
              DT::EXERCISE_ALL_CALORIES,
              DT::EXERCISE_DISTANCE,
              DT::EXERCISE_ELEVATION_GAIN,
              DT::EXERCISE_STEP_COUNT,
              DT::HEART_RATE_BPM,
              DT::HEART_RATE_BPM_STATS,
              DT::LOCATION,
              DT::PACE,
              DT::PACE_STATS,
              DT::SPEED,
              DT::SPEED_STATS,
              DT::STEPS_PER_MINUTE,
              DT::STEPS_PER_MINUTE_STATS,
              kAvgPace,
              kEbmActive,
              kCardioLoadActive,
              kHeartRateZones,
              kOemLocation}},
            {{ET::ELLIPTICAL, ET::ROWING_MACHINE}, 8, stationary},
            {{ET::INDOOR_SWIMMING},
             9,
             {DT::EXERCISE_ACTIVE_DURATION, DT::EXERCISE_ALL_CALORIES, DT::EXERCISE_DISTANCE,
              DT::EXERCISE_SWIM_LAP_COUNT, DT::HEART_RATE_BPM, DT::HEART_RATE_BPM_STATS,
              kHeartRateZones, kEbmActive, kCardioLoadActive}},
            {{ET::OUTDOOR_SWIMMING},
             8,
             {DT::EXERCISE_ACTIVE_DURATION, DT::EXERCISE_ALL_CALORIES, DT::HEART_RATE_BPM,
              DT::HEART_RATE_BPM_STATS, kHeartRateZones, kEbmActive, kCardioLoadActive, kSwim}},
            {{ET::WHEELCHAIR_INDOOR}, 7, gym},
    };

    // All flags are on so that the table appears untrimmed, with every type it can offer.
    const std::vector<hal::MetricsMapping> mapping = CreateMetricsMapping(AllOn());
    // Both sizes are asserted before the loop, since it uses one index for both vectors.
    ASSERT_EQ(mapping.size(), 26u);
    ASSERT_EQ(expected.size(), 26u);
    for (size_t row = 0; row < expected.size(); ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_EQ(mapping[row].exerciseTypes, expected[row].exercises);
        // Checks the expectation itself and not the production table, so an error in a derived
        // list is not mistaken for an error in the mapping.
        EXPECT_EQ(expected[row].types.size(), expected[row].count);
        EXPECT_EQ(mapping[row].dataTypes, expected[row].types);
    }
}

// Guards against an exercise being forgotten or listed twice when the table is edited; either
// would make a lookup by exercise ambiguous or empty.
TEST(CapabilitiesMetricsMappingTest, EveryExerciseTypeButBenchSitUpIsInExactlyOneRow) {
    // Runs with both extremes because switching features off must not remove or move an exercise.
    for (const CapabilityFlags& flags : {AllOn(), AllOff()}) {
        const std::vector<hal::MetricsMapping> mapping = CreateMetricsMapping(flags);
        std::map<ET, int> rows_listing;
        for (const hal::MetricsMapping& row : mapping) {
            // Each occurrence is counted, so an exercise repeated inside a single row shows up as
            // 2 just like one listed in two rows.
            for (ET exercise : row.exerciseTypes) ++rows_listing[exercise];
        }
        // Has to come before the loop below, because reading a missing key with operator[] inserts
        // it: looking up BENCH_SIT_UP would raise the size from 96 to 97.
        EXPECT_EQ(rows_listing.size(), 96u);  // nothing outside the named exercise types
        // Walks the numeric values and so relies on NONE being the lowest, MULTI_SEGMENT the
        // highest, and no gaps between them. An unused number in the range would be expected once,
        // be found zero times, and fail.
        for (int value = static_cast<int>(ET::NONE); value <= static_cast<int>(ET::MULTI_SEGMENT);
             ++value) {
            const ET exercise = static_cast<ET>(value);
            EXPECT_EQ(rows_listing[exercise], exercise == ET::BENCH_SIT_UP ? 0 : 1)
                    << hal::toString(exercise);
        }
    }
}

// Even with every feature off a row must keep at least one data type, because each row contains
// something that no flag controls.
TEST(CapabilitiesMetricsMappingTest, AllFlagsOffTrimsRowsButDropsNone) {
    const std::vector<hal::MetricsMapping> mapping = CreateMetricsMapping(AllOff());
    ASSERT_EQ(mapping.size(), 26u);
    // Taken from the same flags as the mapping, so the check covers whatever the production code
    // says is withheld.
    const Types withheld = GetUnsupportedDataTypes(AllOff());
    for (const hal::MetricsMapping& row : mapping) {
        SCOPED_TRACE(row.toString());
        EXPECT_FALSE(row.dataTypes.empty());
        // This shows only that withheld types are gone. The exact comparisons after the loop show
        // that nothing else was removed with them.
        for (DT type : row.dataTypes) EXPECT_FALSE(Contains(withheld, type));
    }
    // The two exercises share a row whose single type depends on no flag, which makes it the row
    // closest to becoming empty.
    EXPECT_EQ(RowOf(mapping, ET::WATER_POLO)->dataTypes, Types{DT::EXERCISE_ACTIVE_DURATION});
    EXPECT_EQ(RowOf(mapping, ET::SCUBA_DIVING)->dataTypes, Types{DT::EXERCISE_ACTIVE_DURATION});
    // Types without a feature flag survive, in their places.
    EXPECT_EQ(RowOf(mapping, ET::PREPARING)->dataTypes,
              (Types{DT::HEART_RATE_BPM, DT::HEART_RATE_BPM_STATS}));
    // Eight types become five: the heart rate zones, ebm and cardio load types go, while kSwim
    // stays at the end.
    EXPECT_EQ(RowOf(mapping, ET::OUTDOOR_SWIMMING)->dataTypes,
              (Types{DT::EXERCISE_ACTIVE_DURATION, DT::EXERCISE_ALL_CALORIES, DT::HEART_RATE_BPM,
                     DT::HEART_RATE_BPM_STATS, kSwim}));
}

// The swim flag withholds a lap count and a stroke count, but only the lap count occurs in the
// mapping, so only rows containing it can change.
TEST(CapabilitiesMetricsMappingTest, SwimOffRemovesLapCountButKeepsOutdoorSwimType) {
    const std::vector<hal::MetricsMapping> full = CreateMetricsMapping(AllOn());
    const std::vector<hal::MetricsMapping> mapping =
            CreateMetricsMapping(AllOnExcept(&CapabilityFlags::swim_enabled_));
    // These are the two rows of the full table that include the lap count.
    for (ET exercise : {ET::MULTI_SEGMENT, ET::INDOOR_SWIMMING}) {
        SCOPED_TRACE(hal::toString(exercise));
        // Without this the next check could pass for the wrong reason: if the full row had no lap
        // count, removing it would change nothing and both sides would be equal.
        ASSERT_TRUE(Contains(RowOf(full, exercise)->dataTypes, DT::EXERCISE_SWIM_LAP_COUNT));
        // The multi-segment row goes from 32 types to 31 and the indoor swimming row from 9 to 8,
        // with the rest in the same order.
        EXPECT_EQ(RowOf(mapping, exercise)->dataTypes,
                  Without(RowOf(full, exercise)->dataTypes, {DT::EXERCISE_SWIM_LAP_COUNT}));
    }
    // The outdoor row has no lap count, so switching swimming off must leave it identical.
    EXPECT_EQ(RowOf(mapping, ET::OUTDOOR_SWIMMING)->dataTypes,
              RowOf(full, ET::OUTDOOR_SWIMMING)->dataTypes);
    EXPECT_TRUE(Contains(RowOf(mapping, ET::OUTDOOR_SWIMMING)->dataTypes, kSwim));
    // Every other row is untouched.
    for (size_t row = 0; row < full.size(); ++row) {
        // Affected rows are recognised by content and not by index, so the loop keeps working if
        // the table is reordered.
        if (Contains(full[row].dataTypes, DT::EXERCISE_SWIM_LAP_COUNT)) continue;
        EXPECT_EQ(mapping[row], full[row]) << "row " << row;
    }
}

// ---- Auto-start ---------------------------------------------------------------------------

class CapabilitiesAutoStartTest : public ::testing::Test {
  protected:
    // The capabilities, and the log lines written while they were built.
    static hal::AutoStartCapabilities BuildCapturingLog(const Types& supported,
                                                        const CapabilityFlags& flags,
                                                        std::string* log) {
        ::testing::internal::CaptureStderr();
        // Has to run between starting and ending the capture, as only what is written to stderr in
        // that span reaches `log`.
        hal::AutoStartCapabilities capabilities = BuildAutoStartCapabilities(supported, flags);
        *log = ::testing::internal::GetCapturedStderr();
        // By now the capture has ended and stderr works normally again, so a test can call this
        // helper repeatedly, as the loop over supported lists does.
        return capabilities;
    }

    // Moves on by one character after each match, so overlapping matches are counted as well: "aa"
    // is found twice in "aaa".
    static size_t CountOf(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    // The full RUNNING entry with 19 types. The walking expectation is cut from its first eleven
    // elements, so the order matters beyond this one entry: moving a running dynamics type forward
    // would put it into walking.
    const Types running_ = {DT::EXERCISE_ACTIVE_DURATION,
                            DT::EXERCISE_DISTANCE,
                            DT::EXERCISE_ALL_CALORIES,
                            DT::HEART_RATE_BPM,
                            DT::EXERCISE_STEP_COUNT,
                            DT::STEPS_PER_MINUTE,
                            DT::SPEED,
                            DT::EXERCISE_ELEVATION_GAIN,
                            DT::ABSOLUTE_ELEVATION,
                            DT::EXERCISE_FLOORS,
                            DT::PACE,
                            DT::STRIDE_LENGTH,
                            DT::GROUND_CONTACT_TIME,
                            DT::VERTICAL_OSCILLATION,
                            DT::VERTICAL_RATIO,
                            kAvgPace,
                            kCardioLoadActive,
                            kHeartRateZones,
                            kEbmActive};
    // Shared by the three indoor machine entries. Three of its six types depend on a flag, so
    // three remain when all flags are off.
    const Types indoor_ = {DT::EXERCISE_ACTIVE_DURATION,
                           DT::HEART_RATE_BPM,
                           DT::EXERCISE_ALL_CALORIES,
                           kCardioLoadActive,
                           kHeartRateZones,
                           kEbmActive};
};

// Auto-pause and auto-stop support must not be taken for auto-start support, so the second list
// has both but lacks auto-start.
TEST_F(CapabilitiesAutoStartTest, WithoutAutoStartDetectionThereAreNoEntriesAndNoLog) {
    for (const Types& supported :
         {Types{}, Types{DT::AUTO_PAUSE_DETECTION, DT::AUTO_STOP_DETECTION, DT::HEART_RATE_BPM}}) {
        std::string log;
        EXPECT_TRUE(BuildCapturingLog(supported, AllOn(), &log).entries.empty());
        // Looks only for the auto-start message and does not require empty output, so unrelated
        // lines on stderr do not matter.
        EXPECT_EQ(CountOf(log, "Auto-start capabilities"), 0u);
    }
}

TEST_F(CapabilitiesAutoStartTest, FullTableHasSixEntriesInOrder) {
    // Takes the eleven types up to PACE, skips the four running dynamics types and adds the four
    // device-private ones: 11 plus 4 is 15.
    const Types walking = Concat({Types(running_.begin(), running_.begin() + 11),
                                  {kAvgPace, kCardioLoadActive, kHeartRateZones, kEbmActive}});
    // Entries are compared by position as well as content. Other tests rely on it when they read
    // index 4 as RUNNING and index 1 as BIKING_STATIONARY.
    const std::vector<hal::AutoStartCapabilities::Entry> expected = {
            {ET::BIKING,
             {DT::EXERCISE_ACTIVE_DURATION, DT::EXERCISE_DISTANCE, DT::EXERCISE_ALL_CALORIES,
              DT::HEART_RATE_BPM, DT::SPEED, DT::EXERCISE_ELEVATION_GAIN, DT::ABSOLUTE_ELEVATION,
              DT::PACE, kAvgPace, kCardioLoadActive, kHeartRateZones, kEbmActive}},
            {ET::BIKING_STATIONARY, indoor_},
            {ET::ELLIPTICAL, indoor_},
            {ET::ROWING_MACHINE, indoor_},
            {ET::RUNNING, running_},
            {ET::WALKING, walking},
    };
    // AUTO_START_DETECTION anywhere in the supported list counts.
    const Types supported = {DT::HEART_RATE_BPM, DT::AUTO_START_DETECTION, DT::PACE};
    // The expected entries contain many types that `supported` does not, such as SPEED. The list
    // only decides whether there are entries at all and does not filter their contents.
    EXPECT_EQ(BuildAutoStartCapabilities(supported, AllOn()).entries, expected);
    // Guards the slice above: if running_ were edited so that eleven elements no longer end at
    // PACE, the size and the comparison together help to locate the slip.
    EXPECT_EQ(walking.size(), 15u);
}

// Covers the strongest trimming and the log output in one build, so the logged types can be
// compared with the trimmed entries.
TEST_F(CapabilitiesAutoStartTest, AllFlagsOffKeepsTwelveRunningTypesAndLogsEveryEntry) {
    std::string log;
    const hal::AutoStartCapabilities capabilities =
            BuildCapturingLog({DT::AUTO_START_DETECTION}, AllOff(), &log);
    // Must hold before the accesses to entries 4 and 1 below.
    ASSERT_EQ(capabilities.entries.size(), 6u);

    // A reference into `capabilities`, valid because that object lives until the end of the test.
    const hal::AutoStartCapabilities::Entry& running = capabilities.entries[4];
    EXPECT_EQ(running.exerciseType, ET::RUNNING);
    // Of the 19 types, four running dynamics types, kCardioLoadActive, kHeartRateZones and
    // kEbmActive are removed, leaving 12. kAvgPace remains because no flag governs it.
    EXPECT_EQ(running.dataTypes,
              (Types{DT::EXERCISE_ACTIVE_DURATION, DT::EXERCISE_DISTANCE, DT::EXERCISE_ALL_CALORIES,
                     DT::HEART_RATE_BPM, DT::EXERCISE_STEP_COUNT, DT::STEPS_PER_MINUTE, DT::SPEED,
                     DT::EXERCISE_ELEVATION_GAIN, DT::ABSOLUTE_ELEVATION, DT::EXERCISE_FLOORS,
                     DT::PACE, kAvgPace}));
    EXPECT_EQ(capabilities.entries[1].dataTypes,
              (Types{DT::EXERCISE_ACTIVE_DURATION, DT::HEART_RATE_BPM, DT::EXERCISE_ALL_CALORIES}));

    // One message per entry, so the count matches the six entries asserted above.
    EXPECT_EQ(CountOf(log, "Auto-start capabilities set for exercise type "), 6u);
    // The text includes the space after the last type and the newline, so nothing can follow the
    // three types. This proves that the log shows the list after trimming and not the full one.
    EXPECT_EQ(
            CountOf(log,
                    "Auto-start capabilities set for exercise type ROWING_MACHINE include these "
                    "data types: EXERCISE_ACTIVE_DURATION HEART_RATE_BPM EXERCISE_ALL_CALORIES \n"),
            1u);
    // The trailing space is needed: without it "BIKING" would also match the BIKING_STATIONARY
    // line and be counted twice. ROWING_MACHINE is left out because its whole line was checked
    // just before.
    for (const char* exercise :
         {"BIKING ", "BIKING_STATIONARY ", "ELLIPTICAL ", "RUNNING ", "WALKING "}) {
        EXPECT_EQ(CountOf(log, std::string("for exercise type ") + exercise +
                                       "include these data types: "),
                  1u)
                << exercise;
    }
}

// ---- Fixed lists --------------------------------------------------------------------------

TEST(CapabilitiesFixedListsTest, ListsAreTheSameOnEveryDevice) {
    // The list is narrower than the metrics mapping suggests: MULTI_SEGMENT has the auto-pause
    // type in its row but does not appear here.
    EXPECT_EQ(BuildAutoPauseAndResumeEnabledExerciseTypes(),
              (std::vector<ET>{ET::BIKING, ET::HIKING, ET::RUNNING, ET::RUNNING_TREADMILL,
                               ET::WALKING}));
    // Differs from the pause list in both directions: hiking is absent, while the stationary bike,
    // elliptical and rowing machine can stop automatically but not pause.
    EXPECT_EQ(
            BuildAutoStopEnabledExerciseTypes(),
            (std::vector<ET>{ET::BIKING, ET::BIKING_STATIONARY, ET::ELLIPTICAL, ET::ROWING_MACHINE,
                             ET::RUNNING, ET::RUNNING_TREADMILL, ET::WALKING}));
    const hal::AggregationCapabilities aggregation = BuildAggregationCapabilities();
    // Asserted first because both elements are read by index.
    ASSERT_EQ(aggregation.supportedAggregationTypes.size(), 2u);
    // Compared as integers so that the numeric values themselves are fixed, not just the
    // enumerator names.
    EXPECT_EQ(static_cast<int>(aggregation.supportedAggregationTypes[0]), 0);
    EXPECT_EQ(static_cast<int>(aggregation.supportedAggregationTypes[1]), 1);
}

// Checks the flag from both sides: on by itself it is sufficient, and with everything else on but
// this one off the list is empty.
TEST(CapabilitiesFixedListsTest, ConnectedDevicesFollowOffloadingOnly) {
    CapabilityFlags offloading = AllOff();
    offloading.offloading_enabled_ = true;
    // The result is a list with one element whose value is 0, which must not be confused with the
    // empty list returned when offloading is off.
    EXPECT_EQ(CreateConnectedDevicesCapabilities(offloading), std::vector<uint8_t>{0});
    // The wrapping function has to carry the same bytes in supportedCapabilities.
    EXPECT_EQ(BuildConnectedDevicesCapabilities(offloading).supportedCapabilities,
              std::vector<uint8_t>{0});
    EXPECT_EQ(
            CreateConnectedDevicesCapabilities(AllOnExcept(&CapabilityFlags::offloading_enabled_)),
            std::vector<uint8_t>{});
    EXPECT_EQ(CreateConnectedDevicesCapabilities(AllOff()), std::vector<uint8_t>{});
}

// The function takes no flags, so it cannot trim by feature; what goes in is expected to come out
// in the same order.
TEST(CapabilitiesFixedListsTest, SupportedMetricsAreThePerDeviceListUntrimmed) {
    // Withheld types in the list stay: the clients manager already built it for the device.
    const Types supported = {DT::PASSIVE_STEP_COUNT, DT::GROUND_CONTACT_TIME, kMoveScore,
                             DT::AUTO_START_DETECTION};
    EXPECT_EQ(BuildSupportedMetrics(supported), supported);
    // An empty list stays empty, so no default metrics are added.
    EXPECT_EQ(BuildSupportedMetrics({}), Types{});
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
