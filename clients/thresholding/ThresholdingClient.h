// The client of the threshold nanoapp: the goals that no hmo client serves (distance, pace,
// average pace, the running dynamics, the per-segment goals and the rest of the goal set) and
// the segment transition goal, which ends the current segment of an aggregated workout.
//
// Owns: the goals in a GoalsManager (at most one threshold per goal kind and metric, whole
// workout and per segment apart), the segment transition goal, and the goal counters the dump
// prints. It tells the nanoapp which thresholds to watch, sends every stored goal again after
// each connection (nothing is persisted), and turns the nanoapp's crossing reports into goal
// events: an achieved threshold is reported once and forgotten, as the nanoapp forgets it too.
// Debounce times configured in the calibration store (milliseconds) go out as whole seconds.
// It tracks no data type: the routing layer never reaches it, only the goal routes do.
//
// One process-wide instance (MakeInstance), kept until exit.
// Threads and lock: goal operations on binder threads, connection changes and nanoapp messages
// on the context hub receive thread, the dump on a binder thread; all under GlobalLock, which
// guards every member below. Goal events are reported with it held.
#pragma once

#include <cstdint>
#include <vector>

#include "CalibrationManager.h"
#include "GoalsManager.h"
#include "clients/thresholding/ThresholdPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class ThresholdingClient : public ThresholdPbBuilder {
  public:
    static constexpr const char* kName = "Thresholding";

    // Creates the instance on the first call; later calls reuse it. Every call sets the callback
    // the goal events go to. The lock and the store are those of the first call. Never null.
    static ThresholdingClient* MakeInstance(SensorClientCallback* callback, const GlobalLock& lock,
                                            const CalibrationManager& calibration_manager);
    // For tests only: destroys the instance so that the next MakeInstance creates a fresh one.
    // The instance must no longer be registered with a live connection manager.
    static void ResetInstanceForTest();

    ~ThresholdingClient() override;

    // Each goal operation returns false on a lock timeout (counted as a lock failure).

    // Stores the goal's first threshold (replacing a stored one of the same kind on the same
    // metric), with the configured debounce, and sends the metric's thresholds. The result is
    // the send's: a goal that cannot be sent stays stored and goes out on the next connection;
    // one on a metric the nanoapp does not watch stays stored but is never sent.
    [[nodiscard]] bool AddGoal(const GoalConfig& goal);
    // Forgets the stored threshold of each kind the goal has, and clears those kinds on the
    // nanoapp; the metric's other kind stays watched. True when the clear request was sent
    // (also when nothing was stored).
    [[nodiscard]] bool RemoveGoal(const GoalConfig& goal);
    // RemoveGoal of the stored threshold with this id; true when none has it.
    [[nodiscard]] bool RemoveGoal(int32_t goal_id);
    // Forgets every goal on the given types (whole workout and per segment) and clears them on
    // the nanoapp. True when every clear request was sent.
    [[nodiscard]] bool RemoveGoalsOfDataTypes(const std::vector<SensorDataType>& types);
    // Replaces the segment transition goal and sends it. False, with nothing changed, for a goal
    // without threshold or not per segment.
    [[nodiscard]] bool AddSegmentTransitionGoal(const GoalConfig& goal);
    // Clears the segment transition goal; true when none was set.
    [[nodiscard]] bool RemoveSegmentTransitionGoal();

    // Marks the nanoapp connected and sends it every stored goal: the segment transition goal
    // first, then one request per stored threshold.
    void OnNanoappConnected() override;

    // Copies for tests: the stored goals (one configuration per threshold) and the segment
    // transition goal.
    std::vector<GoalConfig> GetGoalsForTest() const;
    GoalConfig GetSegmentTransitionGoalForTest() const;

  protected:
    void HandleSensorData(const void* message) override;
    void HandleDebugDump(int fd, const char** args, uint32_t num_args) const override;

  private:
    ThresholdingClient(SensorClientCallback* callback, const GlobalLock& lock,
                       const CalibrationManager& calibration_manager);

    // Each requires the lock.
    // The goal with its first threshold's debounce taken from the calibration store, if the
    // store configures one for the goal's metric and kind.
    GoalConfig WithConfiguredDebounce(const GoalConfig& goal) const;
    bool RemoveGoalLocked(const GoalConfig& goal);
    bool IsSegmentTransitionGoalSet() const;
    void CheckSensorValueForAchievedGoals(const ::orx_hal::threshold::Response& response);
    void HandleSegmentTransitionGoalEvent(const ::orx_hal::threshold::Response& response);
    void SendThresholdEvent(const AggregatedDataType& data_type, const GoalThreshold& threshold,
                            uint64_t timestamp_ns);

    // Constant after construction.
    const CalibrationManager& calibration_manager_;

    // Guarded by GlobalLock.
    GoalsManager goals_manager_;
    GoalConfig segment_transition_goal_;
    uint64_t add_goal_count_ = 0;
    uint64_t add_goal_failures_ = 0;
    uint64_t remove_goal_count_ = 0;
    uint64_t remove_goal_failures_ = 0;
    uint64_t achieved_goals_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
