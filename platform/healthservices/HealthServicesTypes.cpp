// Text forms of the interface's parcelables and unions, for logs.
#include <aidl/vendor/tolvar_vesperine/healthservices/AchievedGoal.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationCapabilities.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationConfig.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationConfigWithStartInfo.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationInfo.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationTransitionConfig.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AutoExerciseEvent.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AutoStartCapabilities.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AutoStartConfig.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AutoStartEvent.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AvailabilityUpdate.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ConnectedDevicesCapabilities.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataTypeGoal.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataTypeOffset.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataUpdate.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseEvent.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/GolfShotDetectionParams.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/HealthEvent.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/HrAlertParams.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/LocationData.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricData.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricOffset.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricValue.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricsMapping.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/StatsData.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/StatsOffset.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/StatsValue.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/TextForm.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/TrackingConfig.h>

#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// Builds the text by chaining on a temporary: FieldsText takes the type label, each Add takes a
// label and the member's current value, and Close ends the chain and gives the string to return.
// The other structs here follow the same pattern. Labels are typed by hand, so renaming a member
// breaks the second argument at compile time but leaves the old label in place, and a new member
// stays out of the logs until an Add is written for it.
std::string TrackingConfig::toString() const {
    return text_form::FieldsText("TrackingConfig")
            .Add("exerciseType", exerciseType)
            .Add("enableGpsControl", enableGpsControl)
            .Add("maxReportLatencyMs", maxReportLatencyMs)
            .Add("configFlag", configFlag)
            .Close();
}

// There is no switch over the tag here: UnionText gets the whole of value_ together with the
// candidate names, and the choice between them is made there.
std::string MetricValue::toString() const {
    // The array carries no tags, so a name can be tied to an alternative of value_ only by
    // position, counting from 0: intValue is 0, floatValue 1, byteValue 2. Swapping two names
    // still compiles but puts the wrong label on a value.
    static constexpr const char* kNames[] = {"intValue", "floatValue", "byteValue"};
    return text_form::UnionText("MetricValue", kNames, value_);
}

// Has the same three field labels as FloatStatsValue, so the type label at the front is what tells
// the two apart in a log line.
std::string internal::IntStatsValue::toString() const {
    return text_form::FieldsText("IntStatsValue")
            .Add("minimumValue", minimumValue)
            .Add("maximumValue", maximumValue)
            .Add("averageValue", averageValue)
            .Close();
}

std::string internal::FloatStatsValue::toString() const {
    return text_form::FieldsText("FloatStatsValue")
            .Add("minimumValue", minimumValue)
            .Add("maximumValue", maximumValue)
            .Add("averageValue", averageValue)
            .Close();
}

// The active alternative is one of the two stats structs, which have their own toString, so
// minimum, maximum and average are not listed here.
std::string StatsValue::toString() const {
    // Must stay in the order of the alternatives of value_, integer form first.
    static constexpr const char* kNames[] = {"intStatsValue", "floatStatsValue"};
    return text_form::UnionText("StatsValue", kNames, value_);
}

// offsetValue goes in beside its dataType, since the number alone does not say which metric it
// shifts.
std::string MetricOffset::toString() const {
    return text_form::FieldsText("MetricOffset")
            .Add("dataType", dataType)
            .Add("offsetValue", offsetValue)
            .Close();
}

// The values are passed as they are, with no unit conversion, so the unit shows only in the label:
// a stored 1500 is logged as 1500 under activeTrackingDurationMs. Keep the Ms suffix if the label
// is edited.
std::string StatsOffset::toString() const {
    return text_form::FieldsText("StatsOffset")
            .Add("dataType", dataType)
            .Add("numSampleDataPoints", numSampleDataPoints)
            .Add("activeTrackingDurationMs", activeTrackingDurationMs)
            .Add("offsetValues", offsetValues)
            .Close();
}

// Both alternatives carry a dataType of their own, so the union adds only the name of the active
// one.
std::string DataTypeOffset::toString() const {
    static constexpr const char* kNames[] = {"metricOffset", "statsOffset"};
    return text_form::UnionText("DataTypeOffset", kNames, value_);
}

std::string AggregationInfo::toString() const {
    return text_form::FieldsText("AggregationInfo")
            .Add("aggregationType", aggregationType)
            .Add("id", id)
            .Close();
}

// The label is the bare nested name, without DataTypeGoal in front, so search logs for
// GoalThreshold alone.
std::string DataTypeGoal::GoalThreshold::toString() const {
    // The order differs from MetricValue: floatValue comes first here and intValue second. Copying
    // the array from one union to the other would swap the integer and float labels.
    static constexpr const char* kNames[] = {"floatValue", "intValue", "byteValue"};
    return text_form::UnionText("GoalThreshold", kNames, value_);
}

// threshold and aggregationInfo are passed whole, so a change to the fields of GoalThreshold or
// AggregationInfo belongs in their own toString and not here.
std::string DataTypeGoal::toString() const {
    return text_form::FieldsText("DataTypeGoal")
            .Add("dataType", dataType)
            .Add("threshold", threshold)
            .Add("goalKind", goalKind)
            .Add("id", id)
            .Add("goalField3", goalField3)
            .Add("goalField4", goalField4)
            .Add("aggregationInfo", aggregationInfo)
            .Close();
}

// Prints goalId as well as the nested goal, which has an id of its own. The two are not compared
// here, so a log line can show them differing. A default object gives 0 for both timestampNanos
// and goalId.
std::string AchievedGoal::toString() const {
    return text_form::FieldsText("AchievedGoal")
            .Add("goal", goal)
            .Add("timestampNanos", timestampNanos)
            .Add("goalId", goalId)
            .Close();
}

// The two vectors are passed whole and are not paired up by index here; each offset names its own
// dataType, which is how a reader matches it. optionalSegmentExerciseType is a plain enum despite
// its name, so it is added even when nothing was set, with its default ExerciseType::NONE.
std::string AggregationConfig::toString() const {
    return text_form::FieldsText("AggregationConfig")
            .Add("dataTypes", dataTypes)
            .Add("offsets", offsets)
            .Add("aggregationType", aggregationType)
            .Add("optionalSegmentExerciseType", optionalSegmentExerciseType)
            .Close();
}

// The id and start time wrap a complete AggregationConfig, whose own fields are printed by that
// type.
std::string AggregationConfigWithStartInfo::toString() const {
    return text_form::FieldsText("AggregationConfigWithStartInfo")
            .Add("id", id)
            .Add("elapsedTimeSinceBootNanos", elapsedTimeSinceBootNanos)
            .Add("aggregationConfig", aggregationConfig)
            .Close();
}

// Holds the goal and the config that follows it, both as nested values, so this is among the
// longer texts.
std::string AggregationTransitionConfig::toString() const {
    return text_form::FieldsText("AggregationTransitionConfig")
            .Add("goal", goal)
            .Add("nextAggregationConfig", nextAggregationConfig)
            .Close();
}

std::string AggregationCapabilities::toString() const {
    return text_form::FieldsText("AggregationCapabilities")
            .Add("supportedAggregationTypes", supportedAggregationTypes)
            .Close();
}

std::string ConnectedDevicesCapabilities::toString() const {
    return text_form::FieldsText("ConnectedDevicesCapabilities")
            .Add("supportedCapabilities", supportedCapabilities)
            .Close();
}

// The two lists are added one after the other, and nothing in the text links an entry of one to an
// entry of the other.
std::string MetricsMapping::toString() const {
    return text_form::FieldsText("MetricsMapping")
            .Add("exerciseTypes", exerciseTypes)
            .Add("dataTypes", dataTypes)
            .Close();
}

std::string AutoStartConfig::toString() const {
    return text_form::FieldsText("AutoStartConfig")
            .Add("exerciseType", exerciseType)
            .Add("latencyMs", latencyMs)
            .Close();
}

// No field is added, so the text is the same for every object and shows only that such an event
// was there.
std::string AutoStartEvent::toString() const {
    return text_form::FieldsText("AutoStartEvent").Close();
}

// Labelled just Entry in the logs; the surrounding AutoStartCapabilities text gives it its
// context.
std::string AutoStartCapabilities::Entry::toString() const {
    return text_form::FieldsText("Entry")
            .Add("exerciseType", exerciseType)
            .Add("dataTypes", dataTypes)
            .Close();
}

std::string AutoStartCapabilities::toString() const {
    return text_form::FieldsText("AutoStartCapabilities").Add("entries", entries).Close();
}

// The units of the two numbers, seconds and bpm, appear only in the labels.
std::string HrAlertParams::toString() const {
    return text_form::FieldsText("HrAlertParams")
            .Add("alertType", alertType)
            .Add("durationSeconds", durationSeconds)
            .Add("thresholdBpm", thresholdBpm)
            .Close();
}

std::string GolfShotDetectionParams::toString() const {
    return text_form::FieldsText("GolfShotDetectionParams").Close();
}

// Uses elapsedTimeSinceBootNanos where the data structs use timestampNanos. Keep the two labels
// distinct, so that log readers do not compare the numbers directly.
std::string internal::DataTypeAvailability::toString() const {
    return text_form::FieldsText("DataTypeAvailability")
            .Add("dataType", dataType)
            .Add("dataTypeAvailabilityStatus", dataTypeAvailabilityStatus)
            .Add("elapsedTimeSinceBootNanos", elapsedTimeSinceBootNanos)
            .Close();
}

// Unlike DataTypeAvailability it has no dataType field, so the type label alone says that the
// status is about location.
std::string internal::LocationAvailability::toString() const {
    return text_form::FieldsText("LocationAvailability")
            .Add("locationAvailabilityStatus", locationAvailabilityStatus)
            .Add("elapsedTimeSinceBootNanos", elapsedTimeSinceBootNanos)
            .Close();
}

// Both alternatives hold a status and a time, so the name taken from kNames matters for reading
// the line.
std::string AvailabilityUpdate::toString() const {
    static constexpr const char* kNames[] = {"dataTypeAvailability", "locationAvailability"};
    return text_form::UnionText("AvailabilityUpdate", kNames, value_);
}

// value is a MetricValue union, so the text also shows which representation, integer, float or
// byte, the reading came in.
std::string MetricData::toString() const {
    return text_form::FieldsText("MetricData")
            .Add("dataType", dataType)
            .Add("timestampNanos", timestampNanos)
            .Add("value", value)
            .Add("accuracy", accuracy)
            .Add("aggregationInfo", aggregationInfo)
            .Close();
}

// latitude and longitude are passed on without rounding or masking in this method, so the text
// contains the position as stored.
std::string LocationData::toString() const {
    return text_form::FieldsText("LocationData")
            .Add("latitude", latitude)
            .Add("longitude", longitude)
            .Add("timestampNanos", timestampNanos)
            .Add("gnssField5", gnssField5)
            .Add("gnssField8", gnssField8)
            .Close();
}

// Close to MetricData, but value is a set of statistics and there is no accuracy field.
std::string StatsData::toString() const {
    return text_form::FieldsText("StatsData")
            .Add("dataType", dataType)
            .Add("timestampNanos", timestampNanos)
            .Add("value", value)
            .Add("aggregationInfo", aggregationInfo)
            .Close();
}

std::string HealthEvent::toString() const {
    return text_form::FieldsText("HealthEvent")
            .Add("timestampNanos", timestampNanos)
            .Add("type", type)
            .Add("heartRateSamples", heartRateSamples)
            .Close();
}

std::string internal::AutoPauseEvent::toString() const {
    return text_form::FieldsText("AutoPauseEvent")
            .Add("timestampNanos", timestampNanos)
            .Add("stateFlag", stateFlag)
            .Close();
}

std::string internal::AutoStopEvent::toString() const {
    return text_form::FieldsText("AutoStopEvent").Add("timestampNanos", timestampNanos).Close();
}

// Not the same type as AutoStartEvent, which prints no fields; search logs for the full label.
std::string internal::AutoStartDetectedEvent::toString() const {
    return text_form::FieldsText("AutoStartDetectedEvent")
            .Add("timestampNanos", timestampNanos)
            .Add("exerciseType", exerciseType)
            .Add("detectionState", detectionState)
            .Close();
}

std::string AutoExerciseEvent::toString() const {
    // These are the union's own names, not the struct labels: a pause is listed as autoPause here,
    // while the struct calls itself AutoPauseEvent.
    static constexpr const char* kNames[] = {"autoPause", "autoStop", "autoStart"};
    return text_form::UnionText("AutoExerciseEvent", kNames, value_);
}

std::string ExerciseEvent::toString() const {
    return text_form::FieldsText("ExerciseEvent").Close();
}

// The outermost union: the structs and unions above supply the text of whichever alternative is
// active.
std::string DataUpdate::toString() const {
    // Read the names row by row, counting from 0: statsData is 2 and healthEvent, at the start of
    // the second row, is 3. Inserting a name in the middle shifts the later ones, so it must go in
    // together with the matching alternative of value_.
    static constexpr const char* kNames[] = {"metricData",  "locationData",      "statsData",
                                             "healthEvent", "autoExerciseEvent", "exerciseEvent"};
    return text_form::UnionText("DataUpdate", kNames, value_);
}

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
