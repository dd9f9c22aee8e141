// The run's summary read from trace lines and the dump: the counts, values, flush latencies,
// events and message counters it reports, and the table a person reads.
#include "sim/RunSummary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::sim {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A trace with a bit of everything, as the runner writes it (one JSON object a line).
constexpr const char* kTrace[] = {
        R"({"t_ms":0,"scenario":"walk","device_type":2,"time_scale":2,"host_root":"/tmp/x"})",
        R"({"t_ms":1,"call":"setDataListener","ok":true})",
        R"({"t_ms":3,"service":"s","hub_connected":true})",
        R"({"t_ms":5,"call":"setProfile","ok":false,"status":"Status(-7, 0, 0): ''"})",
        R"({"t_ms":10,"call":"startTracking","ok":true})",
        R"({"t_ms":12,"listener":"onAvailabilityUpdate","updates":[{"dataTypeAvailability":{"dataType":"EXERCISE_STEP_COUNT","dataTypeAvailabilityStatus":"ACQUIRING","elapsedTimeSinceBootNanos":1}}]})",
        R"({"t_ms":1010,"listener":"onDataUpdate","updates":[
            {"metricData":{"dataType":"EXERCISE_STEP_COUNT","timestampNanos":1000000000,"value":{"intValue":100},"accuracy":5,"aggregationInfo":null}},
            {"metricData":{"dataType":"EXERCISE_STEP_COUNT","timestampNanos":2000000000,"value":{"intValue":110},"accuracy":5,"aggregationInfo":null}},
            {"metricData":{"dataType":"HEART_RATE_BPM","timestampNanos":2000000000,"value":{"floatValue":80.5},"accuracy":5,"aggregationInfo":null}},
            {"statsData":{"dataType":"HEART_RATE_BPM_STATS","timestampNanos":2000000000,"value":{"floatStatsValue":{"minimumValue":70,"maximumValue":90,"averageValue":80}},"aggregationInfo":null}}]})",
        R"({"t_ms":1500,"call":"pauseTracking","ok":true})",
        R"({"t_ms":2000,"call":"flush","ok":true})",
        R"({"t_ms":2003,"listener":"onFlushCompleted","id":4})",
        R"({"t_ms":2004,"listener":"onFlushCompleted","id":5})",
        R"({"t_ms":2005,"call":"flush","ok":true})",
        R"({"t_ms":2006,"call":"flush","ok":true})",
        R"({"t_ms":2010,"listener":"onDataUpdate","updates":[
            {"metricData":{"dataType":"EXERCISE_STEP_COUNT","timestampNanos":3000000000,"value":{"intValue":95},"accuracy":5,"aggregationInfo":null}},
            {"locationData":{"latitude":47.1,"longitude":8.5,"timestampNanos":3000000000,"gnssField5":0,"gnssField8":0}},
            {"healthEvent":{"timestampNanos":3000000000,"type":1,"heartRateSamples":[]}},
            {"healthEvent":{"timestampNanos":3000000000,"type":4,"heartRateSamples":[{},{}]}},
            {"metricData":{"dataType":65542,"timestampNanos":3000000000,"value":{"byteValue":[8,1]},"accuracy":0,"aggregationInfo":null}}]})",
        R"({"t_ms":2500,"listener":"onGoalsAchieved","goals":[{"goal":{"dataType":"EXERCISE_STEP_COUNT","threshold":{"intValue":115},"goalKind":0,"id":7},"timestampNanos":1,"goalId":7}]})",
        R"({"t_ms":2600,"hub_connection":"lost"})",
        R"({"t_ms":2700,"hub_connection":"back","connections":2})",
        R"({"t_ms":2800,"fault":"send_malformed","kind":"container","ok":true})",
        R"({"t_ms":2900,"fault":"drop_connection","ok":false})",
        R"({"t_ms":2950,"wait_ms":500})",
        R"({"t_ms":3000,"listener":"onAggregationsStarted","aggregations":[{"id":3,"elapsedTimeSinceBootNanos":1}]})",
        R"({"t_ms":3500,"dump":"vendor.tolvar_vesperine.healthservices.IHealthServices/default"})",
};

// Two clients report dropped messages, so the reader has to add them up: 1 + 4 undecodable and 2 +
// 0 oversized. The flush failures sit on the same line as the aborted flushes and must not leak
// into that count.
constexpr const char kDump[] = R"(Failed requests: 2
Number of stray samples found: 3
Calories Client
Aborted flushes: 1, Flush failures: 9
Dropped messages: 1 undecodable, 2 oversized batches
Steps Client
Dropped messages: 4 undecodable, 0 oversized batches
)";

// Builds a fresh summary for each test, so that one test adding a dump cannot affect another.
// EXPECT is used because a fatal ASSERT can't stand in a function that returns a value.
RunSummary ReadTrace() {
    RunSummary summary;
    // Some entries span several source lines, but each array element is one whole JSON document,
    // and line breaks between JSON tokens are mere whitespace.
    for (const char* line : kTrace) EXPECT_TRUE(summary.AddText(line)) << line;
    return summary;
}

// The table's row for `type`, split into its words.
std::vector<std::string> Row(const std::string& table, const std::string& type) {
    // Splitting on whitespace keeps the tests free of column widths. The price is that a unit or a
    // marker such as "(%)" or "*" counts as a word of its own.
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string word; words >> word;) row.push_back(word);
        // The whole first word must match, so HEART_RATE_BPM doesn't pick up the
        // HEART_RATE_BPM_STATS row. The empty check comes first because a blank table line has no
        // row[0].
        if (!row.empty() && row[0] == type) return row;
    }
    // A missing row comes back empty, which then fails the caller's comparison with a full row.
    return {};
}

TEST(RunSummaryTest, ValuesPerDataTypeInDeliveryOrder) {
    const RunSummary summary = ReadTrace();
    EXPECT_EQ(summary.scenario_name(), "walk");
    EXPECT_EQ(summary.end_ms(), 3500);
    // Fatal on purpose: at() on the next line would throw if the series were missing.
    ASSERT_EQ(summary.series().count("EXERCISE_STEP_COUNT"), 1u);
    const auto& steps = summary.series().at("EXERCISE_STEP_COUNT").samples;
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].value, 100);
    // The last value, 95, is below the 110 before it. The series keeps what was delivered and
    // neither sorts nor forces a step count to rise.
    EXPECT_EQ(steps[2].value, 95);
    // Within a call, a value is placed back from the call by its age on the coprocessor's clock,
    // which runs time_scale (2) times faster: 1 s older is 500 ms earlier.
    EXPECT_DOUBLE_EQ(steps[0].t_ms, 510);
    // The newest sample of a call sits at the call's own time. Placement starts afresh with each
    // call: the next sample is 1 s younger by its timestamp, which would be 500 ms at this scale,
    // yet it lands at 2010 because its own call came then.
    EXPECT_DOUBLE_EQ(steps[1].t_ms, 1010);
    EXPECT_DOUBLE_EQ(steps[2].t_ms, 2010);

    const auto& stats = summary.series().at("HEART_RATE_BPM_STATS");
    EXPECT_TRUE(stats.is_stats);
    ASSERT_EQ(stats.samples.size(), 1u);
    EXPECT_EQ(stats.samples[0].minimum, 70);
    EXPECT_EQ(stats.samples[0].maximum, 90);
    // For a stats entry the plain value is the average; the extremes are kept beside it.
    EXPECT_EQ(stats.samples[0].value, 80);
    EXPECT_FALSE(summary.series().at("HEART_RATE_BPM").is_stats);
    ASSERT_EQ(summary.locations().size(), 1u);
    EXPECT_DOUBLE_EQ(summary.locations()[0].latitude, 47.1);
    // One time per listener call, however many updates it carried: the two calls here hold four
    // and five.
    EXPECT_EQ(summary.data_call_times(), (std::vector<int64_t>{1010, 2010}));
    EXPECT_EQ(summary.listener_calls().at("onDataUpdate"), 2u);
}

TEST(RunSummaryTest, PerSegmentValuesAreASeriesOfTheirOwn) {
    RunSummary summary;
    // Both samples share type and timestamp, so only aggregationInfo tells the running value of
    // 900 from the segment's 12. Mixed into one series they would look like a sudden drop.
    ASSERT_TRUE(summary.AddText(R"({"t_ms":1000,"listener":"onDataUpdate","updates":[
            {"metricData":{"dataType":"EXERCISE_STEP_COUNT","timestampNanos":1,"value":{"intValue":900},"accuracy":5,"aggregationInfo":null}},
            {"metricData":{"dataType":"EXERCISE_STEP_COUNT","timestampNanos":1,"value":{"intValue":12},"accuracy":5,"aggregationInfo":{"aggregationType":"SEGMENT","id":3}}}]})"));
    ASSERT_EQ(summary.series().count("EXERCISE_STEP_COUNT"), 1u);
    EXPECT_EQ(summary.series().at("EXERCISE_STEP_COUNT").samples.at(0).value, 900);
    // The suffix on the key keeps segment values apart while still showing their data type.
    ASSERT_EQ(summary.series().count("EXERCISE_STEP_COUNT/segments"), 1u);
    EXPECT_EQ(summary.series().at("EXERCISE_STEP_COUNT/segments").samples.at(0).value, 12);
}

TEST(RunSummaryTest, FlushesPairWithTheirCallsInOrder) {
    const RunSummary summary = ReadTrace();
    const auto& flushes = summary.flushes();
    // The list has an entry per flush call, not per completion: calls at 2000, 2005 and 2006 ms
    // against completions at 2003 and 2004 ms.
    ASSERT_EQ(flushes.size(), 3u);
    EXPECT_EQ(flushes[0].id, 4);
    EXPECT_EQ(flushes[0].completed_ms, 2003);
    // Completed before the call's own line was printed: latency 0, never negative.
    EXPECT_EQ(flushes[1].id, 5);
    // Completion 5 arrives at 2004 ms, when the only earlier call is already paired with flush 4.
    // It therefore waits for the call logged at 2005 ms, and its completion time is raised to
    // that.
    EXPECT_EQ(flushes[1].asked_ms, 2005);
    EXPECT_EQ(flushes[1].completed_ms, 2005);
    // No completion is left for the call at 2006 ms, so the time stays unset; a zero would read as
    // a real time.
    EXPECT_FALSE(flushes[2].completed_ms.has_value());
}

TEST(RunSummaryTest, EventsAndCountersFromTraceAndDump) {
    // A copy that can be changed, since the dump is added to it halfway through the test.
    RunSummary summary = ReadTrace();
    using Kind = RunSummary::Event::Kind;
    std::vector<Kind> kinds;
    for (const auto& event : summary.events()) kinds.push_back(event.kind);
    // Only notable moments become events, in trace order. Starting, flushing, waiting and injected
    // faults are in the same trace but must not show up here.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kPause, Kind::kGoal, Kind::kConnectionLost,
                                        Kind::kConnectionBack, Kind::kSegment}));
    // The label joins the goal's id, its data type and its threshold, and the table reuses it.
    EXPECT_EQ(summary.events()[1].label, "goal 7 EXERCISE_STEP_COUNT 115");
    EXPECT_EQ(summary.events()[1].t_ms, 2500);
    EXPECT_EQ(summary.events()[4].label, "segment 3");
    EXPECT_EQ(summary.goals_achieved(), 1u);
    // Only the send_malformed fault counts here. The drop_connection one reported ok false, and
    // the table lists it as a fault with nothing to act on.
    EXPECT_EQ(summary.malformed_sent(), 1u);

    // The trace already holds a dump line, but that only records that a dump was taken; the
    // counters need the dump's text through AddDump.
    EXPECT_FALSE(summary.dump_counters().have_dump);
    summary.AddDump(kDump);
    const auto& counters = summary.dump_counters();
    EXPECT_EQ(counters.failed_requests, 2u);
    EXPECT_EQ(counters.stray_samples, 3u);
    EXPECT_EQ(counters.undecodable_messages, 5u);
    EXPECT_EQ(counters.oversized_batches, 2u);
    // Stays at 1: the 9 next to it in the dump is another counter.
    EXPECT_EQ(counters.aborted_flushes, 1u);

    const std::string table = summary.Table("files: here");
    // After the name come the count, first, last, lowest and highest value. The samples 100, 110,
    // 95 are chosen so that last and highest differ, which would expose swapped columns.
    EXPECT_EQ(Row(table, "EXERCISE_STEP_COUNT"),
              (std::vector<std::string>{"EXERCISE_STEP_COUNT", "3", "100", "95", "95", "110"}));
    EXPECT_EQ(Row(table, "HEART_RATE_BPM"),
              (std::vector<std::string>{"HEART_RATE_BPM", "1", "80.5", "80.5", "80.5", "80.5"}));
    // A stats row is marked with a star. First and last show the average, 80, while lowest and
    // highest come from the minimum and maximum inside the entry, not from the averages.
    EXPECT_EQ(Row(table, "HEART_RATE_BPM_STATS"),
              (std::vector<std::string>{"HEART_RATE_BPM_STATS", "*", "1", "80", "80", "70", "90"}));
    for (const char* part :
         {"location: 1 fixes",
          "health events: 1 asleep (type 1), 1 elevated heart rate (type 4, 2 samples)",
          "opaque values: 1 OEM_METRIC_DATA_TYPE_MSA", "2 onDataUpdate", "availability changes: 1",
          "goals achieved: 1 (goal 7 EXERCISE_STEP_COUNT 115 at 2.5 s)",
          "flushes: 3 asked, 2 completed (flush 4 in 3 ms, flush 5 in 0 ms, one asked at 2.01 s "
          "never completed)",
          "hub connection: 1 lost, 1 back", "steps: 9; calls failed: 1 (setProfile)",
          "faults with nothing to act on: 1", "the hub sent 1 malformed",
          "3 stray samples, 5 undecodable messages and 2 oversized batches dropped, 1 flushes "
          "aborted, 2 failed requests",
          "\nfiles: here\n"}) {
        // Substrings leave the order and spacing of the table's lines open, and each missing part
        // is reported by itself. The last part begins with a line break to prove that the closing
        // text passed to Table starts its own line.
        EXPECT_THAT(table, HasSubstr(part));
    }
}

// The trace carries the device-private data types as numbers; the summary names them as the
// device does.
TEST(RunSummaryTest, DevicePrivateTypesGoByTheDevicesNames) {
    RunSummary summary;
    // The threshold is a byte array with no number to show, so the label goes straight from the
    // type name to the time.
    ASSERT_TRUE(summary.AddText(
            R"({"t_ms":900,"listener":"onGoalsAchieved","goals":[{"goal":{"dataType":65542,"threshold":{"byteValue":[8,1]},"goalKind":0,"id":11},"timestampNanos":1,"goalId":11}]})"));
    EXPECT_THAT(summary.Table(), HasSubstr("goal 11 OEM_METRIC_DATA_TYPE_MSA at 0.9 s"));
}

// The simulated SpO2 and skin temperature payloads read as numbers with their units; other opaque
// values (UDPA records) are counted.
TEST(RunSummaryTest, SimulatedSpo2AndSkinTemperatureReadAsValues) {
    RunSummary summary;
    // The first byte selects the layout. For SpO2 the second byte is the percentage, so [1,96,52]
    // reads as 96. For skin temperature the next two bytes are hundredths of a degree, low byte
    // first: 184 + 12 * 256 = 3256, hence 32.56.
    ASSERT_TRUE(summary.AddText(R"({"t_ms":1000,"listener":"onDataUpdate","updates":[
            {"metricData":{"dataType":65538,"timestampNanos":1000000000,"value":{"byteValue":[1,96,52]},"accuracy":0,"aggregationInfo":null}},
            {"metricData":{"dataType":65538,"timestampNanos":2000000000,"value":{"byteValue":[1,91,50]},"accuracy":0,"aggregationInfo":null}},
            {"metricData":{"dataType":65540,"timestampNanos":1000000000,"value":{"byteValue":[1,184,12]},"accuracy":1,"aggregationInfo":null}},
            {"metricData":{"dataType":65540,"timestampNanos":2000000000,"value":{"byteValue":[1,140,12]},"accuracy":1,"aggregationInfo":null}},
            {"metricData":{"dataType":65540,"timestampNanos":3000000000,"value":{"byteValue":[2,140,12]},"accuracy":1,"aggregationInfo":null}},
            {"metricData":{"dataType":65543,"timestampNanos":3000000000,"value":{"byteValue":[10,2,8,1]},"accuracy":0,"aggregationInfo":null}}]})"));
    const std::string table = summary.Table();
    EXPECT_EQ(Row(table, "NIGHTTIME_SPO2"),
              (std::vector<std::string>{"NIGHTTIME_SPO2", "(%)", "2", "96", "91", "91", "96"}));
    // Three skin temperature samples were sent but the count is 2: the one starting with 2 is left
    // out of the values and appears among the opaque ones below.
    EXPECT_EQ(Row(table, "SKIN_TEMP"), (std::vector<std::string>{"SKIN_TEMP", "(C)", "2", "32.56",
                                                                 "32.12", "32.12", "32.56"}));
    // A payload of another layout is not read as one.
    EXPECT_THAT(table, HasSubstr("opaque values: 1 OEM_METRIC_DATA_TYPE_SKIN_TEMP, 1 "
                                 "OEM_METRIC_DATA_TYPE_UDPA"));
}

TEST(RunSummaryTest, RunWithoutDataStillSummarises) {
    RunSummary summary;
    ASSERT_TRUE(summary.AddText(R"({"t_ms":0,"scenario":"idle","device_type":2})"));
    // A wait moves the run's time on but brings no data, so every section of the table has to cope
    // with having nothing to report.
    ASSERT_TRUE(summary.AddText(R"({"t_ms":700,"wait_ms":700})"));
    const std::string table = summary.Table();
    EXPECT_THAT(table, HasSubstr("no data updates"));
    EXPECT_THAT(table, HasSubstr("listener calls: none"));
    EXPECT_THAT(table, HasSubstr("flushes: 0 asked, 0 completed"));
    EXPECT_THAT(table, HasSubstr("service counters: no dump"));
    // With no series the table's heading row is left out too, rather than standing over nothing.
    EXPECT_THAT(table, Not(HasSubstr("data type")));
}

TEST(RunSummaryTest, AutoPausesAreToldWithTheirTimes) {
    RunSummary summary;
    // The flag reads the opposite way to what one might expect: false means the exercise was
    // paused, true that it is active again. The autoStop entry is there to show that other
    // automatic events are not taken for pauses.
    for (const char* line : {
                 R"({"t_ms":0,"scenario":"light","device_type":2,"time_scale":2})",
                 R"({"t_ms":13010,"listener":"onDataUpdate","updates":[{"autoExerciseEvent":{"autoPause":{"timestampNanos":5,"stateFlag":false}}}]})",
                 R"({"t_ms":27020,"listener":"onDataUpdate","updates":[{"autoExerciseEvent":{"autoPause":{"timestampNanos":9,"stateFlag":true}}}]})",
                 R"({"t_ms":28000,"listener":"onDataUpdate","updates":[{"autoExerciseEvent":{"autoStop":{"timestampNanos":9}}}]})",
         }) {
        ASSERT_TRUE(summary.AddText(line)) << line;
    }
    ASSERT_EQ(summary.auto_pauses().size(), 2u);
    EXPECT_TRUE(summary.auto_pauses()[0].paused);
    EXPECT_FALSE(summary.auto_pauses()[1].paused);
    const std::string table = summary.Table();
    EXPECT_THAT(table, HasSubstr("  auto-pause: paused at 13.01 s, resumed at 27.02 s\n"));
    // An update without a reader of its own is still counted, under the name of its JSON member,
    // so it does not vanish from the table.
    EXPECT_THAT(table, HasSubstr("other updates: 1 autoExerciseEvent"));
}

TEST(RunSummaryTest, ForeignLinesAreSkipped) {
    RunSummary summary;
    // False means the text was not a JSON object at all. The second case is valid JSON but an
    // array, so parsing alone is not enough to be accepted.
    EXPECT_FALSE(summary.AddText("not json"));
    EXPECT_FALSE(summary.AddText("[1, 2]"));
    // Members of the wrong type: read what can be read, never crash.
    for (const char* line :
         {R"({"t_ms":"soon","listener":5})", R"({"t_ms":1,"listener":"onDataUpdate","updates":7})",
          R"({"t_ms":2,"listener":"onDataUpdate","updates":[{"metricData":{"value":{"byteValue":[1]}}}, 3, {}]})",
          R"({"t_ms":3,"listener":"onGoalsAchieved","goals":[{"goalId":"x"}]})",
          R"({"t_ms":4,"listener":"onFlushCompleted"})"}) {
        // Any object is accepted, even if nothing in it can be used; a missing or mistyped member
        // only costs that member.
        EXPECT_TRUE(summary.AddText(line)) << line;
    }
    // The metric update with no dataType has no key to be filed under, so it must not create a
    // series, not even one with an empty name.
    EXPECT_TRUE(summary.series().empty());
    // The goal whose id is a string still counts, because the tally goes by entries in the list
    // and not by readable ids.
    EXPECT_EQ(summary.goals_achieved(), 1u);
    EXPECT_FALSE(summary.Table().empty());
}

// What the nanoapps that only follow workouts heard is listed whole and in order, wrapped.
TEST(RunSummaryTest, FollowerNanoappsListWhatTheyHeard) {
    RunSummary summary;
    std::string heard;
    // Six pairs give twelve entries, enough text to force the list over several lines. The comma
    // goes before every pair but the first to keep the array valid JSON.
    for (int i = 0; i < 6; ++i) {
        heard += std::string(i == 0 ? "" : ",") + "\"start_workout INDOOR_SWIMMING\",\"stop_workout\"";
    }
    ASSERT_TRUE(summary.AddText(R"({"t_ms":9,"nanoapp":"water detection","heard":[)" + heard +
                                R"(],"in_water_ms":600000,"protocol_errors":["x"]})"));
    // The other extreme: an empty list, with neither water time nor protocol errors, which must
    // shrink to the bare count without trailing clauses.
    ASSERT_TRUE(summary.AddText(R"({"t_ms":9,"nanoapp":"offloading","heard":[]})"));
    ASSERT_EQ(summary.followers().size(), 2u);
    EXPECT_EQ(summary.followers()[0].heard.size(), 12u);

    const std::string table = summary.Table();
    // 600000 ms is shown as 600 s, and the heading ends in a colon because the list follows.
    EXPECT_NE(table.find("water detection nanoapp heard 12 requests; in water for 600 s of the "
                         "person's time; 1 protocol errors:\n"),
              std::string::npos)
            << table;
    EXPECT_NE(table.find("offloading nanoapp heard 0 requests\n"), std::string::npos) << table;
    // Every request is there, in order, on lines of at most 96 characters.
    const size_t list = table.find("protocol errors:\n") + 17;
    std::string listed;
    size_t at = list;
    // The list's lines are known by their indent of four spaces; the first line without it ends
    // the walk.
    while (at < table.size() && table.compare(at, 4, "    ") == 0) {
        const size_t end = table.find('\n', at);
        // The width is measured with the indent included, since end - at starts from the beginning
        // of the line.
        EXPECT_LE(end - at, 96u);
        // Drops the indent and puts one space where the line broke, which undoes the wrapping. The
        // result thus ends in a space, and the expected text is built with one as well.
        listed += table.substr(at + 4, end - at - 4) + " ";
        at = end + 1;
    }
    std::string expected;
    for (int i = 0; i < 6; ++i) {
        expected += "start_workout INDOOR_SWIMMING, stop_workout" + std::string(i < 5 ? ", " : " ");
    }
    // Comparing the rejoined text catches a lost, repeated or reordered request without fixing
    // where the lines break.
    EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::sim
