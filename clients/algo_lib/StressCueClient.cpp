/*
 * Sorts the stress cue entries of each response into data, which is serialized and reported, and
 * cues, which fire the stored goal. Setting or removing a goal only changes stress_cue_goal_ and
 * sends nothing to the nanoapp; the goal is looked up when a cue arrives. The goal operations and
 * the receive path share that field, so setting, removing and querying take the lock themselves,
 * while HandleStressCueNotification relies on its caller holding it.
 */
#include "clients/algo_lib/StressCueClient.h"

#include <algorithm>
#include <string>
#include <utility>

#include "NanoappIds.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace trovik = ::orx_hal::trovik;

StressCueClient* StressCueClient::MakeInstance(SensorClientCallback* callback,
                                               const GlobalLock& lock,
                                               const CalibrationManager& calibration_manager) {
    return SingleClientInstance<StressCueClient>::Get(
            callback, [&] { return new StressCueClient(callback, lock, calibration_manager); });
}

void StressCueClient::ResetInstanceForTest() {
    SingleClientInstance<StressCueClient>::ResetForTest();
}

StressCueClient::StressCueClient(SensorClientCallback* callback, const GlobalLock& lock,
                                 const CalibrationManager& calibration_manager)
    : TrovikAlgoLibPbBuilder(callback, lock, MakeNanoappId(kWellnessAppNumber),
                             trovik::PROVIDER_ID_STRESS_CUE),
      calibration_manager_(calibration_manager) {
    name_ = kName;
}

StressCueClient::~StressCueClient() = default;

bool StressCueClient::IsAlwaysOnDataTypeSupported(SensorDataType type) const {
    return type == SensorDataType::kMsaAlwaysOn;
}

std::vector<SensorDataType> StressCueClient::GetSupportedAlwaysOnDataTypes() const {
    return {SensorDataType::kMsaAlwaysOn};
}

bool StressCueClient::StartAlwaysOn() {
    // Start has no request of its own: it goes through the subscription update for the always-on
    // counter.
    return UpdateSubscriptionForCounter(SensorCounterType::kAlwaysOn);
}

// Sends a STOP delivery request for the always-on counter; a stored goal is kept.
bool StressCueClient::StopAlwaysOn() { return RequestStopAlwaysOnTracking(); }

bool StressCueClient::PushCalibration() {
    const ::orx_hal::NanoappCalibrations& calibrations = calibration_manager_.calibrations();
    if (!calibrations.has_msa_normalization_params()) return true;
    return PushMsaCalibrationToNanoapp(calibrations.msa_normalization_params());
}

// ---- Notification goal ----------------------------------------------------------------------

bool StressCueClient::SetStressCueNotification(const GoalConfig& goal) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // The thresholds are not checked here: a goal with none is accepted, and is dropped when a cue
    // is handled.
    stress_cue_goal_ = goal;
    return true;
}

bool StressCueClient::RemoveStressCueNotification() {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    stress_cue_goal_.reset();
    return true;
}

bool StressCueClient::HasStressCueNotificationGoal(int32_t goal_id) const {
    // The receive thread drops the goal when it fires: read it under the same lock.
    auto lock = AcquireLock();
    if (!lock.owns_lock() || !stress_cue_goal_) return false;
    // Any threshold matches, while the report names only the first: with ids 7 and 9 stored, both
    // answer true and the event carries 7.
    return std::any_of(
            stress_cue_goal_->thresholds.begin(), stress_cue_goal_->thresholds.end(),
            [goal_id](const GoalThreshold& threshold) { return threshold.goal_id == goal_id; });
}

void StressCueClient::HandleStressCueNotification(uint64_t timestamp_ns) {
    // Tested before the goal is taken, so a cue that arrives without a callback leaves the goal
    // stored for a later one.
    if (callback_ == nullptr || !stress_cue_goal_) return;
    // The notification fires once per goal; a goal without a threshold has nothing to report
    // and would otherwise wait for ever.
    const std::optional<GoalConfig> goal = std::exchange(stress_cue_goal_, std::nullopt);
    if (goal->thresholds.empty()) return;
    const GoalThreshold& threshold = goal->thresholds.front();
    const ThresholdEvent achieved{threshold.goal_id, threshold.goal_kind, threshold.threshold, 0};
    callback_->OnSensorEvent(SensorEventType::kGoalEvent,
                             {MakeEvent(SensorDataType::kMsaAlwaysOn, timestamp_ns, achieved)});
}

// ---- Responses ------------------------------------------------------------------------------

void StressCueClient::HandleResponseData(const trovik::Response& response) {
    // Take entries with minutes at time 100, windows alone at 200 and 300, and windows plus
    // minutes at 400: the events are those of 100 and 400, and the notification carries 200.
    std::vector<SensorEvent> events;
    std::optional<uint64_t> notification_ns;
    for (const trovik::Response::TimestampedData& entry : response.data()) {
        if (!entry.has_stress_cue_data()) continue;
        const ::orx_hal::oem::sc::StressCueData& records = entry.stress_cue_data();
        const bool minutes = records.msa_minute_records_size() > 0;
        const bool windows = records.msa_window_records_size() > 0;
        const bool eda_minutes = records.ceda_minute_records_size() > 0;
        if (!minutes && !windows && !eda_minutes) continue;
        // Cues count as samples too; an entry with no records of the three kinds does not.
        ++always_on_samples_;
        if (windows && !minutes && !eda_minutes) {
            // The cue itself: it raises the notification and is not data. The records of the
            // other entries are data whether or not a goal waits for the cue.
            if (!notification_ns) notification_ns = entry.timestamp_ns();
            continue;
        }
        std::string bytes;
        // An entry that fails to serialize is left out, and the rest of the response is still
        // reported.
        if (!records.SerializeToString(&bytes)) continue;
        events.push_back(MakeEvent(SensorDataType::kMsaAlwaysOn, entry.timestamp_ns(),
                                   std::vector<uint8_t>(bytes.begin(), bytes.end())));
    }
    ReportEvents(SensorEventType::kMetricDataEvent, events, /*with_availability=*/true);
    // Fired after the data has been reported, and at most once per response however many cues it
    // held.
    if (notification_ns) HandleStressCueNotification(*notification_ns);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
