/*
 * Holds the static tables of what the device can offer and turns them into the interface's
 * capability structures. GetUnsupportedDataTypes translates the feature flags into a list of
 * withheld data types; CreateMetricsMapping and BuildAutoStartCapabilities walk their own table
 * and copy its rows minus that list. The remaining builders return fixed lists, pass their input
 * through or depend on one flag. There is no mutable state and no required call order, so the same
 * flags and input give the same result.
 */
#include "Capabilities.h"

#include <log/log.h>

#include <algorithm>
#include <array>
#include <span>

#include "mapping/DataTypeNames.h"
#include "orx_hal_oem.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

using DT = hal::DataType;
using ET = hal::ExerciseType;

// The device-private data types carry the numbers of orx_hal.oem.OemMetricDataType.
constexpr DT Oem(::orx_hal::oem::OemMetricDataType type) { return static_cast<DT>(type); }

// These constants let the tables below mix device-private types with the interface's own. This one
// and the ten that follow, down to kSensorCompression, appear in row 0 of the metrics mapping, the
// passive one; the six after them appear in exercise rows.
constexpr DT kEbmPassive = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_EBM_PASSIVE);
constexpr DT kNighttimeSpo2 = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_NIGHTTIME_SPO2);
constexpr DT kTrovikSite = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_TROVIK_SITE);
constexpr DT kSkinTemp = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_SKIN_TEMP);
constexpr DT kMoveScore = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_MOVE_SCORE);
constexpr DT kMsa = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_MSA);
constexpr DT kUdpa = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_UDPA);
constexpr DT kCardioLoadPassive = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_CARDIO_LOAD_PASSIVE);
constexpr DT kBreathingQuality =
        Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_BREATHING_QUALITY_METRICS);
constexpr DT kPpgFoundation = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_PPG_FOUNDATION);
constexpr DT kSensorCompression = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_SENSOR_COMPRESSION);
constexpr DT kEbmActive = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_EBM_ACTIVE);
constexpr DT kAvgPace = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_AVG_PACE);
constexpr DT kOemLocation = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_LOCATION);
constexpr DT kHeartRateZones = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_HEART_RATE_ZONES);
constexpr DT kSwim = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_SWIM);
constexpr DT kCardioLoadActive = Oem(::orx_hal::oem::OEM_METRIC_DATA_TYPE_CARDIO_LOAD_ACTIVE);

// Oem is a plain cast, so nothing else here ties the proto numbers to the interface's private
// ranges. The two asserts check one number in each range, kEbmPassive at the passive base + 1 and
// kCardioLoadActive at the exercise base + 6; a shift of either number against its base stops the
// build.
static_assert(static_cast<int32_t>(kEbmPassive) ==
              static_cast<int32_t>(DT::DEVICE_PRIVATE_PASSIVE_BASE) + 1);
static_assert(static_cast<int32_t>(kCardioLoadActive) ==
              static_cast<int32_t>(DT::DEVICE_PRIVATE_EXERCISE_BASE) + 6);

// ---- Withheld data types: a feature that is off hides its data types. ----

struct WithheldRow {
    // Pointer to the flag that turns the feature on; the row's types are withheld while it is
    // false.
    bool CapabilityFlags::*flag;
    std::span<const DT> data_types;
};

// Each measurement comes with its _STATS form, and both have to be listed: the filter compares
// single types, so hiding GROUND_CONTACT_TIME alone would leave GROUND_CONTACT_TIME_STATS on
// offer.
constexpr DT kRunningDynamicsTypes[] = {DT::GROUND_CONTACT_TIME,  DT::GROUND_CONTACT_TIME_STATS,
                                        DT::STRIDE_LENGTH,        DT::STRIDE_LENGTH_STATS,
                                        DT::VERTICAL_OSCILLATION, DT::VERTICAL_OSCILLATION_STATS,
                                        DT::VERTICAL_RATIO,       DT::VERTICAL_RATIO_STATS};
constexpr DT kStressCueTypes[] = {kMsa};
// Covers the exercise and the passive variant, so one flag removes the feature from the exercise
// rows and from row 0 together.
constexpr DT kEbmTypes[] = {kEbmActive, kEbmPassive};
constexpr DT kCardioLoadTypes[] = {kCardioLoadActive, kCardioLoadPassive};
constexpr DT kSiteDataTypes[] = {kTrovikSite};
// Row 0 and the underwater row 16 lack this type; the other 24 rows of the metrics mapping lose
// one entry when the flag is off.
constexpr DT kHeartRateZonesTypes[] = {kHeartRateZones};
constexpr DT kMoveScoreTypes[] = {kMoveScore};
constexpr DT kSkinTempTypes[] = {kSkinTemp};
constexpr DT kSpo2Types[] = {kNighttimeSpo2};
// The stroke count is in none of the tables below, so withholding it shows just in the result of
// GetUnsupportedDataTypes. The lap count is also removed from the multi-segment and indoor
// swimming rows.
constexpr DT kSwimTypes[] = {DT::EXERCISE_SWIM_LAP_COUNT, DT::EXERCISE_SWIMMING_STROKE_COUNT};
constexpr DT kUdpaTypes[] = {kUdpa};
constexpr DT kPpgFoundationTypes[] = {kPpgFoundation};
constexpr DT kBreathingQualityTypes[] = {kBreathingQuality};
constexpr DT kSensorCompressionTypes[] = {kSensorCompression};

// Row order sets the order of GetUnsupportedDataTypes' result. The array size is written out: a
// surplus row fails to compile, but a size larger than the number of rows would leave a null
// member pointer that the loop then dereferences. A type listed in no row, such as kAvgPace, is
// offered whatever the flags are. offloading_enabled_ has no row because it hides no data type.
constexpr std::array<WithheldRow, 14> kWithheldDataTypesTable = {{
        {&CapabilityFlags::running_dynamics_enabled_, kRunningDynamicsTypes},
        {&CapabilityFlags::stress_cue_enabled_, kStressCueTypes},
        {&CapabilityFlags::ebm_enabled_, kEbmTypes},
        {&CapabilityFlags::cardio_load_enabled_, kCardioLoadTypes},
        {&CapabilityFlags::site_data_enabled_, kSiteDataTypes},
        {&CapabilityFlags::heart_rate_zones_enabled_, kHeartRateZonesTypes},
        {&CapabilityFlags::move_score_enabled_, kMoveScoreTypes},
        {&CapabilityFlags::skin_temp_enabled_, kSkinTempTypes},
        {&CapabilityFlags::spo2_enabled_, kSpo2Types},
        {&CapabilityFlags::swim_enabled_, kSwimTypes},
        {&CapabilityFlags::udpa_enabled_, kUdpaTypes},
        {&CapabilityFlags::ppg_foundation_enabled_, kPpgFoundationTypes},
        {&CapabilityFlags::breathing_quality_enabled_, kBreathingQualityTypes},
        {&CapabilityFlags::sensor_compression_enabled_, kSensorCompressionTypes},
}};

// ---- Auto-start: the exercise types that can start by themselves and what they offer. ----

struct AutoStartRow {
    ET exercise_type;
    std::span<const DT> data_types;
};

// Has 12 of the 19 types in kBikingTypes, without the _STATS forms, the two location types and the
// two detection types. The arrays are separate, so a type added to one does not reach the other.
constexpr DT kAutoStartBikingTypes[] = {DT::EXERCISE_ACTIVE_DURATION,
                                        DT::EXERCISE_DISTANCE,
                                        DT::EXERCISE_ALL_CALORIES,
                                        DT::HEART_RATE_BPM,
                                        DT::SPEED,
                                        DT::EXERCISE_ELEVATION_GAIN,
                                        DT::ABSOLUTE_ELEVATION,
                                        DT::PACE,
                                        kAvgPace,
                                        kCardioLoadActive,
                                        kHeartRateZones,
                                        kEbmActive};
// Shared by the three machine exercises in the table below. Compared with kStationaryMachineTypes,
// which they use in the metrics mapping, it lacks auto-stop detection and the heart rate
// statistics.
constexpr DT kAutoStartIndoorTypes[] = {DT::EXERCISE_ACTIVE_DURATION,
                                        DT::HEART_RATE_BPM,
                                        DT::EXERCISE_ALL_CALORIES,
                                        kCardioLoadActive,
                                        kHeartRateZones,
                                        kEbmActive};
// Holds the four plain running dynamics types without their _STATS forms. With just
// running_dynamics_enabled_ off, the 19 types shrink to 15, the same ones as in the walking list.
constexpr DT kAutoStartRunningTypes[] = {DT::EXERCISE_ACTIVE_DURATION,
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
// The running list minus stride length, ground contact time, vertical oscillation and vertical
// ratio, so the running dynamics flag has no effect on it.
constexpr DT kAutoStartWalkingTypes[] = {DT::EXERCISE_ACTIVE_DURATION,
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
                                         kAvgPace,
                                         kCardioLoadActive,
                                         kHeartRateZones,
                                         kEbmActive};

// Rows become the entries of BuildAutoStartCapabilities in this order. Each exercise type here is
// also in kAutoStopExerciseTypes; RUNNING_TREADMILL is there but has no row here. The size 6 has
// to follow the number of rows, since a slot without a row would become an entry with no data
// types.
constexpr std::array<AutoStartRow, 6> kAutoStartCapabilityTable = {{
        {ET::BIKING, kAutoStartBikingTypes},
        {ET::BIKING_STATIONARY, kAutoStartIndoorTypes},
        {ET::ELLIPTICAL, kAutoStartIndoorTypes},
        {ET::ROWING_MACHINE, kAutoStartIndoorTypes},
        {ET::RUNNING, kAutoStartRunningTypes},
        {ET::WALKING, kAutoStartWalkingTypes},
}};

// ---- Metrics mapping: the data types offered for each group of exercise types. ----

struct MetricsMappingRow {
    std::span<const ET> exercise_types;
    // Several rows may point at the same array, so an edit to it reaches each of them;
    // kWalkingTypes, for instance, serves rows 4, 5 and 6.
    std::span<const DT> data_types;
    // Left out of `data_types` for this row (a row that is "as another row without ...").
    std::span<const DT> without = {};
};

// Row 0: passive tracking, no exercise.
constexpr ET kNoneExercises[] = {ET::NONE};
// The first 8 types do not depend on the flags. The other 11 are private, and each is in one of
// the withheld lists, so with these features off the row shrinks from 19 types to 8.
constexpr DT kNoneTypes[] = {DT::ABNORMAL_HR_DETECTION,
                             DT::HEART_RATE_BPM,
                             DT::PASSIVE_ALL_CALORIES,
                             DT::PASSIVE_DISTANCE,
                             DT::PASSIVE_ELEVATION_GAIN,
                             DT::PASSIVE_FLOORS,
                             DT::PASSIVE_STEP_COUNT,
                             DT::SLEEP_DETECTION,
                             kEbmPassive,
                             kBreathingQuality,
                             kCardioLoadPassive,
                             kTrovikSite,
                             kMoveScore,
                             kMsa,
                             kNighttimeSpo2,
                             kPpgFoundation,
                             kSensorCompression,
                             kSkinTemp,
                             kUdpa};

// Row 1.
constexpr ET kPreparingExercises[] = {ET::PREPARING};
// Heart rate without duration, distance or calories. The three private types depend on flags, so
// at least the two heart rate types remain.
constexpr DT kPreparingTypes[] = {DT::HEART_RATE_BPM, DT::HEART_RATE_BPM_STATS, kEbmActive,
                                  kCardioLoadActive, kHeartRateZones};

// Row 2.
constexpr ET kMultiSegmentExercises[] = {ET::MULTI_SEGMENT};
// The longest list, with 32 types, and the base for row 3 as well: a type added here is offered
// for running too, unless kWithoutSwimLapCount is extended. With just running dynamics off, 24
// types remain.
constexpr DT kMultiSegmentTypes[] = {DT::ABSOLUTE_ELEVATION,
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

// Row 3: as row 2 without the swim lap count.
constexpr ET kRunningExercises[] = {ET::RUNNING};

// Row 4.
constexpr ET kWalkingExercises[] = {ET::WALKING};
// Has 23 types, the same ones as the running row once its eight running dynamics types are
// withheld. Rows 5 and 6 take this array with exclusions, giving 22 and 21.
constexpr DT kWalkingTypes[] = {DT::ABSOLUTE_ELEVATION,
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

// Row 5: as row 4 without auto-stop.
constexpr ET kHikingExercises[] = {ET::HIKING};

// Row 6: as row 5 without auto-pause.
constexpr ET kTrekkingExercises[] = {ET::SNOWSHOEING, ET::BACKPACKING, ET::ORIENTEERING};

// Row 7.
constexpr ET kDownhillExercises[] = {ET::ALPINE_SKIING, ET::PARA_GLIDING, ET::SKIING,
                                     ET::SNOWBOARDING};
// Offers absolute elevation but not elevation gain, and no step types or automatic detection.
constexpr DT kDownhillTypes[] = {DT::ABSOLUTE_ELEVATION,
                                 DT::EXERCISE_ACTIVE_DURATION,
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

// Row 8.
constexpr ET kBikingExercises[] = {ET::BIKING};
// Has no step, steps-per-minute or floor types. Row 9 uses this array too, and its 19 types become
// 17 there once both detection types are dropped.
constexpr DT kBikingTypes[] = {DT::ABSOLUTE_ELEVATION,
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

// Row 9: as row 8 without auto-pause and auto-stop.
constexpr ET kRollingExercises[] = {
        ET::CROSS_COUNTRY_SKIING, ET::HORSE_RIDING,    ET::SKATING,           ET::INLINE_SKATING,
        ET::ROLLER_SKATING,       ET::MOUNTAIN_BIKING, ET::WHEELCHAIR_OUTDOOR};

// Row 10, and row 19 (rowing) offers the same.
constexpr ET kWaterSurfaceExercises[] = {ET::SURFING, ET::PADDLING, ET::SAILING, ET::YACHTING};
// Equal to kDownhillTypes without the absolute elevation. Rows 10 and 19 both point here, so a
// change meant for the surface sports also changes rowing.
constexpr DT kWaterSurfaceTypes[] = {DT::EXERCISE_ACTIVE_DURATION,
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

// Row 11.
constexpr ET kFieldSportExercises[] = {ET::BASEBALL,
                                       ET::BASKETBALL,
                                       ET::BADMINTON,
                                       ET::CRICKET,
                                       ET::FOOTBALL_AMERICAN,
                                       ET::FOOTBALL_AUSTRALIAN,
                                       ET::FRISBEE_DISC,
                                       ET::RUGBY,
                                       ET::SOCCER,
                                       ET::SOFTBALL,
                                       ET::TENNIS,
                                       ET::VOLLEYBALL,
                                       ET::HANDBALL};
// Distance and location are offered, but neither pace nor speed. Row 12 takes the array too and
// drops the step count, leaving 10 of the 11 types.
constexpr DT kFieldSportTypes[] = {DT::EXERCISE_ACTIVE_DURATION,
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

// Row 12: as row 11 without the step count.
constexpr ET kIceExercises[] = {ET::ICE_HOCKEY, ET::ICE_SKATING, ET::WORKOUT};

// Row 13, and row 22 (elliptical, rowing machine) offers the same.
constexpr ET kBikingStationaryExercises[] = {ET::BIKING_STATIONARY};
// Auto-stop without auto-pause, in line with the fixed lists further down: the three exercises
// that use this array are in kAutoStopExerciseTypes and not in kAutoPauseAndResumeExerciseTypes.
constexpr DT kStationaryMachineTypes[] = {DT::AUTO_STOP_DETECTION,   DT::EXERCISE_ACTIVE_DURATION,
                                          DT::EXERCISE_ALL_CALORIES, DT::HEART_RATE_BPM,
                                          DT::HEART_RATE_BPM_STATS,  kEbmActive,
                                          kCardioLoadActive,         kHeartRateZones};

// Row 14, and row 25 (indoor wheelchair) offers the same.
constexpr ET kGymExercises[] = {ET::BACK_EXTENSION,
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
                                ET::YOGA};
// The stationary machine list without auto-stop detection. It also serves row 25, so a type added
// here for a gym exercise is offered for the indoor wheelchair as well.
constexpr DT kGymTypes[] = {DT::EXERCISE_ACTIVE_DURATION,
                            DT::EXERCISE_ALL_CALORIES,
                            DT::HEART_RATE_BPM,
                            DT::HEART_RATE_BPM_STATS,
                            kEbmActive,
                            kCardioLoadActive,
                            kHeartRateZones};

// Row 15.
constexpr ET kIntervalExercises[] = {ET::HIGH_INTENSITY_INTERVAL_TRAINING, ET::BOXING};
// The gym list plus the step count. A row can subtract types through `without` but cannot add
// them, so a longer list needs an array of its own.
constexpr DT kIntervalTypes[] = {DT::EXERCISE_ACTIVE_DURATION,
                                 DT::EXERCISE_ALL_CALORIES,
                                 DT::EXERCISE_STEP_COUNT,
                                 DT::HEART_RATE_BPM,
                                 DT::HEART_RATE_BPM_STATS,
                                 kEbmActive,
                                 kCardioLoadActive,
                                 kHeartRateZones};

// Row 16: under water only the duration is measured.
constexpr ET kUnderwaterExercises[] = {ET::WATER_POLO, ET::SCUBA_DIVING};
// This type is in no withheld list, so the row is the same for every combination of flags.
constexpr DT kUnderwaterTypes[] = {DT::EXERCISE_ACTIVE_DURATION};

// Row 17.
constexpr ET kStairExercises[] = {ET::STAIR_CLIMBING, ET::STAIR_CLIMBING_MACHINE};
// The interval list plus the steps-per-minute pair.
constexpr DT kStairTypes[] = {DT::EXERCISE_ACTIVE_DURATION,
                              DT::EXERCISE_ALL_CALORIES,
                              DT::EXERCISE_STEP_COUNT,
                              DT::HEART_RATE_BPM,
                              DT::HEART_RATE_BPM_STATS,
                              DT::STEPS_PER_MINUTE,
                              DT::STEPS_PER_MINUTE_STATS,
                              kEbmActive,
                              kCardioLoadActive,
                              kHeartRateZones};

// Row 18.
constexpr ET kTreadmillExercises[] = {ET::RUNNING_TREADMILL};
// The walking list minus absolute elevation, elevation gain, floors and the two location types, so
// 23 types become 18. Both detection types are here, and RUNNING_TREADMILL is accordingly in both
// fixed lists.
constexpr DT kTreadmillTypes[] = {DT::AUTO_PAUSE_DETECTION,
                                  DT::AUTO_STOP_DETECTION,
                                  DT::EXERCISE_ACTIVE_DURATION,
                                  DT::EXERCISE_ALL_CALORIES,
                                  DT::EXERCISE_DISTANCE,
                                  DT::EXERCISE_STEP_COUNT,
                                  DT::HEART_RATE_BPM,
                                  DT::HEART_RATE_BPM_STATS,
                                  DT::PACE,
                                  DT::PACE_STATS,
                                  DT::SPEED,
                                  DT::SPEED_STATS,
                                  DT::STEPS_PER_MINUTE,
                                  DT::STEPS_PER_MINUTE_STATS,
                                  kAvgPace,
                                  kEbmActive,
                                  kCardioLoadActive,
                                  kHeartRateZones};

// Row 19.
constexpr ET kRowingExercises[] = {ET::ROWING};

// Row 20.
constexpr ET kRockClimbingExercises[] = {ET::ROCK_CLIMBING};
// The gym list with absolute elevation and elevation gain added; distance and location are left
// out.
constexpr DT kRockClimbingTypes[] = {DT::ABSOLUTE_ELEVATION,
                                     DT::EXERCISE_ACTIVE_DURATION,
                                     DT::EXERCISE_ALL_CALORIES,
                                     DT::EXERCISE_ELEVATION_GAIN,
                                     DT::HEART_RATE_BPM,
                                     DT::HEART_RATE_BPM_STATS,
                                     kEbmActive,
                                     kCardioLoadActive,
                                     kHeartRateZones};

// Row 21.
constexpr ET kGolfExercises[] = {ET::GOLF};
// The walking list without floors, auto-pause and auto-stop, which makes 20 types. Row 6 differs
// from it just by keeping the floors.
constexpr DT kGolfTypes[] = {DT::ABSOLUTE_ELEVATION,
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
                             kOemLocation};

// Row 22.
constexpr ET kGymMachineExercises[] = {ET::ELLIPTICAL, ET::ROWING_MACHINE};

// Row 23.
constexpr ET kIndoorSwimmingExercises[] = {ET::INDOOR_SWIMMING};
// Turning the swim flag off removes the lap count, one of these 9 types; the distance stays.
constexpr DT kIndoorSwimmingTypes[] = {DT::EXERCISE_ACTIVE_DURATION,
                                       DT::EXERCISE_ALL_CALORIES,
                                       DT::EXERCISE_DISTANCE,
                                       DT::EXERCISE_SWIM_LAP_COUNT,
                                       DT::HEART_RATE_BPM,
                                       DT::HEART_RATE_BPM_STATS,
                                       kHeartRateZones,
                                       kEbmActive,
                                       kCardioLoadActive};

// Row 24.
constexpr ET kOutdoorSwimmingExercises[] = {ET::OUTDOOR_SWIMMING};
// The gym list plus kSwim, which occurs in no other row. Distance and lap count are not among the
// types.
constexpr DT kOutdoorSwimmingTypes[] = {DT::EXERCISE_ACTIVE_DURATION,
                                        DT::EXERCISE_ALL_CALORIES,
                                        DT::HEART_RATE_BPM,
                                        DT::HEART_RATE_BPM_STATS,
                                        kHeartRateZones,
                                        kEbmActive,
                                        kCardioLoadActive,
                                        kSwim};

// Row 25.
constexpr ET kWheelchairIndoorExercises[] = {ET::WHEELCHAIR_INDOOR};

// What the "as row N without ..." rows leave out.
constexpr DT kWithoutSwimLapCount[] = {DT::EXERCISE_SWIM_LAP_COUNT};
// Leaves auto-pause in place, in line with HIKING being in kAutoPauseAndResumeExerciseTypes but
// not in kAutoStopExerciseTypes.
constexpr DT kWithoutAutoStop[] = {DT::AUTO_STOP_DETECTION};
constexpr DT kWithoutAutoPauseAndAutoStop[] = {DT::AUTO_PAUSE_DETECTION, DT::AUTO_STOP_DETECTION};
// Applied to kFieldSportTypes for row 12. An exclusion that names a type absent from the base
// array has no effect and raises no error, so check the resulting row after changing either side.
constexpr DT kWithoutStepCount[] = {DT::EXERCISE_STEP_COUNT};

// The position of a row is the number used in the comments above and the position of its entry in
// the result of CreateMetricsMapping, so a row inserted in the middle shifts both. The size 26
// must match the rows: a surplus slot would become an entry with no exercise types and no data
// types. Rows with two members get an empty `without`.
constexpr std::array<MetricsMappingRow, 26> kMetricsMappingTable = {{
        {kNoneExercises, kNoneTypes},
        {kPreparingExercises, kPreparingTypes},
        {kMultiSegmentExercises, kMultiSegmentTypes},
        {kRunningExercises, kMultiSegmentTypes, kWithoutSwimLapCount},
        {kWalkingExercises, kWalkingTypes},
        {kHikingExercises, kWalkingTypes, kWithoutAutoStop},
        {kTrekkingExercises, kWalkingTypes, kWithoutAutoPauseAndAutoStop},
        {kDownhillExercises, kDownhillTypes},
        {kBikingExercises, kBikingTypes},
        {kRollingExercises, kBikingTypes, kWithoutAutoPauseAndAutoStop},
        {kWaterSurfaceExercises, kWaterSurfaceTypes},
        {kFieldSportExercises, kFieldSportTypes},
        {kIceExercises, kFieldSportTypes, kWithoutStepCount},
        {kBikingStationaryExercises, kStationaryMachineTypes},
        {kGymExercises, kGymTypes},
        {kIntervalExercises, kIntervalTypes},
        {kUnderwaterExercises, kUnderwaterTypes},
        {kStairExercises, kStairTypes},
        {kTreadmillExercises, kTreadmillTypes},
        {kRowingExercises, kWaterSurfaceTypes},
        {kRockClimbingExercises, kRockClimbingTypes},
        {kGolfExercises, kGolfTypes},
        {kGymMachineExercises, kStationaryMachineTypes},
        {kIndoorSwimmingExercises, kIndoorSwimmingTypes},
        {kOutdoorSwimmingExercises, kOutdoorSwimmingTypes},
        {kWheelchairIndoorExercises, kGymTypes},
}};

// ---- Fixed lists. ----

constexpr ET kAutoPauseAndResumeExerciseTypes[] = {ET::BIKING, ET::HIKING, ET::RUNNING,
                                                   ET::RUNNING_TREADMILL, ET::WALKING};
// Apart from MULTI_SEGMENT, whose row offers both detection types, these are the exercises whose
// metrics row keeps AUTO_STOP_DETECTION; the list above stands in the same relation to
// AUTO_PAUSE_DETECTION. Lists and rows are maintained separately, so a change to one side needs
// the other checked.
constexpr ET kAutoStopExerciseTypes[] = {
        ET::BIKING,  ET::BIKING_STATIONARY, ET::ELLIPTICAL, ET::ROWING_MACHINE,
        ET::RUNNING, ET::RUNNING_TREADMILL, ET::WALKING};

// The connected-device capability the daemon reports when offloading is possible.
constexpr uint8_t kOffloadingCapability = 0;
// The aggregation type after SEGMENT; the interface gives it a number but no name.
constexpr hal::AggregationType kSecondAggregationType = static_cast<hal::AggregationType>(1);

// `types` without any of `withheld`, order kept.
std::vector<DT> WithoutWithheld(std::span<const DT> types, const std::vector<DT>& withheld) {
    std::vector<DT> kept;
    kept.reserve(types.size());
    for (DT type : types) {
        // A linear search per type is cheap at these sizes: the longest row has 32 types, and the
        // flags withhold at most 24.
        if (std::find(withheld.begin(), withheld.end(), type) == withheld.end()) {
            kept.push_back(type);
        }
    }
    return kept;
}

}  // namespace

// Collects the types of the features that are off, in table order. With all the table's flags on,
// the result is empty; with all of them off it has 24 types, 8 of them from running dynamics. The
// withheld lists do not overlap, so no type appears twice.
std::vector<hal::DataType> GetUnsupportedDataTypes(const CapabilityFlags& flags) {
    std::vector<DT> withheld;
    for (const WithheldRow& row : kWithheldDataTypesTable) {
        // Member access binds tighter than .*, so this reads as flags.*(row.flag): the row names
        // the member and `flags` supplies the object.
        if (!(flags.*row.flag))
            withheld.insert(withheld.end(), row.data_types.begin(), row.data_types.end());
    }
    return withheld;
}

// Yields one entry per table row, 26 whatever the flags are. The flags cannot empty a row: each
// contains the heart rate or the active duration, and neither is in a withheld list.
std::vector<hal::MetricsMapping> CreateMetricsMapping(const CapabilityFlags& flags) {
    const std::vector<DT> withheld = GetUnsupportedDataTypes(flags);
    std::vector<hal::MetricsMapping> mapping;
    mapping.reserve(kMetricsMappingTable.size());
    for (const MetricsMappingRow& row : kMetricsMappingTable) {
        hal::MetricsMapping entry;
        entry.exerciseTypes.assign(row.exercise_types.begin(), row.exercise_types.end());
        // Joins the row's own exclusions and those of the flags, so a single filter pass does
        // both. For running with just running dynamics off, that is 1 + 8 = 9 types left out, and
        // 32 - 9 = 23 remain.
        std::vector<DT> left_out(row.without.begin(), row.without.end());
        left_out.insert(left_out.end(), withheld.begin(), withheld.end());
        entry.dataTypes = WithoutWithheld(row.data_types, left_out);
        mapping.push_back(std::move(entry));
    }
    return mapping;
}

std::vector<uint8_t> CreateConnectedDevicesCapabilities(const CapabilityFlags& flags) {
    // The braces build a vector with one element of value 0, not an empty vector: list
    // initialisation prefers the initializer_list constructor over the size constructor. With the
    // flag off the list is empty.
    if (flags.offloading_enabled_) return {kOffloadingCapability};
    return {};
}

// Hands back a copy of the caller's list, order and duplicates included. No flags reach this
// function, so types that are to be withheld have to be gone from the list before the call.
std::vector<hal::DataType> BuildSupportedMetrics(
        const std::vector<hal::DataType>& supported_data_types) {
    return supported_data_types;
}

// The supported types decide whether auto-start is offered at all, and the flags decide which data
// types the entries list. Beyond the test for AUTO_START_DETECTION, `supported_data_types` does
// not narrow the entries.
hal::AutoStartCapabilities BuildAutoStartCapabilities(
        const std::vector<hal::DataType>& supported_data_types, const CapabilityFlags& flags) {
    hal::AutoStartCapabilities capabilities;
    if (std::find(supported_data_types.begin(), supported_data_types.end(),
                  DT::AUTO_START_DETECTION) == supported_data_types.end()) {
        // The entry list is still empty here, so no exercise is announced as able to start by
        // itself.
        return capabilities;
    }
    const std::vector<DT> withheld = GetUnsupportedDataTypes(flags);
    capabilities.entries.reserve(kAutoStartCapabilityTable.size());
    for (const AutoStartRow& row : kAutoStartCapabilityTable) {
        hal::AutoStartCapabilities::Entry entry;
        entry.exerciseType = row.exercise_type;
        // With just the heart rate zones off, for example, the biking entry keeps 11 of its 12
        // types, in table order.
        entry.dataTypes = WithoutWithheld(row.data_types, withheld);
        // Logged after the filtering, so the line shows what is offered, and before the move
        // below, which takes the contents of `entry` away.
        ALOGI("Auto-start capabilities set for exercise type %s include these data types: %s",
              hal::toString(entry.exerciseType).c_str(),
              BuildDataTypeString(entry.dataTypes).c_str());
        capabilities.entries.push_back(std::move(entry));
    }
    return capabilities;
}

// Takes no flags: the same 5 exercise types are copied into a fresh vector on each call.
std::vector<hal::ExerciseType> BuildAutoPauseAndResumeEnabledExerciseTypes() {
    return {std::begin(kAutoPauseAndResumeExerciseTypes),
            std::end(kAutoPauseAndResumeExerciseTypes)};
}

// Returns 7 exercise types, the six of the auto-start table and RUNNING_TREADMILL, whatever the
// flags are.
std::vector<hal::ExerciseType> BuildAutoStopEnabledExerciseTypes() {
    return {std::begin(kAutoStopExerciseTypes), std::end(kAutoStopExerciseTypes)};
}

hal::AggregationCapabilities BuildAggregationCapabilities() {
    hal::AggregationCapabilities capabilities;
    capabilities.supportedAggregationTypes = {hal::AggregationType::SEGMENT,
                                              kSecondAggregationType};
    return capabilities;
}

// Wraps the list from CreateConnectedDevicesCapabilities in the interface's structure, so the
// offloading flag is tested in a single place.
hal::ConnectedDevicesCapabilities BuildConnectedDevicesCapabilities(const CapabilityFlags& flags) {
    hal::ConnectedDevicesCapabilities capabilities;
    capabilities.supportedCapabilities = CreateConnectedDevicesCapabilities(flags);
    return capabilities;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
