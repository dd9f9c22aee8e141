// The sensor client of one hmo canonical metric type (steps, calories, heart rate, cadence, ...).
//
// Owns, beyond the tracking bookkeeping of SensorClient: the canonical type and the data types it
// yields (always-on and workout lists, constant after construction), the segment state of the
// running workout, the goals registered with the nanoapp, the last totals and statistics received
// (the offsets replayed after a reconnection), the configuration set pushed to the nanoapp (kept
// in the algo config file), the last always-on total (kept in the last passive update file for
// the cumulative OEM types, written in the background by PersistentFileWriter so that a message
// never waits for storage under GlobalLock), the settings subscriptions, and the reassembly of
// chunked DataUpdates. Several instances may share one nanoapp: every hmo message names its canonical
// type, and an instance ignores messages for another one. The connection manager hands a shared
// nanoapp's messages to the first instance registered, which routes each DataUpdates batch to
// its one owner (RouteSharedMessage).
//
// Threads: binder threads (tracking through the routing layer, goals, settings), the context hub
// receive thread (connection events, messages), timer threads and the clock listener, and the
// altitude worker (OnGeoidHeightReceivedCallback, which only builds and sends a message).
// Lock: every member below that is not constant is guarded by GlobalLock; the public operations
// take it (recursively), the hooks run with it held. The segment derivations flag is atomic as
// well, since the routing layer sets it through ShouldReceiveWorkoutEvents without the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "NanoappSensorClient.h"
#include "clients/distance_elevation/AltitudeServiceClient.h"
#include "clients/hmo/HmoReassemblyBuffer.h"
#include "hmo_msg.pb.h"
#include "mapping/GoalConfig.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class HmoClient : public NanoappSensorClient {
  public:
    // Directory of the per-instance files.
    static constexpr const char* kFileDirectory = "/data/vendor/orxhal/";
    // Goals stored at most, far above what a platform sets (a handful per workout).
    static constexpr size_t kMaxGoals = 256;

    // Asks for the geoid height at a place; the answer comes back through
    // OnGeoidHeightReceivedCallback. Must return at once.
    using MslConversionRequester = std::function<void(double latitude_deg, double longitude_deg)>;

    // Reads the algo config file. `derivations` decide the data types served: each maps with the
    // canonical type to one data type, a workout one or an always-on one. The elevation gain
    // instance starts its own altitude service client.
    HmoClient(std::string name, ::hmo::msg::CanonicalType canonical_type,
              std::vector<::hmo::msg::DataTypeDerivation> derivations,
              SensorClientCallback* callback, uint64_t nanoapp_id, const GlobalLock& lock);
    ~HmoClient() override;

    ::hmo::msg::CanonicalType GetCanonicalType() const { return canonical_type_; }
    const std::string& GetAlgoConfigPath() const { return algo_config_path_; }
    // Empty when the instance keeps no always-on total on disk.
    const std::string& GetLastPassiveUpdatePath() const { return last_passive_update_path_; }

    // ---- SensorClient / NanoappSensorClient ----
    bool IsWorkoutDataTypeSupported(SensorDataType type) const override;
    bool IsAlwaysOnDataTypeSupported(SensorDataType type) const override;
    std::vector<SensorDataType> GetSupportedWorkoutDataTypes() const override;
    std::vector<SensorDataType> GetSupportedAlwaysOnDataTypes() const override;
    // True for a stop of one of the workout types; the stop then names the per-segment
    // derivations too.
    bool ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent event,
                                    const std::optional<SensorTrackingConfig>& config) override;
    // The base's aggregation bookkeeping, then the segment state: the last offset of this
    // canonical type names the segment.
    [[nodiscard]] bool SetAggregation(const SensorClientConfig& config,
                                      std::optional<SensorClientConfig> segment_config) override;
    // Replays the tracking state (base; the configuration set also when nothing is tracked),
    // then every stored goal.
    void OnNanoappConnected() override;
    void OnNanoappDisconnected() override;
    // Instances sharing a nanoapp: this one joins the chunks of every DataUpdates batch, decodes
    // it once and hands it to the instance of the canonical type it names (no other instance sees
    // it); the other messages go to every instance.
    void RouteSharedMessage(const void* message,
                            const std::vector<NanoappSensorClient*>& peers) override;

    // ---- Goals (one-shot thresholds watched by the nanoapp) ----
    // Stores the goal under its first threshold's id (replacing one of the same id) and sends it.
    // False, with nothing changed, for a goal without threshold, an unknown goal kind, the
    // segment-transition id on a whole-workout goal, or a new id beyond kMaxGoals; false as well
    // when sending fails (the goal stays stored and is pushed again on the next connection).
    [[nodiscard]] bool AddGoal(const GoalConfig& goal);
    // False when the id is not stored or sending fails.
    [[nodiscard]] bool RemoveGoal(int32_t goal_id);
    // Removes the stored goals that `goal` names: same data type (and segment flag), and for a
    // threshold of `goal`, the same id and kind. True when nothing matched or every removal was
    // sent.
    [[nodiscard]] bool RemoveGoal(const GoalConfig& goal);
    // Removes every goal on one of `types`; true when nothing matched.
    [[nodiscard]] bool RemoveGoalsOfDataTypes(const std::vector<SensorDataType>& types);
    // Sends every stored goal again (send results are not looked at).
    void PushAllGoals();

    // ---- Settings, forwarded only when subscribed (true without effect otherwise) ----
    // Each stores the setting in the configuration set, persists the whole set and sends it;
    // the result is the send result. While disconnected the set is only stored (true): the
    // nanoapp gets it on connection.
    [[nodiscard]] bool UpdateHeartRateAlert(const ::hmo::msg::HeartRateAlertConfiguration& config);
    [[nodiscard]] bool UpdateProfile(const ::hmo::msg::Profile& profile);
    [[nodiscard]] bool UpdateSwimmingPoolLength(float meters);
    // Subscribed by the low 8 bits of `config_id`; stored under the full id.
    [[nodiscard]] bool UpdateOemCustomConfiguration(int32_t config_id,
                                                    const std::vector<uint8_t>& data);
    void SubscribeToPlatformConfig(PlatformConfig config);
    void SubscribeToOemCustomConfig(uint8_t config_id);

    // ---- Geoid height ----
    // For tests only: where the nanoapp's geoid height questions go instead of the altitude
    // service client (an empty requester drops them).
    void SetMslConversionRequesterForTest(MslConversionRequester requester);
    // The altitude service's answer: sent to the nanoapp as it is (a failed lookup carries the
    // service's fallback values).
    void OnGeoidHeightReceivedCallback(bool success, double geoid_height_m, double latitude_deg,
                                       double longitude_deg, float expiration_distance_m);

  protected:
    bool StartWorkout() override;
    bool StopWorkout() override;
    bool PauseWorkout() override;
    bool ResumeWorkout() override;
    bool StartAlwaysOn() override;
    bool StopAlwaysOn() override;
    bool FlushBatchBuffer(SensorCounterType counter) override;
    bool SetOffset(const SensorDataOffset& offset) override;
    bool PushCalibration() override;
    bool PushAlwaysOnOffset() override;
    bool PushWorkoutOffset() override;
    void ClearLastValues(const std::vector<SensorDataType>& types) override;
    // A new segment starts from nothing: the old segment's total and statistics are not pushed
    // to the nanoapp as the new one's offsets.
    void ClearSegmentOffsets() override;
    void HandleSensorData(const void* message) override;
    void HandleDebugDump(int fd, const char** args, uint32_t num_args) const override;
    bool SubscribeForBatchingData(SensorCounterType counter, uint32_t batching_period_s) override;
    bool SubscribeForStreamingData(SensorCounterType counter) override;

  private:
    // Requests (lock held).
    bool UpdateTracking(::hmo::msg::TrackingCommand command, const SensorTrackingConfig& config,
                        const std::vector<SensorDataType>& types);
    bool UpdateBatchRate(int32_t rate, const std::vector<SensorDataType>& types);
    bool SendHmoMessageToNanoApp(::hmo::msg::ChreHostTag tag,
                                 const google::protobuf::MessageLite& message);
    bool SendAddGoal(const GoalConfig& goal);
    bool SendConfigurations();
    // Stores the whole configuration set in the file, reloads it and sends it when connected.
    bool PersistAndPushConfigurations();

    // Files (lock held).
    void ReadSetAlgoConfigFromFile();
    void WriteSetAlgoConfigToFile();
    void ReadLastPassiveUpdateFromFile();
    void UpdatePassiveOffset(const std::optional<::hmo::msg::MetricValue>& value);

    // Incoming messages (lock held).
    // A decoded batch; only the instance it names uses it.
    void HandleDataUpdates(const ::hmo::msg::DataUpdates& batch);
    void HandleMetricData(uint64_t timestamp_us, const ::hmo::msg::DataUpdate& update,
                          std::vector<SensorEvent>* events);
    void HandleStatsData(uint64_t timestamp_us, const ::hmo::msg::DataUpdate& update,
                         std::vector<SensorEvent>* events);
    void SaveLastReceivedMetricValue(const ::hmo::msg::DataUpdate& update);
    // Whether the update is a workout or always-on total below the one kept for its view.
    bool IsBelowLastTotal(const ::hmo::msg::DataUpdate& update) const;
    void SaveLastReceivedStatsValue(const ::hmo::msg::DataUpdate& update);
    void HandleAchievedGoal(const uint8_t* data, size_t size);
    void HandlePersistentConfiguration(const uint8_t* data, size_t size);
    void HandlePollGeoidHeight(const uint8_t* data, size_t size);
    void PublishAvailability(const std::vector<SensorEvent>& events);
    void CountSamples(const std::vector<SensorEvent>& events);

    // Constant after construction.
    const ::hmo::msg::CanonicalType canonical_type_;
    const std::vector<::hmo::msg::DataTypeDerivation> derivations_;
    std::vector<SensorDataType> always_on_types_;
    std::vector<SensorDataType> workout_types_;
    std::string algo_config_path_;
    std::string last_passive_update_path_;

    // Set by ShouldReceiveWorkoutEvents (no lock) and SetAggregation, read under the lock.
    std::atomic<bool> segment_derivations_{false};

    // Guarded by GlobalLock.
    uint32_t segment_id_ = 0;
    std::map<int32_t, GoalConfig> goals_;
    std::optional<::hmo::msg::MetricValue> last_always_on_total_;
    std::optional<::hmo::msg::MetricValue> last_workout_total_;
    std::optional<::hmo::msg::MetricValue> last_segment_total_;
    // The nanoapp was last told to resume (go on with) the workout, so its workout total may not
    // fall below the one kept. False from a start or stop until then: values of the previous
    // workout may still be on their way, and the new workout's must not be held below them.
    bool workout_total_continues_ = false;
    std::optional<::hmo::msg::StatsData> last_workout_stats_;
    std::optional<::hmo::msg::StatsData> last_segment_stats_;
    // The only copy of the configuration in memory; once created never dropped.
    std::optional<::hmo::msg::SetConfigurations> configurations_;
    // Set while the algo config file misses the latest set (its last write failed): reloading it
    // then would take back accepted updates.
    bool algo_config_file_stale_ = false;
    HmoReassemblyBuffer reassembly_;
    // The peers RouteSharedMessage routes among, as hmo clients (null for any other kind).
    std::vector<HmoClient*> shared_peers_;
    std::set<PlatformConfig> platform_subscriptions_;
    std::set<uint8_t> oem_subscriptions_;
    // Empty unless the instance has an altitude service client (or a test set one).
    MslConversionRequester msl_conversion_requester_;
    uint32_t undecodable_messages_ = 0;

    // Present only in the elevation gain instance. Declared last, so that its worker, which
    // calls back into this object, stops before any other member goes away.
    std::unique_ptr<AltitudeServiceClient> altitude_service_client_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
