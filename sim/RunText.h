// Small text helpers shared by the run's console lines, summary table and plot.
#pragma once

#include <cstddef>
#include <string>

namespace vendor::tolvar_vesperine::healthservices::sim {

// A number as a person reads it: whole numbers without decimals, others with at most
// `decimals` decimals and no trailing zeros ("1203", "959.5", "0.45").
std::string FormatNumber(double value, int decimals = 2);

// `text` cut to at most `width` characters (counting UTF-8 sequences as one), ending in "..."
// when cut.
std::string Clip(const std::string& text, size_t width);

// `text` with the XML special characters written as entities.
std::string XmlEscape(const std::string& text);

}  // namespace vendor::tolvar_vesperine::healthservices::sim
