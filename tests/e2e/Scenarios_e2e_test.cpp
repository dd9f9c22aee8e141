// The shipped scenarios run whole: healthservices-sim starts the daemon with the simulated hub in
// a process of its own, and these tests read what its listener printed. They check what the
// platform relies on: totals continue from their offsets and never go back, no value arrives
// twice, across lost connections and an unloaded nanoapp too; streamed data reaches the
// listener about once a second; every flush completes, even when the nanoapps never answer it;
// an interval run switches segments on its distance goals and delivers each segment whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/JsonReader.h"
#include "support/SimulatorProcess.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::sim {
namespace {

using testing_support::TempHostRoot;

constexpr auto kRunLimit = std::chrono::seconds(120);

// One metric value as the listener received it.
struct Sample {
    int64_t t_ms = 0;  // when the listener got it
    int64_t timestamp_ns = 0;
    double value = 0;
};

// One statistics value as the listener received it.
struct StatsSample {
    int64_t t_ms = 0;
    int64_t timestamp_ns = 0;
    double minimum = 0;
    double maximum = 0;
    double average = 0;
};

// What one run printed.
struct ScenarioOutput {
    int exit_status = -1;
    std::vector<Json> lines;
    std::string dump;

    // Lines with `key` (and, when given, `key` == `value`), in order.
    std::vector<Json> Lines(const std::string& key, const std::optional<Json>& value = {}) const {
        std::vector<Json> found;
        for (const Json& line : lines) {
            if (line.contains(key) && (!value || line[key] == *value)) found.push_back(line);
        }
        return found;
    }
    int64_t TimeOf(const std::string& key, const Json& value, size_t nth = 0) const {
        const auto found = Lines(key, value);
        return nth < found.size() ? found[nth]["t_ms"].get<int64_t>() : -1;
    }
    // Every metric value of `data_type` for the whole workout (or the always-on day), in
    // delivery order; per-segment values are left out.
    std::vector<Sample> Metrics(const std::string& data_type) const {
        std::vector<Sample> samples;
        for (const Json& line : Lines("listener", Json("onDataUpdate"))) {
            for (const Json& update : line["updates"]) {
                if (!update.contains("metricData")) continue;
                const Json& metric = update["metricData"];
                if (metric["dataType"] != data_type || SegmentOf(metric)) continue;
                const Json& value = metric["value"];
                Sample sample;
                sample.t_ms = line["t_ms"].get<int64_t>();
                sample.timestamp_ns = metric["timestampNanos"].get<int64_t>();
                sample.value = value.contains("intValue") ? value["intValue"].get<double>()
                                                          : value["floatValue"].get<double>();
                samples.push_back(sample);
            }
        }
        return samples;
    }
    // The segment a value belongs to (absent: the whole workout).
    static std::optional<int32_t> SegmentOf(const Json& value) {
        const auto info = value.find("aggregationInfo");
        if (info == value.end() || info->is_null()) return std::nullopt;
        return (*info)["id"].get<int32_t>();
    }
    // Every statistics value of `data_type` for the span `segment` (absent: the whole workout),
    // in delivery order.
    std::vector<StatsSample> Stats(const std::string& data_type,
                                   std::optional<int32_t> segment = std::nullopt) const {
        std::vector<StatsSample> found;
        for (const Json& line : Lines("listener", Json("onDataUpdate"))) {
            for (const Json& update : line["updates"]) {
                if (!update.contains("statsData")) continue;
                const Json& stats = update["statsData"];
                if (stats["dataType"] != data_type || SegmentOf(stats) != segment) continue;
                const Json& value = stats["value"].contains("floatStatsValue")
                                            ? stats["value"]["floatStatsValue"]
                                            : stats["value"]["intStatsValue"];
                found.push_back(
                        {line["t_ms"].get<int64_t>(), stats["timestampNanos"].get<int64_t>(),
                         value["minimumValue"].get<double>(), value["maximumValue"].get<double>(),
                         value["averageValue"].get<double>()});
            }
        }
        return found;
    }
    std::vector<int64_t> DataCallTimes() const {
        std::vector<int64_t> times;
        for (const Json& line : Lines("listener", Json("onDataUpdate"))) {
            times.push_back(line["t_ms"].get<int64_t>());
        }
        return times;
    }
    std::vector<int32_t> CompletedFlushes() const {
        std::vector<int32_t> ids;
        for (const Json& line : Lines("listener", Json("onFlushCompleted"))) {
            ids.push_back(line["id"].get<int32_t>());
        }
        return ids;
    }
    std::vector<int32_t> AchievedGoalIds() const {
        std::vector<int32_t> ids;
        for (const Json& line : Lines("listener", Json("onGoalsAchieved"))) {
            for (const Json& goal : line["goals"]) ids.push_back(goal["goalId"].get<int32_t>());
        }
        return ids;
    }
};

// Runs one shipped scenario; the output must be JSON lines up to the dump's line, then the dump.
ScenarioOutput RunScenario(const std::string& file) {
    TempHostRoot root;
    const auto result = testing_support::RunSimulator(
            {"--quiet-log", "--trace", "-", "--host-root", root.path() + "/watch",
             testing_support::ScenarioDirectory() + "/" + file},
            root.path(), kRunLimit);
    ScenarioOutput run;
    EXPECT_TRUE(result.started) << testing_support::SimulatorPath();
    EXPECT_FALSE(result.timed_out) << file;
    run.exit_status = result.exit_status;
    std::istringstream out(result.out);
    std::string text;
    bool in_dump = false;
    while (std::getline(out, text)) {
        if (in_dump) {
            run.dump += text + "\n";
            continue;
        }
        Json line;
        std::string error;
        if (!ParseJsonDocument(text, &line, &error)) {
            ADD_FAILURE() << file << ": not a JSON line: " << text;
            continue;
        }
        EXPECT_TRUE(line.contains("t_ms")) << text;
        in_dump = line.contains("dump");
        run.lines.push_back(std::move(line));
    }
    EXPECT_TRUE(in_dump) << file << ": no dump; standard error:\n" << result.err;
    return run;
}

// Checks a cumulative total: it starts at or above `offset`, never goes back, and no value
// arrives twice (the coprocessor's timestamps strictly rise).
void ExpectTotalContinues(const ScenarioOutput& run, const std::string& data_type, double offset,
                          int64_t until_t_ms = INT64_MAX) {
    SCOPED_TRACE(data_type);
    std::vector<Sample> samples = run.Metrics(data_type);
    std::erase_if(samples, [&](const Sample& sample) { return sample.t_ms > until_t_ms; });
    ASSERT_FALSE(samples.empty());
    EXPECT_GE(samples.front().value, offset);
    for (size_t i = 1; i < samples.size(); ++i) {
        EXPECT_GE(samples[i].value, samples[i - 1].value)
                << "went back at t_ms " << samples[i].t_ms;
        EXPECT_GT(samples[i].timestamp_ns, samples[i - 1].timestamp_ns)
                << "delivered twice (or out of order) at t_ms " << samples[i].t_ms;
    }
    EXPECT_GT(samples.back().value, samples.front().value) << "never counted";
}

void ExpectEveryCallSucceeded(const ScenarioOutput& run,
                              const std::vector<std::string>& operations) {
    for (const std::string& operation : operations) {
        const auto calls = run.Lines("call", Json(operation));
        ASSERT_FALSE(calls.empty()) << operation;
        for (const Json& call : calls) EXPECT_TRUE(call["ok"].get<bool>()) << call.dump();
    }
}

// While data streams, the listener gets one onDataUpdate about every second: never two within
// a second unless a flush sent the batch early, and no silence of two seconds.
void ExpectOneDeliveryPerSecond(const ScenarioOutput& run, int64_t from_ms, int64_t to_ms) {
    std::vector<std::pair<int64_t, int64_t>> flushes;  // from the call to its completion
    for (const Json& call : run.Lines("call", Json("flush"))) {
        // The call's line is written once it returns; the flush sends the batch while it runs.
        // Both times are whole milliseconds: a millisecond more for the rounding.
        const int64_t asked =
                call["t_ms"].get<int64_t>() - call.value("call_ms", int64_t{0}) - 1;
        const auto completed = run.Lines("listener", Json("onFlushCompleted"));
        int64_t done = asked;
        for (const Json& line : completed) {
            if (line["t_ms"].get<int64_t>() >= asked) {
                done = line["t_ms"].get<int64_t>();
                break;
            }
        }
        flushes.emplace_back(asked, done);
    }
    const auto flush_driven = [&](int64_t t) {
        return std::any_of(flushes.begin(), flushes.end(),
                           [t](const auto& f) { return t >= f.first && t <= f.second; });
    };
    std::vector<int64_t> times;
    for (int64_t t : run.DataCallTimes()) {
        if (t >= from_ms && t <= to_ms) times.push_back(t);
    }
    ASSERT_GE(times.size(), static_cast<size_t>((to_ms - from_ms) / 1000 - 1));
    for (size_t i = 1; i < times.size(); ++i) {
        const int64_t gap = times[i] - times[i - 1];
        EXPECT_LT(gap, 2000) << "silence before t_ms " << times[i];
        if (!flush_driven(times[i])) {
            EXPECT_GE(gap, 900) << "a second delivery within a second at t_ms " << times[i];
        }
    }
}

// Pace (ms per km) and speed (m/s) arrive together and agree; the workout's statistics of each
// are consistent and cover every value measured up to them, across pauses.
void ExpectPaceAndSpeedWithStatistics(const ScenarioOutput& run) {
    const std::vector<Sample> paces = run.Metrics("PACE");
    const std::vector<Sample> speeds = run.Metrics("SPEED");
    ASSERT_FALSE(paces.empty());
    ASSERT_EQ(paces.size(), speeds.size()) << "the person never stood still";
    for (size_t i = 0; i < paces.size(); ++i) {
        EXPECT_EQ(paces[i].timestamp_ns, speeds[i].timestamp_ns);
        EXPECT_NEAR(paces[i].value * speeds[i].value, 1e6, 1e6 * 1e-4)
                << "at t_ms " << paces[i].t_ms;
    }
    for (const auto& [stats_type, type] :
         {std::pair{"PACE_STATS", "PACE"}, std::pair{"SPEED_STATS", "SPEED"}}) {
        SCOPED_TRACE(stats_type);
        const std::vector<StatsSample> stats = run.Stats(stats_type);
        ASSERT_FALSE(stats.empty());
        for (const StatsSample& sample : stats) {
            EXPECT_LE(sample.minimum, sample.average * (1 + 1e-6));
            EXPECT_LE(sample.average, sample.maximum * (1 + 1e-6));
        }
        const StatsSample& last = stats.back();
        double lowest = INFINITY;
        double highest = -INFINITY;
        for (const Sample& value : run.Metrics(type)) {
            if (value.timestamp_ns > last.timestamp_ns) continue;
            lowest = std::min(lowest, value.value);
            highest = std::max(highest, value.value);
        }
        EXPECT_NEAR(last.minimum, lowest, lowest * 1e-5);
        EXPECT_NEAR(last.maximum, highest, highest * 1e-5);
    }
}

const char* const kWorkoutTotals[] = {"EXERCISE_STEP_COUNT", "EXERCISE_DISTANCE",
                                      "EXERCISE_ALL_CALORIES", "EXERCISE_ELEVATION_GAIN"};

TEST(ScenariosEndToEndTest, OutdoorRun) {
    const ScenarioOutput run = RunScenario("outdoor_run.json");
    ASSERT_EQ(run.exit_status, 0);
    ASSERT_FALSE(run.Lines("hub_connected", Json(true)).empty()) << "the service never connected";
    ExpectEveryCallSucceeded(run, {"setDataListener", "setProfile", "startTracking", "addGoal",
                                   "pauseTracking", "resumeTracking", "flush", "stopTracking"});

    // Continued from the platform's totals.
    ExpectTotalContinues(run, "EXERCISE_STEP_COUNT", 1200);
    ExpectTotalContinues(run, "EXERCISE_DISTANCE", 950.5);
    ExpectTotalContinues(run, "EXERCISE_ALL_CALORIES", 0);
    ExpectTotalContinues(run, "EXERCISE_ELEVATION_GAIN", 0);

    const int64_t started = run.TimeOf("call", Json("startTracking"));
    const int64_t paused = run.TimeOf("call", Json("pauseTracking"));
    const int64_t resumed = run.TimeOf("call", Json("resumeTracking"));
    const int64_t stopped = run.TimeOf("call", Json("stopTracking"));
    ASSERT_TRUE(started >= 0 && paused > started && resumed > paused && stopped > resumed);
    // The first batch of each stretch needs a second to form.
    ExpectOneDeliveryPerSecond(run, started + 1500, paused);
    ExpectOneDeliveryPerSecond(run, resumed + 1500, stopped);

    // Paused totals stand still (a batch formed just before the pause may still arrive).
    for (const char* type : kWorkoutTotals) {
        std::optional<double> at_pause;
        for (const Sample& sample : run.Metrics(type)) {
            if (sample.t_ms <= paused + 1500) continue;
            if (sample.t_ms >= resumed) break;
            if (!at_pause) at_pause = sample.value;
            EXPECT_EQ(sample.value, *at_pause) << type << " counted while paused";
        }
        std::vector<Sample> after_resume;
        for (const Sample& sample : run.Metrics(type)) {
            if (sample.t_ms > resumed + 1500) after_resume.push_back(sample);
        }
        EXPECT_FALSE(after_resume.empty()) << type << " did not resume";
    }

    // Pace, speed and stride length from the metrics manager and cadence from the sensor
    // publisher, with their workout statistics, before the pause and after the resume.
    ExpectPaceAndSpeedWithStatistics(run);
    for (const char* type : {"PACE", "SPEED", "STRIDE_LENGTH", "STEPS_PER_MINUTE"}) {
        const std::vector<Sample> samples = run.Metrics(type);
        EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [&](const Sample& s) {
            return s.t_ms < paused;
        })) << type;
        EXPECT_TRUE(std::any_of(samples.begin(), samples.end(),
                                [&](const Sample& s) { return s.t_ms > resumed + 1500; }))
                << type << " did not resume";
    }
    for (const char* type : {"STRIDE_LENGTH_STATS", "STEPS_PER_MINUTE_STATS"}) {
        EXPECT_FALSE(run.Stats(type).empty()) << type;
    }

    // The three goals (steps, heart rate, pace) are reached once each; both flushes complete
    // once, each waited for successfully.
    std::vector<int32_t> goals = run.AchievedGoalIds();
    std::sort(goals.begin(), goals.end());
    EXPECT_EQ(goals, (std::vector<int32_t>{7, 8, 9}));
    EXPECT_EQ(run.CompletedFlushes(), (std::vector<int32_t>{1, 2}));
    for (const Json& wait : run.Lines("wait_for_flush")) EXPECT_TRUE(wait["ok"].get<bool>());

    EXPECT_FALSE(run.dump.empty());
}

TEST(ScenariosEndToEndTest, AlwaysOnDayCompressedIntoSeconds) {
    const ScenarioOutput run = RunScenario("always_on_day.json");
    ASSERT_EQ(run.exit_status, 0);
    ASSERT_FALSE(run.Lines("hub_connected", Json(true)).empty()) << "the service never connected";
    ExpectEveryCallSucceeded(run, {"startTracking", "addGoal", "flush"});

    for (const char* type : {"PASSIVE_STEP_COUNT", "PASSIVE_DISTANCE", "PASSIVE_ALL_CALORIES",
                             "PASSIVE_ELEVATION_GAIN", "PASSIVE_FLOORS"}) {
        ExpectTotalContinues(run, type, 0);
        // The whole day went through, in the person's own time.
        const std::vector<Sample> samples = run.Metrics(type);
        ASSERT_FALSE(samples.empty()) << type;
        const double hours =
                static_cast<double>(samples.back().timestamp_ns - samples.front().timestamp_ns) /
                3.6e12;
        EXPECT_GE(hours, 23.0) << type;
    }
    // The walks and the evening run make more than the goal's 10000 steps.
    EXPECT_GT(run.Metrics("PASSIVE_STEP_COUNT").back().value, 10000);
    EXPECT_EQ(run.AchievedGoalIds(), (std::vector<int32_t>{1}));
    EXPECT_EQ(run.CompletedFlushes(), (std::vector<int32_t>{1, 2}));

    // Hundreds of samples in 15 seconds, yet at most one delivery per second plus the flushes.
    const std::vector<int64_t> calls = run.DataCallTimes();
    ASSERT_FALSE(calls.empty());
    EXPECT_LE(calls.size(), static_cast<size_t>(calls.back() / 1000 + 1 + 2));
    EXPECT_GT(run.Metrics("PASSIVE_STEP_COUNT").size(), 5 * calls.size());
}

TEST(ScenariosEndToEndTest, StormyRunLosesNothingAcrossReconnections) {
    const ScenarioOutput run = RunScenario("stormy_run.json");
    ASSERT_EQ(run.exit_status, 0);
    ASSERT_FALSE(run.Lines("hub_connected", Json(true)).empty()) << "the service never connected";
    ExpectEveryCallSucceeded(run, {"startTracking", "flush", "stopTracking"});
    const auto drops = run.Lines("fault", Json("drop_connection"));
    ASSERT_EQ(drops.size(), 3u);
    for (const Json& drop : drops) EXPECT_TRUE(drop["ok"].get<bool>()) << "no connection to drop";

    // Across both losses, the unloaded nanoapp and the malformed messages: continued from the
    // offsets, never back, never twice, until the platform ends the first run.
    const int64_t first_run_end = run.TimeOf("call", Json("stopTracking"), 0);
    ASSERT_GT(first_run_end, 0);
    ExpectTotalContinues(run, "EXERCISE_STEP_COUNT", 500, first_run_end);
    ExpectTotalContinues(run, "EXERCISE_DISTANCE", 400, first_run_end);
    ExpectTotalContinues(run, "EXERCISE_ALL_CALORIES", 0, first_run_end);
    ExpectTotalContinues(run, "EXERCISE_ELEVATION_GAIN", 0, first_run_end);

    // The first run was stopped and a second started while the hub was away: the second counts
    // from zero on every client, never on from the first run's totals. The two runs are told
    // apart by the coprocessor's timestamps, whenever the listener got the last batch: the last
    // gap of more than 2.5 s between two of them is the third outage (the stall that follows does
    // not stop the data).
    const int64_t second_run_start = run.TimeOf("call", Json("startTracking"), 1);
    ASSERT_GE(second_run_start, first_run_end);
    constexpr int64_t kThirdOutageGapNs = 2'500'000'000;
    for (const char* type : kWorkoutTotals) {
        SCOPED_TRACE(type);
        std::vector<Sample> samples = run.Metrics(type);
        std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
            return a.timestamp_ns < b.timestamp_ns;
        });
        auto second_run = samples.end();
        for (auto it = samples.begin(); it != samples.end() && std::next(it) != samples.end();
             ++it) {
            if (std::next(it)->timestamp_ns - it->timestamp_ns > kThirdOutageGapNs) second_run = it;
        }
        ASSERT_NE(second_run, samples.end()) << "the second run never counted";
        const double first_run_last = second_run->value;
        const double second_run_first = std::next(second_run)->value;
        EXPECT_GT(std::next(second_run)->t_ms, second_run_start);
        EXPECT_LT(second_run_first, first_run_last);
        EXPECT_LT(second_run_first, 100.0);
    }

    // While the hub did not read, every call still answered well within the lock timeouts.
    const int64_t stall = run.TimeOf("fault", Json("stop_reading"));
    ASSERT_GT(stall, second_run_start);
    for (const Json& call : run.Lines("call")) {
        if (call.contains("call_ms")) {
            EXPECT_LT(call["call_ms"].get<double>(), 2000) << call.dump();
        }
    }
    // The stall did bite: the socket filled and later goals could not be sent.
    const auto goals = run.Lines("call", Json("addGoal"));
    ASSERT_EQ(goals.size(), 1u);
    EXPECT_GT(goals[0]["refused"].get<double>(), 0) << goals[0].dump();

    // Every total, the distance of the reloaded nanoapp included, comes back after the second
    // reconnection and after the malformed messages, carrying on from where it was.
    const int64_t second_drop = drops[1]["t_ms"].get<int64_t>();
    const int64_t malformed = run.TimeOf("fault", Json("send_malformed"));
    ASSERT_GT(malformed, second_drop);
    for (const char* type : kWorkoutTotals) {
        const std::vector<Sample> samples = run.Metrics(type);
        std::optional<double> before_drop;
        bool after_reconnection = false;
        bool after_malformed = false;
        for (const Sample& sample : samples) {
            if (sample.t_ms <= second_drop) before_drop = sample.value;
            after_reconnection = after_reconnection || sample.t_ms > second_drop;
            after_malformed = after_malformed || sample.t_ms > malformed;
        }
        EXPECT_TRUE(before_drop.has_value()) << type;
        EXPECT_TRUE(after_reconnection) << type << " did not come back after the reconnection";
        EXPECT_TRUE(after_malformed) << type << " stopped after the malformed messages";
    }

    // Flush 1 had every answer withheld: the service completed it by itself after its 5-second
    // wait. Flush 2 was answered at once.
    EXPECT_EQ(run.CompletedFlushes(), (std::vector<int32_t>{1, 2}));
    const int64_t flush1_asked = run.TimeOf("call", Json("flush"), 0);
    const int64_t flush2_asked = run.TimeOf("call", Json("flush"), 1);
    const int64_t flush1_done = run.TimeOf("listener", Json("onFlushCompleted"), 0);
    const int64_t flush2_done = run.TimeOf("listener", Json("onFlushCompleted"), 1);
    EXPECT_GE(flush1_done - flush1_asked, 4500);
    EXPECT_LT(flush2_done - flush2_asked, 4500);
    for (const Json& wait : run.Lines("wait_for_flush")) EXPECT_TRUE(wait["ok"].get<bool>());

    EXPECT_FALSE(run.dump.empty());
}

TEST(ScenariosEndToEndTest, AutoStartOffersTheRunAndItsEnd) {
    const ScenarioOutput run = RunScenario("auto_start.json");
    ASSERT_EQ(run.exit_status, 0);
    ASSERT_FALSE(run.Lines("hub_connected", Json(true)).empty()) << "the service never connected";
    ExpectEveryCallSucceeded(run, {"setProfile", "getAutoStartCapabilities",
                                   "startAutomaticExerciseDetection", "startTracking",
                                   "stopTracking", "stopAutomaticExerciseDetection"});
    const Json capabilities = run.Lines("call", Json("getAutoStartCapabilities"))[0]["result"];
    EXPECT_EQ(capabilities["entries"].size(), 6u);
    for (const Json& wait : run.Lines("wait_for_auto_exercise")) {
        EXPECT_TRUE(wait["ok"].get<bool>()) << wait.dump();
    }

    // The run is offered once, after the person started running, before the platform starts
    // the workout; its end is offered once, during the workout.
    std::vector<std::pair<int64_t, Json>> events;
    for (const Json& line : run.Lines("listener", Json("onDataUpdate"))) {
        for (const Json& update : line["updates"]) {
            if (update.contains("autoExerciseEvent")) {
                events.emplace_back(line["t_ms"].get<int64_t>(), update["autoExerciseEvent"]);
            }
        }
    }
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(events[0].second.contains("autoStart")) << events[0].second.dump();
    EXPECT_EQ(events[0].second["autoStart"]["exerciseType"], "RUNNING");
    EXPECT_EQ(events[0].second["autoStart"]["detectionState"], 0);
    ASSERT_TRUE(events[1].second.contains("autoStop")) << events[1].second.dump();
    const int64_t enabled = run.TimeOf("call", Json("startAutomaticExerciseDetection"));
    const int64_t started = run.TimeOf("call", Json("startTracking"));
    const int64_t stopped = run.TimeOf("call", Json("stopTracking"));
    EXPECT_LT(enabled, events[0].first);
    EXPECT_LE(events[0].first, started);
    EXPECT_LT(started, events[1].first);
    EXPECT_LE(events[1].first, stopped);
    // The nanoapp's own time: the stop comes about 20 simulated seconds after the start.
    const int64_t between_ns = events[1].second["autoStop"]["timestampNanos"].get<int64_t>() -
                               events[0].second["autoStart"]["timestampNanos"].get<int64_t>();
    EXPECT_NEAR(static_cast<double>(between_ns) / 1e9, 23.0, 2.0);

    EXPECT_NE(run.dump.find("Failed requests: 0\n"), std::string::npos);
    EXPECT_NE(run.dump.find("Exercise Type: RUNNING (2), Notification Latency: 0 ms, "
                            "AutoStart: Disabled\n"),
              std::string::npos)
            << run.dump;
}

TEST(ScenariosEndToEndTest, GoalsRunAchievesEachWatchedGoalOnce) {
    const ScenarioOutput run = RunScenario("goals_run.json");
    ASSERT_EQ(run.exit_status, 0);
    ASSERT_FALSE(run.Lines("hub_connected", Json(true)).empty()) << "the service never connected";
    ExpectEveryCallSucceeded(run, {"startTracking", "addGoal", "removeGoal", "stopTracking"});
    // The average pace goal holds from the start and is reported after its debounce; the
    // distance goal after 40 m; the withdrawn pace goal never.
    std::vector<int32_t> achieved;
    for (const Json& line : run.Lines("listener", Json("onGoalsAchieved"))) {
        for (const Json& goal : line["goals"]) achieved.push_back(goal["goalId"].get<int32_t>());
    }
    EXPECT_EQ(achieved, (std::vector<int32_t>{2, 1}));
    EXPECT_NE(run.dump.find("AddGoal: 3, AddGoal failures: 0\n"
                            "RemoveGoal: 1, RemoveGoal failures: 0\n"
                            "AchievedGoals: 2\n"),
              std::string::npos)
            << run.dump;
}

// The interval run: segments 1 to 6 are the fast and easy stretches, 2 to 6 started by the
// service itself when the threshold nanoapp reported each stretch's distance, 7 by the platform.
TEST(ScenariosEndToEndTest, IntervalsSwitchSegmentsOnTheirDistanceGoals) {
    const ScenarioOutput run = RunScenario("intervals.json");
    ASSERT_EQ(run.exit_status, 0);
    ASSERT_FALSE(run.Lines("hub_connected", Json(true)).empty()) << "the service never connected";
    ExpectEveryCallSucceeded(run, {"startTrackingWithAggregations", "scheduleAggregationTransition",
                                   "startNewAggregations", "flush", "stopTracking"});
    for (const Json& wait : run.Lines("wait_for_aggregation")) {
        EXPECT_TRUE(wait["ok"].get<bool>()) << wait.dump();
    }

    // Walk the trace in order: which segment has started, and the step counts as they arrive.
    std::vector<int32_t> started;
    std::map<int32_t, std::vector<double>> segment_steps;  // per segment, in arrival order
    std::vector<double> workout_steps;
    for (const Json& line : run.lines) {
        if (line.value("listener", "") == "onAggregationsStarted") {
            for (const Json& aggregation : line["aggregations"]) {
                started.push_back(aggregation["id"].get<int32_t>());
            }
            continue;
        }
        if (line.value("listener", "") != "onDataUpdate") continue;
        for (const Json& update : line["updates"]) {
            if (!update.contains("metricData")) continue;
            const Json& metric = update["metricData"];
            if (metric["dataType"] != "EXERCISE_STEP_COUNT") continue;
            const double value = metric["value"]["intValue"].get<double>();
            if (!metric.contains("aggregationInfo") || metric["aggregationInfo"].is_null()) {
                workout_steps.push_back(value);
                continue;
            }
            const int32_t segment = metric["aggregationInfo"]["id"].get<int32_t>();
            // Every sample of a segment arrives before its successor is announced.
            ASSERT_FALSE(started.empty());
            EXPECT_GE(segment, started.back())
                    << "segment " << segment << " delivered at t_ms " << line["t_ms"]
                    << " after segment " << started.back() << " started";
            segment_steps[segment].push_back(value);
        }
    }
    EXPECT_EQ(started, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));

    // Per-segment totals start again at every segment and only grow within it.
    for (int32_t segment = 1; segment <= 7; ++segment) {
        SCOPED_TRACE("segment " + std::to_string(segment));
        const std::vector<double>& steps = segment_steps[segment];
        ASSERT_FALSE(steps.empty());
        EXPECT_LT(steps.front(), 30) << "did not start again";
        for (size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i], steps[i - 1]);
        // 400 m at 2.7 steps/s and 3 m/s, 200 m at 1.8 steps/s and 1.4 m/s.
        if (segment <= 5) {
            EXPECT_GT(steps.back(), segment % 2 == 1 ? 300 : 200);
        } else if (segment == 6) {
            EXPECT_GT(steps.back(), 120);
        }
    }
    // Pace and speed statistics per segment, tagged with the segment, start again in every
    // segment: the fast ones average a runner's speed, the easy ones a walker's (carried over,
    // they would average about 2.2 m/s and 530000 ms/km). Each segment's distance starts again
    // too.
    ExpectPaceAndSpeedWithStatistics(run);
    for (int32_t segment = 1; segment <= 7; ++segment) {
        SCOPED_TRACE("segment " + std::to_string(segment));
        const std::vector<StatsSample> speed = run.Stats("SPEED_STATS", segment);
        const std::vector<StatsSample> pace = run.Stats("PACE_STATS", segment);
        ASSERT_FALSE(speed.empty());
        ASSERT_FALSE(pace.empty());
        const bool fast = segment <= 5 && segment % 2 == 1;
        // A runner's 3 m/s and a walker's 1.4 m/s, with room for the samples of the moment of
        // the switch, which a loaded machine delivers a little late.
        if (fast) {
            EXPECT_GT(speed.back().average, 2.5);
            EXPECT_LT(pace.back().average, 420000);
        } else {
            EXPECT_LT(speed.back().average, 1.8);
            EXPECT_GT(pace.back().average, 560000);
        }
        std::vector<double> distances;
        for (const Json& line : run.Lines("listener", Json("onDataUpdate"))) {
            for (const Json& update : line["updates"]) {
                if (update.contains("metricData") &&
                    update["metricData"]["dataType"] == "EXERCISE_DISTANCE" &&
                    ScenarioOutput::SegmentOf(update["metricData"]) == segment) {
                    distances.push_back(update["metricData"]["value"]["floatValue"].get<double>());
                }
            }
        }
        ASSERT_FALSE(distances.empty());
        EXPECT_LT(distances.front(), 30) << "did not start again";
        // Segments 1 to 5 end on their distance goals; the platform's lap ends segment 6 after a
        // wait in real time, which a loaded machine shortens in the person's time.
        if (segment <= 5) {
            EXPECT_GT(distances.back(), fast ? 350 : 170);
        } else if (segment == 6) {
            EXPECT_GT(distances.back(), 120);
        }
    }
    // The whole workout's statistics span every segment.
    ASSERT_FALSE(run.Stats("SPEED_STATS").empty());
    EXPECT_LT(run.Stats("SPEED_STATS").back().minimum, 1.6);
    EXPECT_GT(run.Stats("SPEED_STATS").back().maximum, 2.7);
    EXPECT_FALSE(run.Metrics("STEPS_PER_MINUTE").empty());

    // The whole workout's totals go on across every switch.
    ASSERT_FALSE(workout_steps.empty());
    for (size_t i = 1; i < workout_steps.size(); ++i) {
        EXPECT_GE(workout_steps[i], workout_steps[i - 1]) << "workout steps went back";
    }
    EXPECT_GT(workout_steps.back(), 5 * 250);
    ExpectTotalContinues(run, "EXERCISE_DISTANCE", 0);
    EXPECT_GT(run.Metrics("EXERCISE_DISTANCE").back().value, 3 * 600);

    // The transition goals end segments; they are never reported as goals. The platform's own
    // flush is the only one it hears of.
    EXPECT_TRUE(run.Lines("listener", Json("onGoalsAchieved")).empty());
    EXPECT_EQ(run.CompletedFlushes(), (std::vector<int32_t>{1}));
    EXPECT_NE(run.dump.find("Number of segment transitions: 5\n"), std::string::npos) << run.dump;
    EXPECT_EQ(run.dump.find("stray samples"), std::string::npos) << run.dump;
    EXPECT_NE(run.dump.find("Failed requests: 0\n"), std::string::npos) << run.dump;
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::sim
