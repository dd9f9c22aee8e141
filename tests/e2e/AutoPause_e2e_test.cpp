// The traffic-light run, played whole by healthservices-sim in a process of its own over the real
// context hub socket: the auto-pause nanoapp pauses the workout a few seconds into the stop and
// resumes it as the runner sets off. Each event must reach the platform at once, while the
// distance of the same moments waits for its 10-second batch; and the heart-rate configuration
// nanoapp must have followed the workout through start, pause, resume and stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "sim/JsonReader.h"
#include "support/SimulatorProcess.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::sim {
namespace {

using testing::ElementsAre;
using testing_support::TempHostRoot;

constexpr auto kRunLimit = std::chrono::seconds(120);
// What the scenario asks: distance batched for 10 s of the run's time, which runs at double
// speed.
constexpr double kBatchLatencyMs = 10000.0 / 2;

// A value as the platform received it: when it arrived (the run's clock, ms) and when it was
// measured (the coprocessor's clock, ns).
struct Delivery {
    double t_ms = 0;
    int64_t timestamp_ns = 0;
};

struct RunOutput {
    std::vector<Json> lines;
    double time_scale = 1;

    std::vector<Delivery> Distance() const {
        std::vector<Delivery> found;
        ForEachUpdate([&](const Json& line, const Json& update) {
            if (!update.contains("metricData")) return;
            const Json& metric = update["metricData"];
            if (metric["dataType"] != "EXERCISE_DISTANCE") return;
            found.push_back({line["t_ms"].get<double>(), metric["timestampNanos"].get<int64_t>()});
        });
        return found;
    }
    // The auto-pause events with their state flags (true: resumed).
    std::vector<std::pair<Delivery, bool>> AutoPauses() const {
        std::vector<std::pair<Delivery, bool>> found;
        ForEachUpdate([&](const Json& line, const Json& update) {
            if (!update.contains("autoExerciseEvent")) return;
            const Json& event = update["autoExerciseEvent"];
            if (!event.contains("autoPause")) return;
            found.push_back({{line["t_ms"].get<double>(),
                              event["autoPause"]["timestampNanos"].get<int64_t>()},
                             event["autoPause"]["stateFlag"].get<bool>()});
        });
        return found;
    }
    std::vector<std::string> HeartRateConfigurationRequests() const {
        for (const Json& line : lines) {
            if (line.contains("heard") && line["nanoapp"] == "heart rate configuration") {
                return line["heard"].get<std::vector<std::string>>();
            }
        }
        return {};
    }

  private:
    template <typename F>
    void ForEachUpdate(F&& f) const {
        for (const Json& line : lines) {
            if (!line.contains("listener") || line["listener"] != "onDataUpdate") continue;
            for (const Json& update : line["updates"]) f(line, update);
        }
    }
};

RunOutput RunTrafficLight() {
    TempHostRoot root;
    const auto result = testing_support::RunSimulator(
            {"--quiet-log", "--trace", "-", "--host-root", root.path() + "/watch",
             testing_support::ScenarioDirectory() + "/traffic_light_run.json"},
            root.path(), kRunLimit);
    EXPECT_TRUE(result.started) << testing_support::SimulatorPath();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    RunOutput run;
    std::istringstream out(result.out);
    std::string text;
    while (std::getline(out, text)) {
        Json line;
        std::string error;
        if (!ParseJsonDocument(text, &line, &error)) continue;  // the dump's text
        if (line.contains("time_scale")) run.time_scale = line["time_scale"].get<double>();
        if (line.contains("wait_for_auto_exercise")) {
            EXPECT_TRUE(line["ok"].get<bool>()) << text;
        }
        if (line.contains("call")) {
            EXPECT_TRUE(line["ok"].get<bool>()) << text;
        }
        run.lines.push_back(std::move(line));
        if (run.lines.back().contains("dump")) break;
    }
    return run;
}

TEST(AutoPauseEndToEndTest, TrafficLightPausesAndResumesAtOnceAheadOfTheBatchedDistance) {
    const RunOutput run = RunTrafficLight();
    const std::vector<Delivery> distance = run.Distance();
    const auto pauses = run.AutoPauses();
    ASSERT_GE(distance.size(), 10u);
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_FALSE(pauses[0].second) << "first a pause";
    EXPECT_TRUE(pauses[1].second) << "then the resume";
    // Paused a few seconds into the 30-second stop, resumed when it ended (the run's time).
    const double stopped_s = (pauses[1].first.timestamp_ns - pauses[0].first.timestamp_ns) / 1e9;
    EXPECT_NEAR(stopped_s, 27, 2);

    // How late a value reached the platform, up to a constant: its arrival less the moment it
    // was measured, both on the run's clock. The freshest distance (the newest of a batch) sets
    // the constant; the daemon's delivery times alone decide the rest.
    const auto lag = [&](const Delivery& d) {
        return d.t_ms - static_cast<double>(d.timestamp_ns) / 1e6 / run.time_scale;
    };
    double freshest = std::numeric_limits<double>::max();
    double stalest = std::numeric_limits<double>::lowest();
    for (const Delivery& d : distance) {
        freshest = std::min(freshest, lag(d));
        stalest = std::max(stalest, lag(d));
    }
    // The distance really waits for its batch...
    EXPECT_GT(stalest - freshest, 0.7 * kBatchLatencyMs);
    // ...while each auto-pause event comes at once: far sooner than a batch would bring it.
    for (const auto& [event, resumed] : pauses) {
        EXPECT_LT(lag(event) - freshest, kBatchLatencyMs / 2)
                << (resumed ? "resume" : "pause") << " arrived at " << event.t_ms << " ms";
    }

    EXPECT_THAT(run.HeartRateConfigurationRequests(),
                ElementsAre(testing::StartsWith("start RUNNING"), "pause",
                            testing::StartsWith("resume RUNNING"), "stop"));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::sim
