// Translation of what the clients report (batches of SensorEvent, achieved goals, availability
// records) into the parcelables the platform receives, and the reverse data type lookup.
//
// Pure functions: no state, no lock, no log; safe from any thread. A batch is mapped as a whole:
// if one event cannot be mapped the result is the empty list, and the caller delivers nothing.
// An event's payload alternative is always tested before it is read; an event whose payload does
// not match its data type is never read, only refused.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/AchievedGoal.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AvailabilityUpdate.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataUpdate.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricData.h>

#include <optional>
#include <vector>

#include "mapping/Availability.h"
#include "mapping/SensorDataType.h"
#include "mapping/SensorEvent.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

// The platform data type of an internal one; nothing for kUnsupported, kActivityRecognition and
// values outside the enumeration.
std::optional<hal::DataType> MapSensorDataTypeToHalDataType(SensorDataType type);
// The platform data types, in order; a type without one is left out.
std::vector<hal::DataType> MapSensorDataTypeToHalDataTypeVector(
        const std::vector<SensorDataType>& types);

// Whether values of the type are reported as MetricData (40 types).
bool IsMetricDataType(const SensorDataType& type);
// Whether the type accepts goals (33 types).
bool IsGoalDataType(const SensorDataType& type);

std::optional<hal::DataUpdate> MapSensorEventToMetricDataUpdate(const SensorEvent& event);
std::optional<hal::DataUpdate> MapSensorEventToStatsDataUpdate(const SensorEvent& event);

// Batch mappers: one update per event in order, or the empty list if any event cannot be mapped.
std::vector<hal::DataUpdate> MapSensorEventsToMetricsAndStatsDataUpdates(
        const std::vector<SensorEvent>& events);
std::vector<hal::DataUpdate> MapSensorEventsToLocationDataUpdates(
        const std::vector<SensorEvent>& events);
std::vector<hal::DataUpdate> MapSensorEventsToAutoPauseDataUpdates(
        const std::vector<SensorEvent>& events);
std::vector<hal::DataUpdate> MapSensorEventsToAutoExerciseDataUpdates(
        const std::vector<SensorEvent>& events);
std::vector<hal::DataUpdate> MapSensorEventsToHealthEventDataUpdates(
        const std::vector<SensorEvent>& events);

// The heart-rate samples of a notification as HEART_RATE_BPM metrics, in order.
std::vector<hal::MetricData> MapHeartRateNotificationEventToMetricDataType(
        const HeartRateNotificationEvent& event);

// The achieved goal of a threshold event: empty or one element.
std::vector<hal::AchievedGoal> MapSensorEventToAchievedGoal(const SensorEvent& event);

// One update per record that can be converted, in order; the others are left out.
std::vector<hal::AvailabilityUpdate> BuildAvailabilityUpdates(
        const std::vector<Availability>& records);

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
