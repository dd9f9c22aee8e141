/*
 * Reports lap counts from workout responses and keeps the starting values that a workout continues
 * from. An offset accepted by SetOffset waits in swim_offset_ until PushWorkoutOffset sends it,
 * and stays there after the send so that a later push repeats it; stopping the workout or clearing
 * the lap count drops it. Start, pause, resume and stop forward to the base's request builders.
 */
#include "clients/algo_lib/SwimClient.h"

#include <algorithm>
#include <climits>
#include <variant>

#include "NanoappIds.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace trovik = ::orx_hal::trovik;
using ::orx_hal::oem::swim::SwimData;

namespace {

// Tests presence, not value: a field set explicitly to 0 passes, an absent one does not.
bool HasAllValues(const SwimData& data) {
    return data.has_lap_count() && data.has_swim_value_2() && data.has_swim_value_3() &&
           data.has_swim_value_4();
}

// Sets the zeros explicitly, so that the result satisfies HasAllValues like a parsed offset; 12
// laps become 12, 0, 0, 0.
SwimData MakeSwimData(uint32_t lap_count) {
    SwimData data;
    data.set_lap_count(lap_count);
    data.set_swim_value_2(0);
    data.set_swim_value_3(0);
    data.set_swim_value_4(0);
    return data;
}

}  // namespace

SwimClient* SwimClient::MakeInstance(SensorClientCallback* callback, const GlobalLock& lock,
                                     const CalibrationManager& calibration_manager) {
    return SingleClientInstance<SwimClient>::Get(
            callback, [&] { return new SwimClient(callback, lock, calibration_manager); });
}

void SwimClient::ResetInstanceForTest() { SingleClientInstance<SwimClient>::ResetForTest(); }

SwimClient::SwimClient(SensorClientCallback* callback, const GlobalLock& lock,
                       const CalibrationManager& calibration_manager)
    : TrovikAlgoLibPbBuilder(callback, lock, MakeNanoappId(kWellnessAppNumber),
                             trovik::PROVIDER_ID_SWIM),
      calibration_manager_(calibration_manager) {
    name_ = kName;
}

SwimClient::~SwimClient() = default;

bool SwimClient::IsWorkoutDataTypeSupported(SensorDataType type) const {
    return type == SensorDataType::kSwimLapCount;
}

std::vector<SensorDataType> SwimClient::GetSupportedWorkoutDataTypes() const {
    return {SensorDataType::kSwimLapCount};
}

void SwimClient::ClearWorkoutOffset() {
    // Called by the routing layer outside any client operation.
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return;
    swim_offset_.reset();
}

// Takes no lock, unlike ClearWorkoutOffset, so the caller must already hold it. A list without the
// lap count type, an empty one included, leaves the offset alone.
void SwimClient::ClearLastValues(const std::vector<SensorDataType>& types) {
    if (std::find(types.begin(), types.end(), SensorDataType::kSwimLapCount) != types.end()) {
        swim_offset_.reset();
    }
}

bool SwimClient::StartWorkout() { return RequestStartWorkoutTracking(workout_config_); }

bool SwimClient::StopWorkout() {
    // Cleared before the request goes out, so the offset is gone even when sending fails.
    swim_offset_.reset();
    return RequestStopWorkoutTracking();
}

bool SwimClient::PauseWorkout() { return RequestPauseWorkoutTracking(); }
bool SwimClient::ResumeWorkout() { return RequestResumeWorkoutTracking(workout_config_); }
bool SwimClient::StopAggregation() { return RequestStopWorkoutTracking(); }
// This client supports no always-on type, so start and stop succeed with nothing sent.
bool SwimClient::StartAlwaysOn() { return true; }
bool SwimClient::StopAlwaysOn() { return true; }

bool SwimClient::SetOffset(const SensorDataOffset& offset) {
    if (offset.data_type.data_type != SensorDataType::kSwimLapCount || !offset.value) return false;
    // The platform gives a lap count as an unsigned integer; a serialized SwimData carries the
    // nanoapp's other values too.
    if (const auto* laps = std::get_if<uint32_t>(&*offset.value)) {
        swim_offset_ = MakeSwimData(*laps);
        return true;
    }
    const auto* bytes = std::get_if<std::vector<uint8_t>>(&*offset.value);
    if (bytes == nullptr) return false;
    // Handled apart from parsing: zero bytes decode to a message without fields, which
    // HasAllValues would refuse.
    if (bytes->empty()) {
        swim_offset_ = MakeSwimData(0);
        return true;
    }
    SwimData parsed;
    // ParseFromArray takes an int length, so larger sizes are refused before the cast. Parsing
    // into a local keeps the earlier offset when the bytes are rejected.
    if (bytes->size() > INT_MAX ||
        !parsed.ParseFromArray(bytes->data(), static_cast<int>(bytes->size())) ||
        !HasAllValues(parsed)) {
        return false;
    }
    swim_offset_ = parsed;
    return true;
}

bool SwimClient::PushCalibration() {
    const ::orx_hal::NanoappCalibrations& calibrations = calibration_manager_.calibrations();
    if (!calibrations.has_swim_configuration()) return true;
    return PushSwimConfigurationToNanoApp(calibrations.swim_configuration());
}

bool SwimClient::PushWorkoutOffset() {
    if (!swim_offset_) return true;
    return PushSwimInitialValueToNanoApp(*swim_offset_);
}

void SwimClient::HandleResponseData(const trovik::Response& response) {
    // A response that names no counter is dropped as well, not taken for a workout.
    if (!response.has_counter_type() || response.counter_type() != trovik::WORKOUT) return;
    std::vector<SensorEvent> events;
    for (const trovik::Response::TimestampedData& entry : response.data()) {
        // An entry missing one of the four values is skipped although only lap_count is reported;
        // the other entries still go out.
        if (!entry.has_swim_data() || !HasAllValues(entry.swim_data())) continue;
        events.push_back(MakeEvent(SensorDataType::kSwimLapCount, entry.timestamp_ns(),
                                   entry.swim_data().lap_count()));
    }
    ReportEvents(SensorEventType::kMetricDataEvent, events, /*with_availability=*/true);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
