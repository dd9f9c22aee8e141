// The live lines of a run: one per step and notable event, availability changes that come
// together on one line, nothing per data update, and no line wider than the terminal's limit.
#include "sim/RunConsole.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sim/RunText.h"

namespace vendor::tolvar_vesperine::healthservices::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

// Feeds trace lines through a summary and the console as the run does; returns what it printed.
std::vector<std::string> Console(const std::vector<std::string>& trace) {
    // open_memstream keeps these two up to date only on a flush or a close, so neither is read
    // until the stream has been closed below.
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    {
        // The inner block ends the console's life while its stream is still open; closing the
        // stream first would leave the console holding a dead FILE pointer.
        RunSummary summary;
        RunConsole console(out);
        for (const std::string& text : trace) {
            Json line;
            std::string error;
            EXPECT_TRUE(ParseJsonDocument(text, &line, &error)) << text;
            // Taken before the summary sees the line, so that events from this index on are the
            // ones this line added. After Add the index would already be past them and the console
            // would be told of no new event.
            const size_t first_new_event = summary.events().size();
            summary.Add(line);
            console.OnLine(line, summary, first_new_event);
        }
        // Availability changes are held back so that close ones can share a line; without this
        // call a trace ending in such a change could lose it.
        console.Flush();
    }
    // Closing writes out what is still buffered and settles buffer and size for the read that
    // follows.
    std::fclose(out);
    std::istringstream lines(std::string(buffer, size));
    // The memory belongs to the caller once the stream is closed. The string above has already
    // copied it, so it can go before the lines are split.
    std::free(buffer);
    std::vector<std::string> printed;
    for (std::string line; std::getline(lines, line);) printed.push_back(line);
    return printed;
}

// Both names go into the JSON inside quotes and unescaped, so this suits named types only; a type
// given as a number needs a literal of its own.
std::string Availability(int64_t t_ms, const char* type, const char* status) {
    return R"({"t_ms":)" + std::to_string(t_ms) +
           R"(,"listener":"onAvailabilityUpdate","updates":[{"dataTypeAvailability":{"dataType":")" +
           type + R"(","dataTypeAvailabilityStatus":")" + status +
           R"(","elapsedTimeSinceBootNanos":1}}]})";
}

// The ACQUIRING changes at 10 and 12 ms share one line, stamped with the first one's time, while
// those at 400 and 600 ms stay apart. The data update at 1000 ms and the dump at 2800 ms must
// print nothing.
TEST(RunConsoleTest, LinePerStepAndEvent) {
    const std::vector<std::string> printed = Console({
            R"({"t_ms":0,"scenario":"walk","device_type":2,"time_scale":1,"host_root":"/tmp/x"})",
            R"({"t_ms":3,"service":"s","hub_connected":true})",
            Availability(10, "EXERCISE_STEP_COUNT", "ACQUIRING"),
            Availability(12, "EXERCISE_DISTANCE", "ACQUIRING"),
            R"({"t_ms":12,"call":"startTracking","ok":true})",
            Availability(400, "EXERCISE_DISTANCE", "AVAILABLE"),
            Availability(600, "EXERCISE_STEP_COUNT", "AVAILABLE"),
            R"({"t_ms":1000,"listener":"onDataUpdate","updates":[]})",
            R"({"t_ms":1500,"call":"flush","ok":true})",
            R"({"t_ms":1504,"listener":"onFlushCompleted","id":3})",
            R"({"t_ms":1504,"wait_for_flush":3,"ok":true})",
            R"({"t_ms":2000,"listener":"onGoalsAchieved","goals":[{"goal":{"dataType":"EXERCISE_STEP_COUNT","threshold":{"intValue":15}},"goalId":7}]})",
            R"({"t_ms":2100,"fault":"disable_nanoapp","nanoapp":"0x001023","ok":true})",
            R"({"t_ms":2200,"hub_connection":"lost"})",
            R"({"t_ms":2300,"hub_connection":"back","connections":2})",
            R"({"t_ms":2400,"listener":"onAggregationsStarted","aggregations":[{"id":4}]})",
            R"({"t_ms":2500,"wait_ms":300})",
            R"({"t_ms":2800,"dump":"instance"})",
    });
    // ElementsAre compares the whole list in order, so an extra line fails as surely as a missing
    // one. Times are rounded to hundredths: 1504 ms shows as 1.50 s, yet the flush latency still
    // comes from whole milliseconds, 1504 - 1500 = 4.
    EXPECT_THAT(printed,
                ElementsAre("    0.00 s  scenario \"walk\" on device type 2",
                            "    0.00 s  the service connected to the context hub",
                            "    0.01 s  availability ACQUIRING: EXERCISE_STEP_COUNT, "
                            "EXERCISE_DISTANCE",
                            "    0.01 s  startTracking ok",
                            "    0.40 s  availability AVAILABLE: EXERCISE_DISTANCE",
                            "    0.60 s  availability AVAILABLE: EXERCISE_STEP_COUNT",
                            "    1.50 s  flush ok",
                            "    1.50 s  flush 3 completed, 4 ms after it was asked",
                            "    1.50 s  wait for flush 3: done",
                            "    2.00 s  goal 7 EXERCISE_STEP_COUNT 15 achieved",
                            "    2.10 s  fault disable_nanoapp nanoapp 0x001023",
                            "    2.20 s  hub connection lost", "    2.30 s  hub connection back",
                            "    2.40 s  segment 4 started", "    2.50 s  wait 300 ms"));
}

// Device-private types reach the trace as numbers; the console names them from the device's list.
TEST(RunConsoleTest, DevicePrivateTypesAreNamed) {
    const std::vector<std::string> printed = Console({
            R"({"t_ms":10,"listener":"onAvailabilityUpdate","updates":[{"dataTypeAvailability":{"dataType":131075,"dataTypeAvailabilityStatus":"ACQUIRING","elapsedTimeSinceBootNanos":1}}]})",
            R"({"t_ms":1000,"call":"flush","ok":true})",
    });
    // The pending availability line must come out ahead of the next step, or the console would
    // tell the run out of order.
    EXPECT_THAT(printed, ElementsAre("    0.01 s  availability ACQUIRING: OEM_METRIC_DATA_TYPE_LOCATION",
                                     "    1.00 s  flush ok"));
}

TEST(RunConsoleTest, LongLinesAreCut) {
    const std::string status(300, 'x');
    const std::vector<std::string> printed =
            Console({R"({"t_ms":5,"call":"setProfile","ok":false,"status":")" + status + "\"}"});
    ASSERT_EQ(printed.size(), 1u);
    // Equality, not an upper bound: a cut line fills the full width, and the three dots count
    // towards it. The line is plain ASCII, so bytes and columns agree.
    EXPECT_EQ(printed[0].size(), RunConsole::kDefaultWidth);
    EXPECT_THAT(printed[0], EndsWith("xx..."));
}

TEST(RunTextTest, NumbersAndClipping) {
    // At most two decimals with trailing zeros dropped: 0.449 gives 0.45 and 959.5 stays as it is.
    // A tiny negative becomes 0 without a sign, and very large values switch to an exponent.
    const struct {
        double value;
        const char* text;
    } numbers[] = {{1203, "1203"}, {959.5, "959.5"}, {0.449, "0.45"},
                   {-0.001, "0"},  {2e13, "2e+13"},  {-3.25, "-3.25"}};
    for (const auto& n : numbers) EXPECT_EQ(FormatNumber(n.value), n.text) << n.value;
    // Text exactly at the limit is left alone; one character more, and three characters plus three
    // dots make up the six.
    EXPECT_EQ(Clip("abcdef", 6), "abcdef");
    EXPECT_EQ(Clip("abcdefg", 6), "abc...");
    // A character of several bytes counts once and is never split.
    EXPECT_EQ(Clip("\u2192\u2192\u2192\u2192\u2192\u2192\u2192", 6), "\u2192\u2192\u2192...");
    // The five markup characters become entities. The control character 0x01, which XML 1.0 does
    // not allow even when escaped, turns into a space.
    EXPECT_EQ(XmlEscape("a<b>&\"'\x01"), "a&lt;b&gt;&amp;&quot;&apos; ");
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::sim
