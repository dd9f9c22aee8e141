// The picture of a run: a self-contained SVG file that any browser opens.
#pragma once

#include <string>

#include "sim/RunSummary.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

// Draws a run against its time, one panel per family of values: totals, rates, heart rate and
// elevation always (empty panels say "no data"), other values and the location track when the
// run has them. Each panel is a group with the id "panel-<family>" (panel-totals, panel-rates,
// panel-heart-rate, panel-elevation, panel-other, panel-location). Totals, rates and other
// values mix units, so each line is scaled to its own range and the legend gives the range;
// heart rate and elevation share one scale with labelled ticks, statistics drawn as a band from
// minimum to maximum around their average. Vertical markers show goals, pause and resume (the
// paused stretch shaded), segment starts and the hub's connection lost and back; a strip at the
// top has a tick per onDataUpdate call. Hovering a marker shows what it is.
//
// Stateless; callable from any thread.
class SvgPlot {
  public:
    static std::string Render(const RunSummary& run);
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
