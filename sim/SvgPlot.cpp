/*
 * Draws one run as a standalone SVG string: a marker legend, a strip of listener calls, a stack of
 * time panels and, when there are location fixes, a map of the track. Each data type is assigned
 * to a panel by its name; its samples become pixels through a time mapping common to the time
 * panels and a value mapping made per panel or per line. Render hands each part its vertical
 * position, and the parts append to one growing string. SVG paints later elements over earlier
 * ones, so the order of appending decides what stays visible.
 */
#include "sim/SvgPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "sim/RunText.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

using Event = RunSummary::Event;

// Page layout, in SVG user units (pixels).
constexpr double kWidth = 1100;
constexpr double kLeft = 70;    // room for the value ticks
constexpr double kRight = 270;  // room for the legends
// 1100 - 70 - 270 leaves 760 pixels for the time axis, whatever the length of the run.
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kHeaderHeight = 70;  // title and marker legend
constexpr double kStripHeight = 22;   // the listener calls strip
constexpr double kPanelHeight = 150;
constexpr double kPanelGap = 48;  // title above, time ticks below
constexpr double kTrackHeight = 300;

// Picked by a line's position in its panel, wrapping after eight, so a ninth line repeats the
// first colour. A data type's colour can therefore differ between runs that recorded different
// types.
constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                    "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};

enum class Family { kTotals, kRates, kHeartRate, kElevation, kOther };

struct FamilyInfo {
    Family family;
    // Becomes part of the group's id attribute ("panel-totals") and is written unescaped, so it
    // has to be a plain, unique token.
    const char* id;
    const char* title;
    bool shared_scale;  // one unit for every line
    // If true, the panel keeps its place even without data and says so; otherwise it takes up room
    // only when some series belongs to it.
    bool always_shown;
};

// The order here is the order of the panels down the page.
constexpr FamilyInfo kFamilies[] = {
        {Family::kTotals, "totals", "Totals (each line on its own scale)", false, true},
        {Family::kRates, "rates", "Rates (each line on its own scale)", false, true},
        {Family::kHeartRate, "heart-rate", "Heart rate (bpm)", true, true},
        {Family::kElevation, "elevation", "Elevation (m)", true, true},
        {Family::kOther, "other", "Other values (each line on its own scale)", false, false},
};

// The family of a data type, by the first part of its name that matches.
Family FamilyOf(const std::string& type) {
    // The first match wins, so the narrower parts come before the wider ones: ELEVATION_GAIN has
    // to be tested before ELEVATION, or a gain would be drawn as a height in metres. Likewise a
    // name holding both CALORIES and _PER_MINUTE counts as a rate, not a total.
    static constexpr struct {
        const char* part;
        Family family;
    } kRules[] = {
            {"HEART_RATE", Family::kHeartRate},  {"_PER_MINUTE", Family::kRates},
            {"SPEED", Family::kRates},           {"PACE", Family::kRates},
            {"STEP_COUNT", Family::kTotals},     {"DISTANCE", Family::kTotals},
            {"CALORIES", Family::kTotals},       {"ELEVATION_GAIN", Family::kTotals},
            {"ELEVATION_LOSS", Family::kTotals}, {"FLOORS", Family::kTotals},
            {"ELEVATION", Family::kElevation},
    };
    for (const auto& rule : kRules) {
        if (type.find(rule.part) != std::string::npos) return rule.family;
    }
    return Family::kOther;
}

struct MarkerStyle {
    Event::Kind kind;
    const char* colour;
    const char* dash;  // stroke-dasharray, empty for a solid line
    const char* name;
};

// Also the order of the legend. The first row doubles as the fallback of StyleOf, so moving it
// changes how a kind without a row is drawn.
constexpr MarkerStyle kMarkers[] = {
        {Event::Kind::kGoal, "#2ca02c", "", "goal achieved"},
        {Event::Kind::kPause, "#ff7f0e", "", "pause"},
        {Event::Kind::kResume, "#1f77b4", "", "resume"},
        {Event::Kind::kSegment, "#9467bd", "6 3", "segment started"},
        {Event::Kind::kConnectionLost, "#d62728", "", "connection lost"},
        {Event::Kind::kConnectionBack, "#d62728", "2 3", "connection back"},
};

const MarkerStyle& StyleOf(Event::Kind kind) {
    for (const MarkerStyle& style : kMarkers) {
        if (style.kind == kind) return style;
    }
    return kMarkers[0];
}

// A tenth of a pixel is fine enough for coordinates and keeps the text short. Values meant for
// reading go through FormatNumber instead.
std::string Num(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

// Writes the SVG, keeping the time axis shared by every time panel.
class Page {
  public:
    // The axis covers at least one second, so X never divides by zero and a run of 0 ms still gets
    // ticks. The run is held by reference and must outlive the page.
    explicit Page(const RunSummary& run)
        : run_(run), end_ms_(std::max<double>(static_cast<double>(run.end_ms()), 1000.0)) {}

    std::string Render() {
        std::vector<const FamilyInfo*> shown;
        for (const FamilyInfo& info : kFamilies) {
            if (info.always_shown || HasFamily(info.family)) shown.push_back(&info);
        }
        const bool track = !run_.locations().empty();
        // Has to agree with the steps of y below, or the last panel is cut off. With four panels
        // and no track it is 70 + 22 + 4 * 198 + 10 = 894; the first panel starts at 130, the
        // fourth ends at 130 + 3 * 198 + 150 = 874, and its tick labels sit at 890.
        const double height = kHeaderHeight + kStripHeight +
                              shown.size() * (kPanelHeight + kPanelGap) +
                              (track ? kTrackHeight + kPanelGap : 0) + 10;

        out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(kWidth) +
                "\" height=\"" + Num(height) + "\" viewBox=\"0 0 " + Num(kWidth) + " " +
                Num(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
        out_ += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
        Text(kLeft, 24,
             "Run: " + run_.scenario_name() + " (" + FormatNumber(run_.end_ms() / 1000.0) + " s)",
             "font-size=\"16\" font-weight=\"bold\"");
        MarkerLegend(46);

        double y = kHeaderHeight;
        ListenerStrip(y);
        y += kStripHeight + kPanelGap - 10;
        for (const FamilyInfo* info : shown) {
            TimePanel(*info, y);
            y += kPanelHeight + kPanelGap;
        }
        if (track) LocationPanel(y);
        out_ += "</svg>\n";
        // Being a member, the string would be copied without the move. The move gives up the
        // page's content, so a page is rendered once.
        return std::move(out_);
    }

  private:
    // Times outside the run are held at the plot's edges, so nothing spills into the legend or the
    // value ticks.
    double X(double t_ms) const {
        return kLeft + kPlotWidth * std::clamp(t_ms / end_ms_, 0.0, 1.0);
    }

    // Counts a series even when it has no samples; TimePanel skips such a series, so the panel may
    // then read "no data".
    bool HasFamily(Family family) const {
        for (const auto& [type, series] : run_.series()) {
            if (FamilyOf(type) == family) return true;
        }
        return false;
    }

    // Only the text is escaped. The attributes go in as they are and must already be valid markup;
    // y is the baseline of the text, not its top.
    void Text(double x, double y, const std::string& text, const std::string& attributes = "") {
        out_ += "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\"" +
                (attributes.empty() ? "" : " " + attributes) + ">" + XmlEscape(text) + "</text>\n";
    }

    void MarkerLegend(double y) {
        double x = kLeft;
        for (const MarkerStyle& style : kMarkers) {
            out_ += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(y - 10) + "\" x2=\"" + Num(x) +
                    "\" y2=\"" + Num(y + 2) + "\" stroke=\"" + style.colour +
                    "\" stroke-width=\"2\"" +
                    (*style.dash ? std::string(" stroke-dasharray=\"") + style.dash + "\"" : "") +
                    "/>\n";
            Text(x + 5, y, style.name, "font-size=\"11\"");
            // The text cannot be measured here, so its width is estimated at 6.5 pixels a
            // character: "pause" moves x on by 20 + 32.5 = 52.5.
            x += 20 + 6.5 * std::string(style.name).size();
        }
        out_ += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y - 10) +
                "\" width=\"14\" height=\"12\" fill=\"#000\" fill-opacity=\"0.08\"/>\n";
        Text(x + 18, y, "paused", "font-size=\"11\"");
    }

    // A tick per onDataUpdate call.
    void ListenerStrip(double y) {
        out_ += "<g id=\"listener-calls\">\n";
        Text(kLeft, y - 4,
             "onDataUpdate calls (" + std::to_string(run_.data_call_times().size()) + ")",
             "font-size=\"11\"");
        out_ += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(y) + "\" width=\"" + Num(kPlotWidth) +
                "\" height=\"" + Num(kStripHeight) + "\" fill=\"none\" stroke=\"#ccc\"/>\n";
        // One path holds all the ticks, a move and a vertical stroke for each call, which keeps
        // the file much smaller than an element per call.
        std::string path;
        for (int64_t t : run_.data_call_times()) {
            path += "M" + Num(X(static_cast<double>(t))) + " " + Num(y + 3) + "v" +
                    Num(kStripHeight - 6);
        }
        if (!path.empty()) {
            out_ += "<path d=\"" + path + "\" stroke=\"#555\" stroke-width=\"1\"/>\n";
        }
        out_ += "</g>\n";
    }

    void TimeAxis(double bottom) {
        static constexpr double kSteps[] = {0.5, 1,   2,   5,   10,   15,  30,
                                            60,  120, 300, 600, 1800, 3600};
        const double end_s = end_ms_ / 1000.0;
        double step = kSteps[std::size(kSteps) - 1];
        // Takes the smallest step that gives at most ten intervals: for 180 s, 15 would give
        // twelve, so 30 is used and gives six. Runs over ten hours keep the 3600 default and get
        // more ticks.
        for (double candidate : kSteps) {
            if (end_s / candidate <= 10) {
                step = candidate;
                break;
            }
        }
        // The small tolerance keeps the tick that falls on the very end of the run.
        for (double s = 0; s <= end_s + 1e-9; s += step) {
            const double x = X(s * 1000.0);
            out_ += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(bottom) + "\" x2=\"" + Num(x) +
                    "\" y2=\"" + Num(bottom + 4) + "\" stroke=\"#888\"/>\n";
            Text(x, bottom + 16, FormatNumber(s, 1) + " s",
                 "font-size=\"10\" text-anchor=\"middle\"");
        }
    }

    // Shading for the paused stretches and a line for every marked moment.
    void Markers(double top, double bottom) {
        // -1 and not 0 means "not paused", because a pause may begin at time 0. A second pause
        // while paused keeps the first start, and a resume without a pause shades nothing. The
        // pairing relies on the events being in time order.
        int64_t paused_at = -1;  // while paused: when it began
        const auto shade = [&](int64_t from, int64_t to) {
            out_ += "<rect x=\"" + Num(X(from)) + "\" y=\"" + Num(top) + "\" width=\"" +
                    Num(std::max(0.0, X(to) - X(from))) + "\" height=\"" + Num(bottom - top) +
                    "\" fill=\"#000\" fill-opacity=\"0.08\"/>\n";
        };
        for (const Event& event : run_.events()) {
            if (event.kind == Event::Kind::kPause && paused_at < 0) paused_at = event.t_ms;
            if (event.kind == Event::Kind::kResume && paused_at >= 0) {
                shade(paused_at, event.t_ms);
                paused_at = -1;
            }
        }
        // A pause that was never resumed lasts until the end of the run.
        if (paused_at >= 0) shade(paused_at, run_.end_ms());
        // A second pass, so that the lines lie over all the shading.
        for (const Event& event : run_.events()) {
            const MarkerStyle& style = StyleOf(event.kind);
            const double x = X(static_cast<double>(event.t_ms));
            out_ += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(top) + "\" x2=\"" + Num(x) +
                    "\" y2=\"" + Num(bottom) + "\" stroke=\"" + style.colour +
                    "\" stroke-width=\"1.5\"" +
                    (*style.dash ? std::string(" stroke-dasharray=\"") + style.dash + "\"" : "") +
                    "><title>" + XmlEscape(event.label) + " at " +
                    FormatNumber(event.t_ms / 1000.0) + " s</title></line>\n";
        }
    }

    void TimePanel(const FamilyInfo& info, double top) {
        const double bottom = top + kPanelHeight;
        out_ += std::string("<g class=\"panel\" id=\"panel-") + info.id + "\">\n";
        Text(kLeft, top - 6, info.title, "font-weight=\"bold\"");
        out_ += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(top) + "\" width=\"" + Num(kPlotWidth) +
                "\" height=\"" + Num(kPanelHeight) + "\" fill=\"none\" stroke=\"#888\"/>\n";
        // Drawn before the series, so the curves stay readable across markers and shading.
        Markers(top, bottom);
        TimeAxis(bottom);

        std::vector<std::pair<const std::string*, const RunSummary::Series*>> lines;
        for (const auto& [type, series] : run_.series()) {
            if (FamilyOf(type) == info.family && !series.samples.empty()) {
                lines.emplace_back(&type, &series);
            }
        }
        if (lines.empty()) {
            Text(kLeft + 8, top + 18, "no data", "fill=\"#888\"");
            out_ += "</g>\n";
            return;
        }

        // The value range: shared by every line, or each line's own.
        const auto range = [](const RunSummary::Series& series, double* low, double* high) {
            // Uses minimum and maximum so that the band of a stats series fits the scale too. They
            // are read for plain series as well, whose samples therefore need both set for the
            // line to fit.
            for (const RunSummary::Sample& sample : series.samples) {
                *low = std::min(*low, sample.minimum);
                *high = std::max(*high, sample.maximum);
            }
        };
        double shared_low = INFINITY;
        double shared_high = -INFINITY;
        if (info.shared_scale) {
            for (const auto& line : lines) range(*line.second, &shared_low, &shared_high);
            Pad(&shared_low, &shared_high);
            // Ticks at the bottom, middle and top. Values from 60 to 180 are padded by 6 each way
            // and give 54, 120 and 186.
            for (int i = 0; i <= 2; ++i) {
                const double value = shared_low + (shared_high - shared_low) * i / 2;
                const double y = bottom - kPanelHeight * i / 2;
                Text(kLeft - 6, y + 4, FormatNumber(value, 1),
                     "font-size=\"10\" text-anchor=\"end\"");
                out_ += "<line x1=\"" + Num(kLeft) + "\" y1=\"" + Num(y) + "\" x2=\"" +
                        Num(kLeft + kPlotWidth) + "\" y2=\"" + Num(y) + "\" stroke=\"#eee\"/>\n";
            }
        }

        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& type = *lines[i].first;
            const RunSummary::Series& series = *lines[i].second;
            const char* colour = kColours[i % std::size(kColours)];
            double low = shared_low;
            double high = shared_high;
            double own_low = INFINITY;  // the line's own range, as the legend tells it
            double own_high = -INFINITY;
            for (const RunSummary::Sample& sample : series.samples) {
                own_low = std::min(own_low, sample.value);
                own_high = std::max(own_high, sample.value);
            }
            // No band is drawn on a line's own scale, so the range of the plotted values is
            // enough. Pad changes the copies only; the legend still tells the unpadded range.
            if (!info.shared_scale) {
                low = own_low;
                high = own_high;
                Pad(&low, &high);
            }
            const auto y_of = [&](double value) {
                // Pad has made high greater than low, so the division is sound. The subtraction
                // from bottom turns the axis over, since y grows downwards in SVG.
                return bottom - kPanelHeight * std::clamp((value - low) / (high - low), 0.0, 1.0);
            };
            out_ += "<g class=\"series\" data-type=\"" + XmlEscape(type) + "\">\n";
            if (series.is_stats && info.shared_scale) {
                std::string band;
                for (const RunSummary::Sample& sample : series.samples) {
                    band += Num(X(sample.t_ms)) + "," + Num(y_of(sample.maximum)) + " ";
                }
                // The outline runs along the maxima forwards and back along the minima; taking
                // both forwards would make it cross itself.
                for (auto it = series.samples.rbegin(); it != series.samples.rend(); ++it) {
                    band += Num(X(it->t_ms)) + "," + Num(y_of(it->minimum)) + " ";
                }
                out_ += "<polygon points=\"" + band + "\" fill=\"" + colour +
                        "\" fill-opacity=\"0.15\" stroke=\"none\"/>\n";
            }
            // A polyline through a single point shows nothing, so a lone sample is drawn as a dot.
            if (series.samples.size() == 1) {
                out_ += "<circle cx=\"" + Num(X(series.samples[0].t_ms)) + "\" cy=\"" +
                        Num(y_of(series.samples[0].value)) + "\" r=\"3\" fill=\"" + colour +
                        "\"/>\n";
            } else {
                std::string points;
                for (const RunSummary::Sample& sample : series.samples) {
                    points += Num(X(sample.t_ms)) + "," + Num(y_of(sample.value)) + " ";
                }
                out_ += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + colour +
                        "\" stroke-width=\"1.5\"/>\n";
            }
            // The legend, right of the panel: the name and the first and last values (and the
            // range, where the line has its own scale).
            const double legend_x = kLeft + kPlotWidth + 12;
            const double legend_y = top + 12 + 28 * static_cast<double>(i);
            // An entry may reach 28 pixels below the panel, which stays 20 clear of the next one.
            // That admits i from 0 to 5, as 12 + 28 * 5 + 14 = 166 is within 178; a seventh line
            // is drawn without a legend entry.
            if (legend_y + 14 <= bottom + kPanelGap - 20) {
                out_ += "<rect x=\"" + Num(legend_x) + "\" y=\"" + Num(legend_y - 9) +
                        "\" width=\"10\" height=\"10\" fill=\"" + colour + "\"/>\n";
                Text(legend_x + 14, legend_y,
                     Clip(type + (series.is_stats ? " (average)" : ""), 36), "font-size=\"11\"");
                Text(legend_x + 14, legend_y + 13,
                     FormatNumber(series.samples.front().value) + " \u2192 " +
                             FormatNumber(series.samples.back().value) +
                             (info.shared_scale ? ""
                                                : "  (range " + FormatNumber(own_low) + " \u2013 " +
                                                          FormatNumber(own_high) + ")"),
                     "font-size=\"10\" fill=\"#555\"");
            }
            out_ += "</g>\n";
        }
        out_ += "</g>\n";
    }

    // Latitude against longitude, the ground distances kept in proportion.
    void LocationPanel(double top) {
        // There must be at least one fix, since front and back are read below; Render calls this
        // only then.
        const auto& fixes = run_.locations();
        out_ += "<g class=\"panel\" id=\"panel-location\">\n";
        Text(kLeft, top - 6, "Location track (" + std::to_string(fixes.size()) + " fixes)",
             "font-weight=\"bold\"");
        out_ += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(top) + "\" width=\"" + Num(kPlotWidth) +
                "\" height=\"" + Num(kTrackHeight) + "\" fill=\"none\" stroke=\"#888\"/>\n";
        double lat_low = INFINITY, lat_high = -INFINITY, lon_low = INFINITY, lon_high = -INFINITY;
        for (const auto& fix : fixes) {
            lat_low = std::min(lat_low, fix.latitude);
            lat_high = std::max(lat_high, fix.latitude);
            lon_low = std::min(lon_low, fix.longitude);
            lon_high = std::max(lon_high, fix.longitude);
        }
        const double kPi = 3.14159265358979323846;
        // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it covers
        // half the ground of a degree of latitude. The floor keeps the factor above zero near the
        // poles.
        const double squeeze = std::max(0.01, std::cos((lat_low + lat_high) / 2 * kPi / 180));
        // Degrees per pixel, the same both ways once longitude is squeezed by latitude.
        const double span = std::max({(lon_high - lon_low) * squeeze, lat_high - lat_low, 1e-9});
        // Pixels for one degree of latitude. The smaller side decides, 280 of 740 and 280, so the
        // larger extent fills 280 pixels and 10 stay free above and below. A span of 0.01 degrees
        // gives 28000.
        const double scale = std::min(kPlotWidth - 20, kTrackHeight - 20) / span;
        const double centre_x = kLeft + kPlotWidth / 2;
        const double centre_y = top + kTrackHeight / 2;
        const double lon_mid = (lon_low + lon_high) / 2;
        const double lat_mid = (lat_low + lat_high) / 2;
        const auto x_of = [&](double lon) { return centre_x + (lon - lon_mid) * squeeze * scale; };
        const auto y_of = [&](double lat) { return centre_y - (lat - lat_mid) * scale; };
        std::string points;
        for (const auto& fix : fixes)
            points += Num(x_of(fix.longitude)) + "," + Num(y_of(fix.latitude)) + " ";
        out_ += "<polyline points=\"" + points +
                "\" fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"2\"/>\n";
        out_ += "<circle cx=\"" + Num(x_of(fixes.front().longitude)) + "\" cy=\"" +
                Num(y_of(fixes.front().latitude)) +
                "\" r=\"5\" fill=\"#2ca02c\"><title>start</title></circle>\n";
        // Drawn last, so on a track that ends where it began this dot covers the start's.
        out_ += "<circle cx=\"" + Num(x_of(fixes.back().longitude)) + "\" cy=\"" +
                Num(y_of(fixes.back().latitude)) +
                "\" r=\"5\" fill=\"#d62728\"><title>end</title></circle>\n";
        const double legend_x = kLeft + kPlotWidth + 12;
        Text(legend_x, top + 12,
             "start " + FormatNumber(fixes.front().latitude, 5) + ", " +
                     FormatNumber(fixes.front().longitude, 5),
             "font-size=\"11\" fill=\"#2ca02c\"");
        Text(legend_x, top + 28,
             "end " + FormatNumber(fixes.back().latitude, 5) + ", " +
                     FormatNumber(fixes.back().longitude, 5),
             "font-size=\"11\" fill=\"#d62728\"");
        out_ += "</g>\n";
    }

    // Widens a range a little, and an empty one to something drawable.
    static void Pad(double* low, double* high) {
        // The bounds stay infinite when no sample gave a usable number, such as when all were NaN.
        if (!std::isfinite(*low) || !std::isfinite(*high)) {
            *low = 0;
            *high = 1;
        }
        // A flat line gets 5% of its value but at least 1, which puts it mid-panel: a constant 70
        // gives 66.5 to 73.5, a constant 0 gives -1 to 1. Callers divide by the difference, so it
        // must never be zero.
        const double margin =
                *high > *low ? (*high - *low) * 0.05 : std::max(1.0, std::fabs(*low) * 0.05);
        *low -= margin;
        *high += margin;
    }

    const RunSummary& run_;
    const double end_ms_;
    std::string out_;
};

}  // namespace

// The temporary page lives until the end of this expression, and the string has been moved out by
// then.
std::string SvgPlot::Render(const RunSummary& run) { return Page(run).Render(); }

}  // namespace vendor::tolvar_vesperine::healthservices::sim
