// Names of the interface's enumerators, used by the text forms.
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AvailabilityUpdate.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/Gender.h>

#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// Maps a value to the exact spelling of its enumerator. The switch has no default label, so a
// compiler with switch warnings enabled can point out a newly added enumerator that lacks a case.
// A value without a case leaves the switch and is printed as a number by the last line.
std::string toString(DataType value) {
    switch (value) {
        // Label and text are separate: the compiler does not check that they agree, so a renamed
        // enumerator needs its string changed by hand.
        case DataType::PASSIVE_STEP_COUNT:
            return "PASSIVE_STEP_COUNT";
        case DataType::PASSIVE_DISTANCE:
            return "PASSIVE_DISTANCE";
        case DataType::PASSIVE_ALL_CALORIES:
            return "PASSIVE_ALL_CALORIES";
        case DataType::PASSIVE_FLOORS:
            return "PASSIVE_FLOORS";
        case DataType::PASSIVE_ELEVATION_GAIN:
            return "PASSIVE_ELEVATION_GAIN";
        case DataType::PASSIVE_WHEELCHAIR_PUSHES:
            return "PASSIVE_WHEELCHAIR_PUSHES";
        // The prefix is part of the text because several quantities exist in both families.
        // Without it, PASSIVE_STEP_COUNT and EXERCISE_STEP_COUNT would both read "STEP_COUNT".
        case DataType::EXERCISE_STEP_COUNT:
            return "EXERCISE_STEP_COUNT";
        case DataType::EXERCISE_DISTANCE:
            return "EXERCISE_DISTANCE";
        case DataType::EXERCISE_ALL_CALORIES:
            return "EXERCISE_ALL_CALORIES";
        case DataType::EXERCISE_FLOORS:
            return "EXERCISE_FLOORS";
        case DataType::EXERCISE_ELEVATION_GAIN:
            return "EXERCISE_ELEVATION_GAIN";
        // Elevation loss has an exercise form only, unlike elevation gain, which also has a
        // passive one above.
        case DataType::EXERCISE_ELEVATION_LOSS:
            return "EXERCISE_ELEVATION_LOSS";
        case DataType::EXERCISE_WHEELCHAIR_PUSHES:
            return "EXERCISE_WHEELCHAIR_PUSHES";
        case DataType::EXERCISE_SWIM_LAP_COUNT:
            return "EXERCISE_SWIM_LAP_COUNT";
        case DataType::EXERCISE_SWIMMING_STROKE_COUNT:
            return "EXERCISE_SWIMMING_STROKE_COUNT";
        case DataType::EXERCISE_ACTIVE_DURATION:
            return "EXERCISE_ACTIVE_DURATION";
        case DataType::EXERCISE_RESTING_DURATION:
            return "EXERCISE_RESTING_DURATION";
        case DataType::EXERCISE_REP_COUNT:
            return "EXERCISE_REP_COUNT";
        // From here the names carry no PASSIVE_ or EXERCISE_ prefix, so a reader of the text
        // cannot rely on a prefix to find a type's family.
        case DataType::ABSOLUTE_ELEVATION:
            return "ABSOLUTE_ELEVATION";
        case DataType::LOCATION:
            return "LOCATION";
        case DataType::HEART_RATE_BPM:
            return "HEART_RATE_BPM";
        case DataType::SPEED:
            return "SPEED";
        case DataType::PACE:
            return "PACE";
        case DataType::STEPS_PER_MINUTE:
            return "STEPS_PER_MINUTE";
        // A statistics type is an enumerator of its own, not a flag on the plain type.
        // HEART_RATE_BPM and HEART_RATE_BPM_STATS therefore need separate cases, and the suffix is
        // all that tells their texts apart.
        case DataType::HEART_RATE_BPM_STATS:
            return "HEART_RATE_BPM_STATS";
        case DataType::SPEED_STATS:
            return "SPEED_STATS";
        case DataType::PACE_STATS:
            return "PACE_STATS";
        case DataType::STEPS_PER_MINUTE_STATS:
            return "STEPS_PER_MINUTE_STATS";
        case DataType::ABSOLUTE_ELEVATION_STATS:
            return "ABSOLUTE_ELEVATION_STATS";
        // These five types have matching _STATS cases right after them; a new one with statistics
        // needs both cases.
        case DataType::GROUND_CONTACT_TIME:
            return "GROUND_CONTACT_TIME";
        case DataType::GROUND_CONTACT_BALANCE:
            return "GROUND_CONTACT_BALANCE";
        case DataType::VERTICAL_OSCILLATION:
            return "VERTICAL_OSCILLATION";
        case DataType::VERTICAL_RATIO:
            return "VERTICAL_RATIO";
        case DataType::STRIDE_LENGTH:
            return "STRIDE_LENGTH";
        case DataType::GROUND_CONTACT_TIME_STATS:
            return "GROUND_CONTACT_TIME_STATS";
        case DataType::GROUND_CONTACT_BALANCE_STATS:
            return "GROUND_CONTACT_BALANCE_STATS";
        case DataType::VERTICAL_OSCILLATION_STATS:
            return "VERTICAL_OSCILLATION_STATS";
        case DataType::VERTICAL_RATIO_STATS:
            return "VERTICAL_RATIO_STATS";
        case DataType::STRIDE_LENGTH_STATS:
            return "STRIDE_LENGTH_STATS";
        // Detection types share this enumeration with the measured quantities, so they go through
        // the same function and the same numeric fallback.
        case DataType::FALL_DETECTION:
            return "FALL_DETECTION";
        case DataType::ABNORMAL_HR_DETECTION:
            return "ABNORMAL_HR_DETECTION";
        case DataType::SLEEP_DETECTION:
            return "SLEEP_DETECTION";
        case DataType::AUTO_PAUSE_DETECTION:
            return "AUTO_PAUSE_DETECTION";
        case DataType::AUTO_STOP_DETECTION:
            return "AUTO_STOP_DETECTION";
        case DataType::AUTO_START_DETECTION:
            return "AUTO_START_DETECTION";
        // The two golf names differ only in "UN", so a search of the text for "CLASSIFIED" finds
        // both. Compare the whole name.
        case DataType::GOLF_SHOT_DETECTION_TYPE_UNCLASSIFIED:
            return "GOLF_SHOT_DETECTION_TYPE_UNCLASSIFIED";
        case DataType::GOLF_SHOT_DETECTION_TYPE_CLASSIFIED:
            return "GOLF_SHOT_DETECTION_TYPE_CLASSIFIED";
        // Cases match by equality, not by range. Only the base value itself gets this name; a
        // value above it without a case of its own is printed as its number, not as base plus
        // offset.
        case DataType::DEVICE_PRIVATE_PASSIVE_BASE:
            return "DEVICE_PRIVATE_PASSIVE_BASE";
        case DataType::DEVICE_PRIVATE_EXERCISE_BASE:
            return "DEVICE_PRIVATE_EXERCISE_BASE";
        case DataType::DEVICE_PRIVATE_MEASURE_BASE:
            return "DEVICE_PRIVATE_MEASURE_BASE";
        case DataType::DEVICE_PRIVATE_HEALTH_EVENT_BASE:
            return "DEVICE_PRIVATE_HEALTH_EVENT_BASE";
    }
    // Reached when the value equals none of the enumerators above, which is possible because an
    // enum with a fixed underlying type can hold other integers. The cast is needed since a scoped
    // enum does not convert to a number by itself. The text is bare decimal: a value of 987654
    // without a case gives "987654", with no type name to show which enumeration it came from.
    return std::to_string(static_cast<int32_t>(value));
}

// Works like the DataType overload, chosen by the argument's type. A caller holding a plain
// integer has to cast it to ExerciseType first. The order of the cases has no effect on the
// result; it is only roughly alphabetical after the first few, with HORSE_RIDING ahead of
// GYMNASTICS, for example.
std::string toString(ExerciseType value) {
    switch (value) {
        // The absence of an exercise has a text too. The result is "NONE", never an empty string,
        // so testing for emptiness does not detect it.
        case ExerciseType::NONE:
            return "NONE";
        case ExerciseType::WALKING:
            return "WALKING";
        case ExerciseType::RUNNING:
            return "RUNNING";
        // RUNNING is a prefix of this name, as BIKING is of BIKING_STATIONARY. Code that matches
        // on the text must compare it whole, or the treadmill form is taken for the plain one.
        case ExerciseType::RUNNING_TREADMILL:
            return "RUNNING_TREADMILL";
        case ExerciseType::BIKING:
            return "BIKING";
        case ExerciseType::BIKING_STATIONARY:
            return "BIKING_STATIONARY";
        // Swimming has no plain enumerator here; the indoor and outdoor forms are the two names.
        case ExerciseType::INDOOR_SWIMMING:
            return "INDOOR_SWIMMING";
        case ExerciseType::OUTDOOR_SWIMMING:
            return "OUTDOOR_SWIMMING";
        case ExerciseType::WORKOUT:
            return "WORKOUT";
        case ExerciseType::ALPINE_SKIING:
            return "ALPINE_SKIING";
        case ExerciseType::BACKPACKING:
            return "BACKPACKING";
        case ExerciseType::BACK_EXTENSION:
            return "BACK_EXTENSION";
        case ExerciseType::BADMINTON:
            return "BADMINTON";
        case ExerciseType::BARBELL_SHOULDER_PRESS:
            return "BARBELL_SHOULDER_PRESS";
        case ExerciseType::BASEBALL:
            return "BASEBALL";
        case ExerciseType::BASKETBALL:
            return "BASKETBALL";
        case ExerciseType::BENCH_PRESS:
            return "BENCH_PRESS";
        case ExerciseType::BENCH_SIT_UP:
            return "BENCH_SIT_UP";
        case ExerciseType::BOOT_CAMP:
            return "BOOT_CAMP";
        case ExerciseType::BOXING:
            return "BOXING";
        case ExerciseType::BURPEE:
            return "BURPEE";
        case ExerciseType::CALISTHENICS:
            return "CALISTHENICS";
        case ExerciseType::CRICKET:
            return "CRICKET";
        case ExerciseType::CROSS_COUNTRY_SKIING:
            return "CROSS_COUNTRY_SKIING";
        case ExerciseType::CRUNCH:
            return "CRUNCH";
        case ExerciseType::DANCING:
            return "DANCING";
        case ExerciseType::DEADLIFT:
            return "DEADLIFT";
        // The arm is part of the exercise's identity. Curls have a right and a left form, while
        // triceps extensions also have a two-arm form. Swapping two of these strings would still
        // compile, so check label against text when editing.
        case ExerciseType::DUMBBELL_CURL_RIGHT_ARM:
            return "DUMBBELL_CURL_RIGHT_ARM";
        case ExerciseType::DUMBBELL_CURL_LEFT_ARM:
            return "DUMBBELL_CURL_LEFT_ARM";
        case ExerciseType::DUMBBELL_FRONT_RAISE:
            return "DUMBBELL_FRONT_RAISE";
        case ExerciseType::DUMBBELL_LATERAL_RAISE:
            return "DUMBBELL_LATERAL_RAISE";
        case ExerciseType::DUMBBELL_TRICEPS_EXTENSION_LEFT_ARM:
            return "DUMBBELL_TRICEPS_EXTENSION_LEFT_ARM";
        case ExerciseType::DUMBBELL_TRICEPS_EXTENSION_RIGHT_ARM:
            return "DUMBBELL_TRICEPS_EXTENSION_RIGHT_ARM";
        case ExerciseType::DUMBBELL_TRICEPS_EXTENSION_TWO_ARM:
            return "DUMBBELL_TRICEPS_EXTENSION_TWO_ARM";
        case ExerciseType::ELLIPTICAL:
            return "ELLIPTICAL";
        case ExerciseType::EXERCISE_CLASS:
            return "EXERCISE_CLASS";
        case ExerciseType::FENCING:
            return "FENCING";
        case ExerciseType::FRISBEE_DISC:
            return "FRISBEE_DISC";
        // Each football code has its own enumerator, and association football appears further down
        // as SOCCER. There is no plain FOOTBALL text.
        case ExerciseType::FOOTBALL_AMERICAN:
            return "FOOTBALL_AMERICAN";
        case ExerciseType::FOOTBALL_AUSTRALIAN:
            return "FOOTBALL_AUSTRALIAN";
        case ExerciseType::FORWARD_TWIST:
            return "FORWARD_TWIST";
        case ExerciseType::GOLF:
            return "GOLF";
        case ExerciseType::GUIDED_BREATHING:
            return "GUIDED_BREATHING";
        case ExerciseType::HORSE_RIDING:
            return "HORSE_RIDING";
        case ExerciseType::GYMNASTICS:
            return "GYMNASTICS";
        case ExerciseType::HANDBALL:
            return "HANDBALL";
        case ExerciseType::HIGH_INTENSITY_INTERVAL_TRAINING:
            return "HIGH_INTENSITY_INTERVAL_TRAINING";
        case ExerciseType::HIKING:
            return "HIKING";
        case ExerciseType::ICE_HOCKEY:
            return "ICE_HOCKEY";
        case ExerciseType::ICE_SKATING:
            return "ICE_SKATING";
        case ExerciseType::INLINE_SKATING:
            return "INLINE_SKATING";
        case ExerciseType::JUMP_ROPE:
            return "JUMP_ROPE";
        case ExerciseType::JUMPING_JACK:
            return "JUMPING_JACK";
        case ExerciseType::LAT_PULL_DOWN:
            return "LAT_PULL_DOWN";
        case ExerciseType::LUNGE:
            return "LUNGE";
        case ExerciseType::MARTIAL_ARTS:
            return "MARTIAL_ARTS";
        case ExerciseType::MEDITATION:
            return "MEDITATION";
        case ExerciseType::MOUNTAIN_BIKING:
            return "MOUNTAIN_BIKING";
        case ExerciseType::ORIENTEERING:
            return "ORIENTEERING";
        case ExerciseType::PADDLING:
            return "PADDLING";
        case ExerciseType::PARA_GLIDING:
            return "PARA_GLIDING";
        case ExerciseType::PILATES:
            return "PILATES";
        case ExerciseType::PLANK:
            return "PLANK";
        case ExerciseType::RACQUETBALL:
            return "RACQUETBALL";
        case ExerciseType::ROCK_CLIMBING:
            return "ROCK_CLIMBING";
        case ExerciseType::ROLLER_HOCKEY:
            return "ROLLER_HOCKEY";
        case ExerciseType::ROLLER_SKATING:
            return "ROLLER_SKATING";
        case ExerciseType::ROWING:
            return "ROWING";
        // Machine forms are separate values, here and for STAIR_CLIMBING_MACHINE. Each contains
        // the name of its plain form as a prefix.
        case ExerciseType::ROWING_MACHINE:
            return "ROWING_MACHINE";
        case ExerciseType::RUGBY:
            return "RUGBY";
        case ExerciseType::SAILING:
            return "SAILING";
        case ExerciseType::SCUBA_DIVING:
            return "SCUBA_DIVING";
        // A plain SKATING exists beside ICE_SKATING, INLINE_SKATING and ROLLER_SKATING. The
        // specific values are not folded into it, so a search for "SKATING" finds four names.
        case ExerciseType::SKATING:
            return "SKATING";
        case ExerciseType::SKIING:
            return "SKIING";
        case ExerciseType::SNOWBOARDING:
            return "SNOWBOARDING";
        case ExerciseType::SNOWSHOEING:
            return "SNOWSHOEING";
        case ExerciseType::SOCCER:
            return "SOCCER";
        case ExerciseType::SOFTBALL:
            return "SOFTBALL";
        case ExerciseType::SQUASH:
            return "SQUASH";
        case ExerciseType::SQUAT:
            return "SQUAT";
        case ExerciseType::STAIR_CLIMBING:
            return "STAIR_CLIMBING";
        case ExerciseType::STAIR_CLIMBING_MACHINE:
            return "STAIR_CLIMBING_MACHINE";
        case ExerciseType::STRENGTH_TRAINING:
            return "STRENGTH_TRAINING";
        case ExerciseType::STRETCHING:
            return "STRETCHING";
        case ExerciseType::SURFING:
            return "SURFING";
        case ExerciseType::TABLE_TENNIS:
            return "TABLE_TENNIS";
        case ExerciseType::TENNIS:
            return "TENNIS";
        case ExerciseType::UPPER_TWIST:
            return "UPPER_TWIST";
        case ExerciseType::VOLLEYBALL:
            return "VOLLEYBALL";
        case ExerciseType::WATER_POLO:
            return "WATER_POLO";
        case ExerciseType::WEIGHTLIFTING:
            return "WEIGHTLIFTING";
        case ExerciseType::YACHTING:
            return "YACHTING";
        case ExerciseType::YOGA:
            return "YOGA";
        case ExerciseType::WHEELCHAIR_INDOOR:
            return "WHEELCHAIR_INDOOR";
        case ExerciseType::WHEELCHAIR_OUTDOOR:
            return "WHEELCHAIR_OUTDOOR";
        // PREPARING and MULTI_SEGMENT get their names in the same way as the sports, so code that
        // lists exercises by this text has to allow for them.
        case ExerciseType::PREPARING:
            return "PREPARING";
        case ExerciseType::MULTI_SEGMENT:
            return "MULTI_SEGMENT";
    }
    // Same fallback as for DataType: an unlisted value becomes its decimal number, and a negative
    // one keeps its minus sign. No error is reported, so a caller can tell only from the digits
    // that the value was not recognised.
    return std::to_string(static_cast<int32_t>(value));
}

// SEGMENT is the one named value. The switch form is kept parallel to the other overloads, so a
// further enumerator needs just one more case.
std::string toString(AggregationType value) {
    switch (value) {
        case AggregationType::SEGMENT:
            return "SEGMENT";
    }
    // The cast picks the int overload of std::to_string; passing the scoped enum directly would
    // not compile.
    return std::to_string(static_cast<int>(value));
}

// Three values have names. None of them stands in for an unset or unrecognised value, so such a
// value is not turned into OTHER.
std::string toString(Gender value) {
    switch (value) {
        case Gender::MALE:
            return "MALE";
        case Gender::FEMALE:
            return "FEMALE";
        case Gender::OTHER:
            return "OTHER";
    }
    // Gives the number itself, which keeps an unexpected value visible in the text instead of
    // hiding it behind a valid name.
    return std::to_string(static_cast<int32_t>(value));
}

namespace internal {

// Covers the status enumeration nested in DataTypeAvailability. It sits in the `internal`
// namespace, apart from the overloads above, so a definition moved out of that namespace would be
// a different function.
std::string toString(DataTypeAvailability::DataTypeAvailabilityStatus value) {
    switch (value) {
        case DataTypeAvailability::DataTypeAvailabilityStatus::AVAILABLE:
            return "AVAILABLE";
        // "AVAILABLE" is contained in four of the five names here, including this one and
        // UNAVAILABLE. A substring test on the text would therefore report an unavailable type as
        // available.
        case DataTypeAvailability::DataTypeAvailabilityStatus::TEMPORARILY_UNAVAILABLE:
            return "TEMPORARILY_UNAVAILABLE";
        case DataTypeAvailability::DataTypeAvailabilityStatus::UNAVAILABLE:
            return "UNAVAILABLE";
        case DataTypeAvailability::DataTypeAvailabilityStatus::ACQUIRING:
            return "ACQUIRING";
        // Keeps the reason in the text: off-body is reported as its own state and not merged into
        // plain UNAVAILABLE.
        case DataTypeAvailability::DataTypeAvailabilityStatus::UNAVAILABLE_DEVICE_OFF_BODY:
            return "UNAVAILABLE_DEVICE_OFF_BODY";
    }
    return std::to_string(static_cast<int>(value));
}

// Covers the location counterpart of the status above. The two enumerations share the texts
// "UNAVAILABLE" and "ACQUIRING", so the string alone does not say which kind of availability it
// describes; the caller has to add that.
std::string toString(LocationAvailability::LocationAvailabilityStatus value) {
    switch (value) {
        // UNKNOWN is the name of one particular value, not a catch-all. A value that matches no
        // case is printed as a number and never as "UNKNOWN".
        case LocationAvailability::LocationAvailabilityStatus::UNKNOWN:
            return "UNKNOWN";
        case LocationAvailability::LocationAvailabilityStatus::UNAVAILABLE:
            return "UNAVAILABLE";
        case LocationAvailability::LocationAvailabilityStatus::NO_GNSS:
            return "NO_GNSS";
        case LocationAvailability::LocationAvailabilityStatus::ACQUIRING:
            return "ACQUIRING";
        // The one case for an acquired state; any other such value would need its own case to be
        // printed by name.
        case LocationAvailability::LocationAvailabilityStatus::ACQUIRED_UNTETHERED:
            return "ACQUIRED_UNTETHERED";
    }
    // As in the other overloads, an unlisted value yields its decimal digits, so the result is
    // never empty.
    return std::to_string(static_cast<int>(value));
}

}  // namespace internal

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
