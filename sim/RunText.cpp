/*
 * Turns values and strings into display text: FormatNumber prints a double without needless zeros,
 * Clip shortens a string by characters, and XmlEscape makes text fit for XML. The functions share
 * no state.
 */
#include "sim/RunText.h"

#include <cmath>
#include <cstdio>

namespace vendor::tolvar_vesperine::healthservices::sim {

std::string FormatNumber(double value, int decimals) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    char text[64];
    // From 1e12 up, six significant digits in scientific form keep the text short and within the
    // buffer: 2.5e15 gives "2.5e+15".
    if (std::fabs(value) >= 1e12) {
        std::snprintf(text, sizeof(text), "%.6g", value);
        return text;
    }
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    std::string result = text;
    // Trimming needs a decimal point, or "1200" printed with no decimals would shrink to "12".
    if (result.find('.') != std::string::npos) {
        while (result.back() == '0') result.pop_back();
        if (result.back() == '.') result.pop_back();
    }
    // -0.001 at two decimals prints "-0.00", trims to "-0" and ends as "0".
    if (result == "-0") result = "0";
    return result;
}

std::string Clip(const std::string& text, size_t width) {
    size_t characters = 0;
    size_t cut = std::string::npos;  // byte offset where the kept part ends when cut
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation
        // "Hello world" at width 8 is cut at byte 5, giving "Hello...". Cutting where a character
        // starts keeps multi-byte characters whole.
        if (characters == (width >= 3 ? width - 3 : 0)) cut = i;
        if (++characters > width) return text.substr(0, cut) + "...";
    }
    return text;
}

std::string XmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // Control characters other than tab and newline are not allowed in XML 1.0.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
                    out += ' ';
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
