/*
 * Passes the stored low and elevated heart rate alert parameters to the nanoapp and turns its
 * notifications into health events. Parameters go out on each new connection and whenever
 * PushCalibration is called, both through BuildAlertParams, which reads the calibration store
 * afresh and keeps no copy. There is no tracking to start or stop: the always-on hooks send
 * nothing. In the other direction, each response is unpacked entry by entry, and its alerts are
 * reported together in one call.
 */
#include "clients/algo_lib/HeartRateNotificationClient.h"

#include "NanoappIds.h"
#include "clients/metrics_manager/MetricsManagerClient.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace trovik = ::orx_hal::trovik;

namespace {

using AlertParams = trovik::Request::HeartRateNotificationParameters;
using NotificationData = trovik::Response::HeartRateNotificationData;

// Copies `stored` into `out` when both of its values are present.
bool CopyIfComplete(bool present, const AlertParams& stored, AlertParams* out) {
    // `present` has to be passed in because a protobuf getter returns a default message for an
    // unset field. `out` is left untouched on failure, and only these two values are ever copied.
    if (!present || !stored.has_duration_s() || !stored.has_threshold_bpm()) return false;
    out->set_duration_s(stored.duration_s());
    out->set_threshold_bpm(stored.threshold_bpm());
    return true;
}

}  // namespace

HeartRateNotificationClient* HeartRateNotificationClient::MakeInstance(
        SensorClientCallback* callback, const GlobalLock& lock,
        const CalibrationManager& calibration_manager) {
    // The lambda captures its arguments by reference, so it is valid only for the duration of this
    // call.
    return SingleClientInstance<HeartRateNotificationClient>::Get(callback, [&] {
        return new HeartRateNotificationClient(callback, lock, calibration_manager);
    });
}

void HeartRateNotificationClient::ResetInstanceForTest() {
    SingleClientInstance<HeartRateNotificationClient>::ResetForTest();
}

HeartRateNotificationClient::HeartRateNotificationClient(
        SensorClientCallback* callback, const GlobalLock& lock,
        const CalibrationManager& calibration_manager)
    : TrovikAlgoLibPbBuilder(callback, lock, MakeNanoappId(kWellnessAppNumber),
                             trovik::PROVIDER_ID_DEFAULT),
      calibration_manager_(calibration_manager) {
    name_ = kName;
}

HeartRateNotificationClient::~HeartRateNotificationClient() = default;

std::vector<SensorDataType> HeartRateNotificationClient::GetSupportedAlwaysOnDataTypes() const {
    return {SensorDataType::kHeartRateNotification};
}

void HeartRateNotificationClient::OnNanoappConnected() {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return;
    // Read before the base runs, since the base may change the flag. Together with the check after
    // it, this limits the push to a real change from disconnected to connected; a repeated notice
    // sends nothing.
    const bool was_connected = is_connected_;
    TrovikAlgoLibPbBuilder::OnNanoappConnected();
    if (was_connected || !is_connected_) return;
    // The nanoapp forgets the parameters when it restarts, and the base replays calibration
    // only for clients that track something.
    trovik::Request::PushConfiguration push;
    // Having no complete parameters is not a failure here: nothing is sent and nothing is counted.
    if (BuildAlertParams(&push) && !PushConfigurationToNanoApp(push)) {
        ++push_calibration_failures_;
    }
}

// Always-on tracking cannot be started, so there is never anything to stop, and stopping simply
// succeeds.
bool HeartRateNotificationClient::StartAlwaysOn() { return false; }
bool HeartRateNotificationClient::StopAlwaysOn() { return true; }
bool HeartRateNotificationClient::UpdateSubscriptionForCounter(SensorCounterType) { return false; }

// The two alerts are independent. If the low one has a duration of 600 and a threshold of 40 while
// the elevated one has only a threshold, the push carries the low one alone and the result is
// true.
bool HeartRateNotificationClient::BuildAlertParams(trovik::Request::PushConfiguration* push) const {
    const ::orx_hal::NanoappCalibrations& stored = calibration_manager_.calibrations();
    AlertParams low;
    AlertParams elevated;
    const bool has_low = CopyIfComplete(stored.has_low_heart_rate_alert_params(),
                                        stored.low_heart_rate_alert_params(), &low);
    const bool has_elevated = CopyIfComplete(stored.has_elevated_heart_rate_alert_params(),
                                             stored.elevated_heart_rate_alert_params(), &elevated);
    // An incomplete alert must not even be touched in `push`, because a mutable_ call would mark
    // it as present with no values.
    if (has_low) *push->mutable_low_heart_rate_alert_params() = low;
    if (has_elevated) *push->mutable_elevated_heart_rate_alert_params() = elevated;
    return has_low || has_elevated;
}

bool HeartRateNotificationClient::PushCalibration() {
    trovik::Request::PushConfiguration push;
    // Unlike on connection, having nothing to send gives false here, so the caller cannot tell it
    // from a failed send.
    if (!BuildAlertParams(&push)) return false;
    return PushConfigurationToNanoApp(push);
}

void HeartRateNotificationClient::HandleResponseData(const trovik::Response& response) {
    std::vector<SensorEvent> events;
    for (const trovik::Response::TimestampedData& entry : response.data()) {
        if (!entry.has_heart_rate_notification()) continue;
        const NotificationData& notification = entry.heart_rate_notification();
        if (!notification.has_notification_type()) continue;
        // Counted before the type is checked, so a notification of a type not handled below still
        // counts as a sample although it produces no event.
        ++always_on_samples_;
        const NotificationData::NotificationType type = notification.notification_type();
        if (type != NotificationData::NOTIFICATION_TYPE_1 &&
            type != NotificationData::NOTIFICATION_TYPE_2) {
            continue;
        }
        HeartRateNotificationEvent alert;
        alert.is_kind_two = type == NotificationData::NOTIFICATION_TYPE_2;
        alert.samples.reserve(static_cast<size_t>(notification.data_points_size()));
        for (const NotificationData::HeartRateDataPoint& point : notification.data_points()) {
            // An incomplete point is skipped on its own; the alert is still reported with the
            // remaining points, or with none if all were incomplete.
            if (!point.has_timestamp() || !point.has_heart_rate()) continue;
            const ::orx_hal::hr::HeartRateData& heart_rate = point.heart_rate();
            if (!heart_rate.has_accuracy() || !heart_rate.has_heart_rate_bpm()) continue;
            alert.samples.push_back({heart_rate.heart_rate_bpm(),
                                     GetSensorAccuracyFromHeartRateData(heart_rate),
                                     point.timestamp()});
        }
        // The event takes the time of the entry, while each sample keeps the time of its own
        // measurement. The alert is moved, so it must not be used after this.
        events.push_back(MakeEvent(SensorDataType::kHeartRateNotification, entry.timestamp_ns(),
                                   std::move(alert)));
    }
    // Called once per response, after all entries, and also when no entry produced an event.
    ReportEvents(SensorEventType::kHealthEvent, events, /*with_availability=*/true);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
