// What a person gets from healthservices-sim: a short report on standard output, and the run's
// files (trace, dump, log, summary, plot) in its folder. The summary must agree with the trace
// it was made from, and a run without any data still gives a summary and a plot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/JsonReader.h"
#include "support/SimulatorProcess.h"
#include "support/TempHostRoot.h"
#include "support/XmlWellFormed.h"

namespace vendor::tolvar_vesperine::healthservices::sim {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::TempHostRoot;

// Passed to every simulator run in these tests. The scripted runs need far less: the longer
// scenario flushes at 2.5 s and then waits 0.3 s, so only a run that hangs should come near it.
constexpr auto kRunLimit = std::chrono::seconds(60);

// The checks of the first test lean on these values: the offset of 40 puts a floor under the first
// step count, flush id 1 and the 300 ms wait reappear in the report, and since no rate or
// elevation type is tracked, those two panels must stay empty. Change them together with the test.
constexpr const char kShortWalk[] = R"({
  "name": "short walk", "description": "three seconds of walking, a flush, a stop",
  "device_type": 2,
  "person": {"time_scale": 1, "sample_period_ms": 250,
             "plan": [{"activity": "walking", "duration_s": 60, "climb_m": 2}]},
  "nanoapps": [{"kind": "distance"},
               {"kind": "hmo", "app_number": "0x001049", "canonical_types": ["STEPS", "HEART_RATE"]}],
  "steps": [
    {"at_ms": 0, "call": "startTracking", "args": {
       "config": {"exerciseType": "WALKING", "maxReportLatencyMs": 0},
       "dataTypes": ["EXERCISE_STEP_COUNT", "EXERCISE_DISTANCE", "HEART_RATE_BPM"],
       "offsets": [{"metricOffset": {"dataType": "EXERCISE_STEP_COUNT",
                                     "offsetValue": {"intValue": 40}}}]}},
    {"at_ms": 2500, "call": "flush", "args": {"id": 1, "dataTypes": ["EXERCISE_STEP_COUNT"]}},
    {"wait_for_flush": 1},
    {"call": "stopTracking",
     "args": {"dataTypes": ["EXERCISE_STEP_COUNT", "EXERCISE_DISTANCE", "HEART_RATE_BPM"]}},
    {"wait_ms": 300}
  ]
})";

// With no startTracking step there is nothing to deliver. The name is looked up in the report's
// heading.
constexpr const char kNothingTracked[] = R"({
  "name": "idle", "device_type": 2,
  "nanoapps": [{"kind": "distance"}],
  "steps": [{"wait_ms": 500}]
})";

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// content check in the caller.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final newline adds no empty line: "a\nb\n" gives two lines, so back() is the last one written.
// Blank lines in between are kept. Empty text gives an empty vector, on which back() must not be
// called.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The stream is a temporary that closes at the end of its statement, so the content is on disk
// before the path is handed to the simulator.
std::string Write(const TempHostRoot& root, const char* name, const char* content) {
    const std::string path = root.path() + "/" + name;
    std::ofstream(path) << content;
    return path;
}

// The part of the SVG that draws one panel ("" when there is none).
std::string Panel(const std::string& svg, const std::string& family) {
    // The closing quote is part of the search, so a family does not match a longer id that begins
    // the same way.
    const size_t start = svg.find("id=\"panel-" + family + "\"");
    if (start == std::string::npos) return "";
    // The search starts at the panel's own id, past its opening tag, so the next match belongs to
    // the following panel. The last panel ends at the closing svg tag.
    size_t end = svg.find("<g class=\"panel\"", start);
    if (end == std::string::npos) end = svg.find("</svg>", start);
    return svg.substr(start, end - start);
}

void ExpectWellFormed(const std::string& svg) {
    std::string problem;
    EXPECT_TRUE(testing_support::XmlWellFormed(svg, &problem)) << problem;
}

// What a person reads: not too many lines, none wider than 160 characters.
void ExpectReadable(const std::string& out) {
    const std::vector<std::string> lines = Lines(out);
    EXPECT_LT(lines.size(), 80u);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 160u) << line;
}

// Per data type, from the trace: how many values, first, last, minimum, maximum.
struct Expected {
    // The infinities let the first value replace both minimum and maximum; first and last mean
    // something only once count is above zero.
    size_t count = 0;
    double first = 0, last = 0, minimum = INFINITY, maximum = -INFINITY;
};

// Recomputes from the raw updates what the summary should say, so that the two can be compared. A
// line that does not parse fails the test, but reading goes on with the next. A type gets an entry
// only with its first value, so no entry has a count of zero.
std::map<std::string, Expected> MetricsInTrace(const std::string& trace) {
    std::map<std::string, Expected> found;
    for (const std::string& text : Lines(trace)) {
        Json line;
        std::string error;
        if (!ParseJsonDocument(text, &line, &error)) {
            ADD_FAILURE() << "not a JSON line: " << text;
            continue;
        }
        if (!line.contains("listener") || line["listener"] != "onDataUpdate") continue;
        for (const Json& update : line["updates"]) {
            if (!update.contains("metricData")) continue;
            const Json& metric = update["metricData"];
            const Json& value = metric["value"];
            // Whole and fractional values both become double, so one set of fields serves all
            // types.
            const double number = value.contains("intValue") ? value["intValue"].get<double>()
                                                             : value["floatValue"].get<double>();
            Expected& e = found[metric["dataType"].get<std::string>()];
            // The count is tested before it is raised, so only the first value sets first. Values
            // 40, 43, 41 in trace order give count 3, first 40, last 41, minimum 40, maximum 43.
            if (e.count++ == 0) e.first = number;
            e.last = number;
            e.minimum = std::min(e.minimum, number);
            e.maximum = std::max(e.maximum, number);
        }
    }
    return found;
}

TEST(RunReportEndToEndTest, SummaryAgreesWithTheTraceAndTheFilesAreThere) {
    TempHostRoot root;
    const std::string scenario = Write(root, "short_walk.json", kShortWalk);
    const std::string folder = root.path() + "/runs/short";
    const auto result = testing_support::RunSimulator(
            {"--out", folder, "--host-root", root.path() + "/watch", scenario}, root.path(),
            kRunLimit);
    ASSERT_TRUE(result.started);
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
    ExpectReadable(result.out);
    for (const char* step : {"startTracking ok", "flush 1 completed", "wait for flush 1: done",
                             "stopTracking ok", "wait 300 ms", "availability AVAILABLE:"}) {
        EXPECT_THAT(result.out, HasSubstr(step));
    }
    // Looks for a key of the trace's lines. Without "--trace -" they must stay out of what a
    // person reads.
    EXPECT_THAT(result.out, Not(HasSubstr("\"t_ms\""))) << "the trace belongs in its file";
    EXPECT_THAT(result.out, HasSubstr("files: " + folder + "/"));

    // The trace holds only JSON lines, ending with the dump's line; the dump has its own file.
    const std::string trace = ReadFile(folder + "/trace.jsonl");
    // Must stop the test here, because back() below needs at least one line.
    ASSERT_FALSE(trace.empty());
    EXPECT_THAT(Lines(trace).back(), HasSubstr("\"dump\""));
    EXPECT_THAT(ReadFile(folder + "/dump.txt"), HasSubstr("Failed requests: 0"));
    EXPECT_THAT(ReadFile(folder + "/daemon.log"), HasSubstr("Serving"));

    // Every data type of the trace has its row, with the trace's numbers; the same table is on
    // standard output.
    const std::string summary = ReadFile(folder + "/summary.txt");
    // The file must appear in the output word for word.
    EXPECT_THAT(result.out, HasSubstr(summary));
    const std::map<std::string, Expected> expected = MetricsInTrace(trace);
    // Fatal, unlike the heart rate check, because at() on the next line throws when the type is
    // missing.
    ASSERT_EQ(expected.count("EXERCISE_STEP_COUNT"), 1u);
    // The scenario's offset of 40 is added to the count, so even the first value cannot be lower.
    EXPECT_GE(expected.at("EXERCISE_STEP_COUNT").first, 40);
    EXPECT_EQ(expected.count("HEART_RATE_BPM"), 1u);
    for (const auto& [type, e] : expected) {
        SCOPED_TRACE(type);
        bool found = false;
        for (const std::string& line : Lines(summary)) {
            std::istringstream words(line);
            std::string name;
            size_t count = 0;
            double first, last, minimum, maximum;
            // Compares the whole first word, which passes over blank lines, headings and the rows
            // of other types.
            if (!(words >> name) || name != type) continue;
            found = true;
            // The columns are read in this fixed order; a row that lacks one or holds something
            // other than a number ends the test.
            ASSERT_TRUE(words >> count >> first >> last >> minimum >> maximum) << line;
            // The count must match exactly. Rounding to two decimals moves the others by up to
            // 0.005, as when 12.344 is printed as 12.34 and is 0.004 off; the extra 0.0001 absorbs
            // floating-point error.
            EXPECT_EQ(count, e.count);
            // Printed with at most two decimals.
            EXPECT_NEAR(first, e.first, 0.0051);
            EXPECT_NEAR(last, e.last, 0.0051);
            EXPECT_NEAR(minimum, e.minimum, 0.0051);
            EXPECT_NEAR(maximum, e.maximum, 0.0051);
        }
        EXPECT_TRUE(found) << summary;
    }
    // The text stops before the duration, which differs from run to run.
    EXPECT_THAT(summary, HasSubstr("flushes: 1 asked, 1 completed (flush 1 in "));
    EXPECT_THAT(summary, HasSubstr("hub connection: never lost"));

    const std::string svg = ReadFile(folder + "/plot.svg");
    ExpectWellFormed(svg);
    // Searching within one panel also catches a type drawn in the wrong one. A missing panel is an
    // empty string and fails these checks, including those for "no data".
    EXPECT_THAT(Panel(svg, "totals"), HasSubstr("data-type=\"EXERCISE_STEP_COUNT\""));
    EXPECT_THAT(Panel(svg, "totals"), HasSubstr("data-type=\"EXERCISE_DISTANCE\""));
    EXPECT_THAT(Panel(svg, "heart-rate"), HasSubstr("data-type=\"HEART_RATE_BPM\""));
    EXPECT_THAT(Panel(svg, "rates"), HasSubstr("no data"));
    EXPECT_THAT(Panel(svg, "elevation"), HasSubstr("no data"));
}

// Nothing tracked, and the trace on standard output as a program reads it: the JSON lines and
// the dump there, the report on standard error, the summary and the plot where asked.
TEST(RunReportEndToEndTest, RunWithoutDataGivesSummaryAndEmptyPlot) {
    TempHostRoot root;
    const std::string scenario = Write(root, "idle.json", kNothingTracked);
    const std::string folder = root.path() + "/runs/idle";
    const std::string plot = root.path() + "/idle.svg";
    // The plot gets a path outside the run's folder, and "-" sends the trace to standard output.
    const auto result =
            testing_support::RunSimulator({"--trace", "-", "--out", folder, "--plot", plot,
                                           "--host-root", root.path() + "/watch", scenario},
                                          root.path(), kRunLimit);
    ASSERT_TRUE(result.started);
    ASSERT_EQ(result.exit_status, 0) << result.err;

    // Lines are parsed up to and including the one that holds the dump; what follows is not
    // required to be JSON. The check after the loop fails if no such line came.
    bool in_dump = false;
    for (const std::string& text : Lines(result.out)) {
        if (in_dump) break;
        Json line;
        std::string error;
        ASSERT_TRUE(ParseJsonDocument(text, &line, &error)) << text;
        in_dump = line.contains("dump");
    }
    EXPECT_TRUE(in_dump);
    EXPECT_THAT(result.out, HasSubstr("Failed requests:"));
    EXPECT_THAT(result.err, HasSubstr("Summary of \"idle\""));

    const std::string summary = ReadFile(folder + "/summary.txt");
    EXPECT_THAT(summary, HasSubstr("no data updates"));
    EXPECT_THAT(summary, HasSubstr("goals achieved: 0"));
    // The trace went to standard output, so the folder must not hold a copy.
    EXPECT_FALSE(fs::exists(folder + "/trace.jsonl"));
    const std::string svg = ReadFile(plot);
    ExpectWellFormed(svg);
    for (const char* family : {"totals", "rates", "heart-rate", "elevation"}) {
        EXPECT_THAT(Panel(svg, family), HasSubstr("no data")) << family;
    }
}

TEST(RunReportEndToEndTest, ListsScenariosWithTheirDescriptions) {
    TempHostRoot root;
    const auto result = testing_support::RunSimulator(
            {"--list", testing_support::ScenarioDirectory()}, root.path(), kRunLimit);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // The space after each name makes the match end there, so a longer name with the same
    // beginning does not count.
    for (const char* name : {"outdoor_run ", "always_on_day ", "stormy_run "}) {
        EXPECT_THAT(result.out, HasSubstr(name));
    }
    EXPECT_THAT(result.out, HasSubstr("A 20-second run at double speed"));
    ExpectReadable(result.out);

    // The option comes last with no value after it, which must end in status 2 and a message on
    // standard error.
    const auto bad = testing_support::RunSimulator({"--plot"}, root.path(), kRunLimit);
    EXPECT_EQ(bad.exit_status, 2);
    EXPECT_THAT(bad.err, HasSubstr("--plot needs a file"));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::sim
