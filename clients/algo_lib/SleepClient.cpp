/*
 * Turns the classifier entries of each response into sleep events, one for each change of state. A
 * start clears the remembered state before it subscribes, so the first usable entry afterwards is
 * reported; a repeated subscription keeps that state and so causes no duplicate event. Responses
 * arrive through the base's HandleSensorData, which has already matched the provider id, and leave
 * through its ReportEvents.
 */
#include "clients/algo_lib/SleepClient.h"

#include "NanoappIds.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace trovik = ::orx_hal::trovik;

namespace {

using SleepState = trovik::Response::SleepClassifierData;

}  // namespace

SleepClient* SleepClient::MakeInstance(SensorClientCallback* callback, const GlobalLock& lock) {
    return SingleClientInstance<SleepClient>::Get(callback,
                                                   [&] { return new SleepClient(callback, lock); });
}

void SleepClient::ResetInstanceForTest() { SingleClientInstance<SleepClient>::ResetForTest(); }

SleepClient::SleepClient(SensorClientCallback* callback, const GlobalLock& lock)
    : TrovikAlgoLibPbBuilder(callback, lock, MakeNanoappId(kWellnessAppNumber),
                             trovik::PROVIDER_ID_DEFAULT) {
    name_ = kName;
}

SleepClient::~SleepClient() = default;

bool SleepClient::IsAlwaysOnDataTypeSupported(SensorDataType type) const {
    return type == SensorDataType::kSleep;
}

std::vector<SensorDataType> SleepClient::GetSupportedAlwaysOnDataTypes() const {
    return {SensorDataType::kSleep};
}

bool SleepClient::StartAlwaysOn() {
    last_sleep_state_ = 0;
    return SendUnspecifiedRequestDataMessage();
}

bool SleepClient::StopAlwaysOn() { return true; }

bool SleepClient::UpdateSubscriptionForCounter(SensorCounterType counter) {
    if (counter != SensorCounterType::kAlwaysOn) return false;
    // Also reached after the base released the lock (the offset pushes while tracking).
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    return SendUnspecifiedRequestDataMessage();
}

void SleepClient::HandleResponseData(const trovik::Response& response) {
    std::vector<SensorEvent> events;
    for (const trovik::Response::TimestampedData& entry : response.data()) {
        if (!entry.has_sleep_classifier()) continue;
        const SleepState& sleep = entry.sleep_classifier();
        // Both fields must be present, though only sleep_state_2 decides the outcome; an entry
        // lacking one of them is not counted as a sample.
        if (!sleep.has_sleep_state_1() || !sleep.has_sleep_state_2()) continue;
        // Counted before the filters below, so ignored and unchanged states still count as
        // samples.
        ++always_on_samples_;
        const SleepState::SleepState state = sleep.sleep_state_2();
        if (state == SleepState::SLEEP_STATE_3) continue;
        // States 0, 1, 2, 3, 2, 0 become 1, 1, 2, skipped, 2, 1, which gives three events carrying
        // true, false and true. The skipped state leaves last_sleep_state_ alone, so the second 2
        // is no change.
        const uint32_t effective = state == SleepState::SLEEP_STATE_0
                                           ? static_cast<uint32_t>(SleepState::SLEEP_STATE_1)
                                           : static_cast<uint32_t>(state);
        if (effective == last_sleep_state_) continue;
        last_sleep_state_ = effective;
        events.push_back(MakeEvent(SensorDataType::kSleep, entry.timestamp_ns(),
                                   SleepDetectedEvent{state != SleepState::SLEEP_STATE_2}));
    }
    ReportEvents(SensorEventType::kHealthEvent, events, /*with_availability=*/false);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
