// The one object through which the service reaches the sensor clients.
//
// Owns: the device's capability flags and the registry of clients the device supports (created
// once by Start, in a fixed order, and kept for the life of the process); the clients
// themselves are process-wide single instances. Routes tracking requests (the base class), goals
// and settings to the clients, reports the supported data types, and writes its part of the
// service dump.
//
// Threads: routed requests and settings arrive on binder threads. No lock of its own: every
// client serialises its work with GlobalLock; the client lists are written only during Start,
// before the connection is opened, and only read afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "CalibrationManager.h"
#include "GlobalLock.h"
#include "SensorClientsManagerBase.h"
#include "SystemClockListener.h"
#include "mapping/GoalConfig.h"
#include "mapping/SensorClientTypes.h"
#include "hmo_msg.pb.h"
#include "orx_hal.pb.h"
#include "orx_hal_oem_swim.pb.h"
#include "orx_hal_trovik.pb.h"
#include "mapping/SensorClientCallback.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class ActivityRecognitionClient;
class CardioLoadClient;
class DebugLogServiceFileParser;
class HeartRateNotificationClient;
class HmoClient;
class StressCueClient;
class SwimClient;
class ThresholdingClient;

// What the device type says this watch has.
struct CapabilityFlags {
    uint8_t device_type = 0;
    bool running_dynamics_enabled_ = false;
    bool ar_enabled_ = false;
    bool ebm_enabled_ = false;
    bool stress_cue_enabled_ = false;
    bool cardio_load_enabled_ = false;
    bool site_data_enabled_ = false;
    bool heart_rate_zones_enabled_ = false;
    bool move_score_enabled_ = false;
    bool ppg_foundation_enabled_ = false;
    bool sensor_compression_enabled_ = false;
    bool skin_temp_enabled_ = false;
    bool breathing_quality_enabled_ = false;
    bool spo2_enabled_ = false;
    bool swim_enabled_ = false;
    bool udpa_enabled_ = false;
    bool water_detection_enabled_ = false;
    bool offloading_enabled_ = false;
};

// Recomputed from the device type on every call.
CapabilityFlags GetCapabilityFlags();

// For tests and the simulator: the flags GetCapabilityFlags answers instead of the device type's,
// to reach the features no device type has (offloading, PPG foundation). std::nullopt goes back
// to the device type. Any thread.
void OverrideCapabilityFlagsForTest(std::optional<CapabilityFlags> flags);

class SensorClientsManager : public SensorClientsManagerBase {
public:
    // Brings the clients up: capability flags, the connection manager, the registry, the
    // background connection to the context hub. Null on failure (the service then does not start).
    static std::unique_ptr<SensorClientsManager> Start(SensorClientCallback* callback,
                                                       std::function<void()> on_connected,
                                                       const GlobalLock& lock);

    // A manager over the given clients (and, when given, the thresholding client that takes the
    // goals), without connection or registry: for tests.
    static std::unique_ptr<SensorClientsManager> CreateForTest(
            const std::vector<SensorClient*>& clients,
            ThresholdingClient* thresholding_client = nullptr);

    // For tests and the fuzz harness only: destroys the single instance of every client class
    // that keeps one, so that the next start creates them afresh (bound to the next test's
    // calibration store, callback and lock). The connection manager must be reset first, so
    // that no registered client is left behind in it. Each client family adds its class here.
    static void ResetClientInstancesForTest();

    ~SensorClientsManager();

    CalibrationManager& calibration_manager() { return calibration_manager_; }

    // Every client's supported always-on, then workout, data types, in client order.
    std::vector<SensorDataType> BuildSupportedDataTypesForDevice() const;

    // ---- Goals: to the hmo client of the goal's canonical type, else to the thresholding
    // client; false when no client can take the goal. ----
    [[nodiscard]] bool AddGoal(const GoalConfig& goal);
    // Removed from the client that keeps goals of its type, so that its nanoapp forgets it too.
    [[nodiscard]] bool RemoveGoal(const GoalConfig& goal);
    // The first hmo client that knows the id removes it; otherwise the thresholding client.
    [[nodiscard]] bool RemoveGoal(int32_t goal_id);
    // Goals of the given data types are dropped from every goal-keeping client.
    [[nodiscard]] bool RemoveGoalsOfDataTypes(const std::vector<SensorDataType>& types);
    // The goal whose crossing ends the current segment (id -1); it replaces any earlier one.
    [[nodiscard]] bool AddSegmentTransitionGoal(const GoalConfig& goal);
    [[nodiscard]] bool RemoveSegmentTransitionGoal();
    [[nodiscard]] bool SetStressCueNotification(const GoalConfig& goal);
    [[nodiscard]] bool RemoveStressCueNotification();
    [[nodiscard]] bool HasStressCueNotificationGoal(int32_t goal_id);

    // ---- Settings fan-out: to the calibration store and the clients that use each setting. ----
    [[nodiscard]] bool SetUserProfile(const ::orx_hal::UserProfile& profile);
    [[nodiscard]] bool SetUserProfile(const ::hmo::msg::Profile& profile);
    [[nodiscard]] bool SetHeartRateAlertParams(const ::hmo::msg::HeartRateAlertConfiguration& config);
    [[nodiscard]] bool SetLowHeartRateAlertParams(
            const ::orx_hal::trovik::Request::HeartRateNotificationParameters& params);
    [[nodiscard]] bool SetElevatedHeartRateAlertParams(
            const ::orx_hal::trovik::Request::HeartRateNotificationParameters& params);
    // `bytes` is a serialized resting heart rate message.
    [[nodiscard]] bool SetRestingHeartRate(const std::vector<uint8_t>& bytes);
    // False for a length of 0 or less, or without swimming; whole yards are kept as yards.
    [[nodiscard]] bool SetSwimmingPoolLength(float meters);
    [[nodiscard]] bool SetOemCustomConfiguration(int32_t config_id,
                                                 const std::vector<uint8_t>& bytes);
    [[nodiscard]] bool ConfigAutoStartDetection(
            const std::vector<ArAutoStartConfiguration>& configs);

    // The pool length as stored: whole meters, or whole yards when the length is one.
    static std::optional<::orx_hal::oem::swim::SwimConfiguration> BuildSwimConfiguration(
            float meters);

    // Always true.
    bool DumpDebugInfo(int fd, const char** args, uint32_t num_args) const;

    // Starts watching the wall clock (once): when it is set, the clients whose calibration
    // depends on it push it again.
    void StartSystemClockListener();
    // The activity recognition client, or null on a device without activity recognition.
    ActivityRecognitionClient* activity_recognition_client() const {
        return activity_recognition_client_;
    }
    // The cardio load client, or null on a device without cardio load.
    CardioLoadClient* cardio_load_client() const { return cardio_load_client_; }
    // The thresholding client, or null when the manager was made without the registry.
    ThresholdingClient* thresholding_client() const { return thresholding_client_; }
    // The reader of the coprocessor's PPG foundation files, or null without PPG foundation.
    DebugLogServiceFileParser* debug_log_parser() const { return debug_log_parser_.get(); }

    // Test hooks: register a client as depending on the wall clock; behave as if it was set.
    void AddClockChangeClientForTest(SensorClient* client);
    // Returns once the clients have been handled (false without a listener or after 5 s).
    bool SimulateClockChangeForTest();

private:
    explicit SensorClientsManager(CalibrationManager calibration_manager);

    // Creates every client the device supports, in the registry's order, and registers the
    // nanoapp clients with the connection manager. False when a client cannot be created.
    [[nodiscard]] bool InitializeClients(SensorClientCallback* callback, const GlobalLock& lock);
    void AddHmoClient(std::unique_ptr<HmoClient> client);
    // The hmo client of the goal's canonical type, or null.
    HmoClient* FindHmoClientForGoal(const GoalConfig& goal) const;
    void OnSystemClockChanged();
    // After the user's profile or resting heart rate changed: the clients that feed them to
    // their nanoapps send them again. The result is the cardio load client's push (true without
    // one); the activity recognition update leaves its send failures to the next connection.
    [[nodiscard]] bool PushUserParameters();

    CalibrationManager calibration_manager_;
    uint64_t hal_start_time_ns_ = 0;
    // Clients that push their calibration again when the wall clock is set (written during
    // start-up only).
    std::vector<SensorClient*> clock_change_clients_;
    CapabilityFlags capability_flags_;
    // The hmo clients, owned here, by canonical type (iterated in ascending type order).
    std::map<::hmo::msg::CanonicalType, std::unique_ptr<HmoClient>> hmo_clients_;
    // Clients called outside the routing (set during start-up only; null when the device does
    // not create them).
    ActivityRecognitionClient* activity_recognition_client_ = nullptr;
    ThresholdingClient* thresholding_client_ = nullptr;
    CardioLoadClient* cardio_load_client_ = nullptr;
    HeartRateNotificationClient* heart_rate_notification_client_ = nullptr;
    SwimClient* swim_client_ = nullptr;
    StressCueClient* stress_cue_client_ = nullptr;
    // Watches the coprocessor's debug-log files on a thread of its own (set during start-up).
    std::unique_ptr<DebugLogServiceFileParser> debug_log_parser_;
    std::unique_ptr<SystemClockListener> listener_thread_;  // declared last: stopped first
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
