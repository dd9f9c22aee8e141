/*
 * Turns the workout and always-on hooks into calls of the protocol layer, and accepted responses
 * into events that carry the payload bytes uninterpreted. The host's boot time goes out when it
 * differs from the one remembered, and the connection hook forgets that one before the base's
 * replay begins. Workouts leave no state of their own here; the configuration and the sample
 * counter are the base's.
 */
#include "clients/algo_lib/TrovikSiteDataClient.h"

#include <cstdio>

#include "NanoappIds.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace trovik = ::orx_hal::trovik;

TrovikSiteDataClient* TrovikSiteDataClient::MakeInstance(SensorClientCallback* callback,
                                                         const GlobalLock& lock) {
    return SingleClientInstance<TrovikSiteDataClient>::Get(
            callback, [&] { return new TrovikSiteDataClient(callback, lock); });
}

void TrovikSiteDataClient::ResetInstanceForTest() {
    SingleClientInstance<TrovikSiteDataClient>::ResetForTest();
}

TrovikSiteDataClient::TrovikSiteDataClient(SensorClientCallback* callback, const GlobalLock& lock)
    : TrovikAlgoLibPbBuilder(callback, lock, MakeNanoappId(kWellnessAppNumber),
                             trovik::PROVIDER_ID_DEFAULT) {
    name_ = kName;
}

TrovikSiteDataClient::~TrovikSiteDataClient() = default;

bool TrovikSiteDataClient::IsAlwaysOnDataTypeSupported(SensorDataType type) const {
    return type == SensorDataType::kTrovikSiteData;
}

std::vector<SensorDataType> TrovikSiteDataClient::GetSupportedAlwaysOnDataTypes() const {
    return {SensorDataType::kTrovikSiteData};
}

bool TrovikSiteDataClient::ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent,
                                                      const std::optional<SensorTrackingConfig>&) {
    return IsWorkoutDataType(type);
}

void TrovikSiteDataClient::OnNanoappConnected() {
    // One hold of the (recursive) lock, so that no clock-change push comes in between.
    auto lock = AcquireLock();
    // Without the lock neither the clearing nor the replay happens.
    if (!lock.owns_lock()) return;
    // Must precede the replay: with the old value still held, PushCalibration would find an equal
    // boot time and return true without sending, although the new connection has not received it.
    last_host_boot_timestamp_.Clear();
    TrovikAlgoLibPbBuilder::OnNanoappConnected();
}

// Sends the delivery request first and start_workout after it, so false can also mean that the
// delivery request went out and the start did not. A latency of 1000 ms still streams; 1001 ms
// batches.
bool TrovikSiteDataClient::StartWorkout() { return RequestStartWorkoutTracking(workout_config_); }
bool TrovikSiteDataClient::StopWorkout() { return RequestStopWorkoutTracking(); }
bool TrovikSiteDataClient::PauseWorkout() { return RequestPauseWorkoutTracking(); }
bool TrovikSiteDataClient::ResumeWorkout() { return RequestResumeWorkoutTracking(workout_config_); }
bool TrovikSiteDataClient::StopAggregation() { return RequestStopWorkoutTracking(); }

bool TrovikSiteDataClient::StartAlwaysOn() {
    return UpdateSubscriptionForCounter(SensorCounterType::kAlwaysOn);
}

bool TrovikSiteDataClient::StopAlwaysOn() { return RequestStopAlwaysOnTracking(); }

bool TrovikSiteDataClient::PushCalibration() {
    const uint64_t boot_ns = GetHostBootTimestampNano();
    // The presence test keeps "nothing pushed yet" apart from a boot time of 0. The comparison is
    // exact: after a push of 5000000000, a reading of 5001000000 is pushed again.
    if (last_host_boot_timestamp_.has_host_boot_timestamp_ns() &&
        last_host_boot_timestamp_.host_boot_timestamp_ns() == boot_ns) {
        return true;
    }
    trovik::Request::TimestampConfiguration config;
    config.set_host_boot_timestamp_ns(boot_ns);
    if (!PushTrovikSiteDataCalibrationToNanoApp(config)) return false;
    // Kept only once sent: a push that failed is tried again by the next one.
    last_host_boot_timestamp_ = config;
    return true;
}

// Runs after the base has matched the provider id, which heart-rate notification and sleep share,
// so the counter type has to separate their data from site data.
void TrovikSiteDataClient::HandleResponseData(const trovik::Response& response) {
    // Site data belongs to no counter; data that names one is not for this client.
    if (response.has_counter_type() &&
        response.counter_type() != trovik::COUNTER_TYPE_UNSPECIFIED) {
        return;
    }
    std::vector<SensorEvent> events;
    for (const trovik::Response::TimestampedData& entry : response.data()) {
        // A payload that is present but empty passes and gives an event with no bytes. Of three
        // entries, one without a payload, two are counted and reported.
        if (!entry.has_opaque_data() || !entry.opaque_data().has_payload()) continue;
        ++always_on_samples_;
        const std::string& payload = entry.opaque_data().payload();
        events.push_back(MakeEvent(SensorDataType::kTrovikSiteData, entry.timestamp_ns(),
                                   std::vector<uint8_t>(payload.begin(), payload.end())));
    }
    ReportEvents(SensorEventType::kMetricDataEvent, events, /*with_availability=*/true);
}

void TrovikSiteDataClient::HandleDebugDump(int fd, const char**, uint32_t) const {
    if (!last_host_boot_timestamp_.has_host_boot_timestamp_ns()) return;
    dprintf(fd, "last hostBootTimestampNanos: %llu\n",
            static_cast<unsigned long long>(last_host_boot_timestamp_.host_boot_timestamp_ns()));
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
