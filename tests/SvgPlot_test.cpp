// The run's plot: well-formed XML that a browser opens, a panel per family of values with the
// lines the run produced, empty panels that say so, and markers for what happened.
#include "sim/SvgPlot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/XmlWellFormed.h"

namespace vendor::tolvar_vesperine::healthservices::sim {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The part of the SVG that draws one panel ("" when there is none).
std::string Panel(const std::string& svg, const std::string& family) {
    // The closing quote is part of the searched text, so a family name can't match a longer id
    // that merely starts with it. The search lands inside the panel's opening tag, after its class
    // attribute, so the next class match belongs to the following panel.
    const size_t start = svg.find("id=\"panel-" + family + "\"");
    if (start == std::string::npos) return "";
    size_t end = svg.find("<g class=\"panel\"", start);
    // The last panel has no successor and ends at the closing svg tag. If that is missing too, end
    // stays npos and substr clamps the count to the rest of the text.
    if (end == std::string::npos) end = svg.find("</svg>", start);
    return svg.substr(start, end - start);
}

void ExpectWellFormed(const std::string& svg) {
    std::string problem;
    // A failure here is not fatal: the caller's later checks still run, and the checker's own
    // explanation is printed.
    EXPECT_TRUE(testing_support::XmlWellFormed(svg, &problem)) << problem;
}

RunSummary Summary(std::initializer_list<const char*> lines) {
    RunSummary summary;
    // Each entry is handed over whole, even when its JSON spans several source lines. EXPECT is
    // used because gtest's ASSERT macros need a function returning void.
    for (const char* line : lines) EXPECT_TRUE(summary.AddText(line)) << line;
    return summary;
}

TEST(SvgPlotTest, PanelPerFamilyWithItsLines) {
    const RunSummary run = Summary({
            R"({"t_ms":0,"scenario":"hill <walk> & \"run\"","device_type":2})",
            R"({"t_ms":100,"call":"pauseTracking","ok":true})",
            R"({"t_ms":300,"call":"resumeTracking","ok":true})",
            R"({"t_ms":1000,"listener":"onDataUpdate","updates":[
              {"metricData":{"dataType":"EXERCISE_STEP_COUNT","timestampNanos":1,"value":{"intValue":10}}},
              {"metricData":{"dataType":"EXERCISE_DISTANCE","timestampNanos":1,"value":{"floatValue":5.5}}},
              {"statsData":{"dataType":"HEART_RATE_BPM_STATS","timestampNanos":1,"value":{"intStatsValue":{"minimumValue":60,"maximumValue":80,"averageValue":70}}}},
              {"metricData":{"dataType":"SOMETHING_NEW","timestampNanos":1,"value":{"intValue":1}}},
              {"locationData":{"latitude":47.0,"longitude":8.0,"timestampNanos":1}}]})",
            R"({"t_ms":2000,"listener":"onDataUpdate","updates":[
              {"metricData":{"dataType":"EXERCISE_STEP_COUNT","timestampNanos":2,"value":{"intValue":20}}},
              {"metricData":{"dataType":"EXERCISE_DISTANCE","timestampNanos":2,"value":{"floatValue":9}}},
              {"statsData":{"dataType":"HEART_RATE_BPM_STATS","timestampNanos":2,"value":{"intStatsValue":{"minimumValue":60,"maximumValue":95,"averageValue":75}}}},
              {"locationData":{"latitude":47.001,"longitude":8.001,"timestampNanos":2}}]})",
            R"({"t_ms":2500,"listener":"onGoalsAchieved","goals":[{"goal":{"dataType":"EXERCISE_STEP_COUNT","threshold":{"intValue":15}},"goalId":7}]})",
            R"({"t_ms":2600,"hub_connection":"lost"})",
            R"({"t_ms":2650,"hub_connection":"back","connections":2})",
            R"({"t_ms":2700,"listener":"onAggregationsStarted","aggregations":[{"id":3}]})",
            R"({"t_ms":3000,"dump":"x"})",
    });
    const std::string svg = SvgPlot::Render(run);
    ExpectWellFormed(svg);
    // The raw string leaves the backslashes for the JSON parser, so the scenario name holds plain
    // quotes, angle brackets and an ampersand. Unescaped, the brackets and ampersand would break
    // the markup.
    EXPECT_THAT(svg, HasSubstr("hill &lt;walk&gt; &amp; &quot;run&quot;"));

    const std::string totals = Panel(svg, "totals");
    EXPECT_THAT(totals, HasSubstr("data-type=\"EXERCISE_STEP_COUNT\""));
    EXPECT_THAT(totals, HasSubstr("data-type=\"EXERCISE_DISTANCE\""));
    EXPECT_THAT(totals, HasSubstr("<polyline"));
    // This would also pass on the empty string of a missing panel; the positive checks before it
    // prove that the panel was found.
    EXPECT_THAT(totals, Not(HasSubstr("no data")));
    // Statistics on the heart rate's own scale: a band from minimum to maximum and the average.
    const std::string heart_rate = Panel(svg, "heart-rate");
    EXPECT_THAT(heart_rate, HasSubstr("data-type=\"HEART_RATE_BPM_STATS\""));
    EXPECT_THAT(heart_rate, HasSubstr("<polygon"));
    // The label must come from averageValue: the minimums would give 60 and 60, the maximums 80
    // and 95.
    EXPECT_THAT(heart_rate, HasSubstr("70 \u2192 75"));  // first and last averages
    // A data type that fits no known family must still be drawn, not dropped.
    EXPECT_THAT(Panel(svg, "other"), HasSubstr("data-type=\"SOMETHING_NEW\""));
    EXPECT_THAT(Panel(svg, "other"), HasSubstr("<circle"));  // one value: a dot
    EXPECT_THAT(Panel(svg, "location"), HasSubstr("<polyline"));
    // Nothing in the run feeds these two families, yet their panels must be present.
    for (const char* empty : {"rates", "elevation"}) {
        EXPECT_THAT(Panel(svg, empty), HasSubstr("no data")) << empty;
        EXPECT_THAT(Panel(svg, empty), Not(HasSubstr("<polyline"))) << empty;
    }

    // Markers on every time panel, with what they are when hovered; the paused stretch shaded.
    for (const char* marker :
         {"<title>goal 7 EXERCISE_STEP_COUNT 15 at 2.5 s</title>",
          "<title>connection lost at 2.6 s</title>", "<title>connection back at 2.65 s</title>",
          "<title>segment 3 at 2.7 s</title>", "<title>pause at 0.1 s</title>",
          "<title>resume at 0.3 s</title>"}) {
        // A panel without data is used on purpose: markers must not depend on plotted values.
        // Times turn from milliseconds into seconds without trailing zeros, so 2650 becomes 2.65
        // and 100 becomes 0.1.
        EXPECT_THAT(Panel(svg, "elevation"), HasSubstr(marker));
    }
    // The shading spans the pause at 100 ms to the resume at 300 ms. The opacity is matched as
    // exact text, so restyling the renderer means changing this line.
    EXPECT_THAT(Panel(svg, "rates"), HasSubstr("fill-opacity=\"0.08\""));
    // Only the updates at 1000 and 2000 ms count; the goal and aggregation callbacks are other
    // listeners.
    EXPECT_THAT(svg, HasSubstr("onDataUpdate calls (2)"));
}

TEST(SvgPlotTest, RunWithoutDataGivesEmptyPanels) {
    // Two ways to have no data: a summary never given a line, and one whose lines carry no
    // measured values.
    for (const RunSummary& run : {RunSummary(), Summary({R"({"t_ms":0,"scenario":"idle"})",
                                                         R"({"t_ms":500,"wait_ms":500})"})}) {
        const std::string svg = SvgPlot::Render(run);
        ExpectWellFormed(svg);
        for (const char* family : {"totals", "rates", "heart-rate", "elevation"}) {
            EXPECT_THAT(Panel(svg, family), HasSubstr("no data")) << family;
        }
        // Unlike the four families above, these panels are left out altogether when they have
        // nothing to show.
        EXPECT_EQ(Panel(svg, "location"), "");
        EXPECT_EQ(Panel(svg, "other"), "");
        EXPECT_THAT(svg, Not(HasSubstr("<polyline")));
        // An empty value range can lead to zero divided by zero. A coordinate printed as nan is
        // still well-formed XML, so the checker would not notice it.
        EXPECT_THAT(svg, Not(HasSubstr("nan")));
    }
}

// The check itself refuses what a browser would refuse.
TEST(SvgPlotTest, WellFormedCheckRefusesBrokenDocuments) {
    struct Case {
        const char* text;
        bool well_formed;
    };
    // The one accepted document keeps a checker that refuses everything from passing. The others
    // break one rule each: an unclosed element, two roots, an unquoted attribute, a repeated
    // attribute, a bare ampersand, a raw angle bracket in a value, text before the root, and no
    // root at all.
    const Case cases[] = {
            {"<?xml version=\"1.0\"?>\n<svg a=\"1\"><g/><text>x &amp; y</text></svg>\n", true},
            {"<svg><g></svg>", false},
            {"<svg></svg><svg></svg>", false},
            {"<svg a=1></svg>", false},
            {"<svg a=\"1\" a=\"2\"></svg>", false},
            {"<svg><text>a & b</text></svg>", false},
            {"<svg a=\"<\"></svg>", false},
            {"text<svg></svg>", false},
            {"", false},
    };
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_EQ(testing_support::XmlWellFormed(c.text, &problem), c.well_formed) << c.text;
    }
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::sim
