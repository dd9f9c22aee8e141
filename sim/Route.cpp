#include "sim/Route.h"

#include <algorithm>
#include <cmath>

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

// As the person model: metres per degree of latitude.
constexpr double kMetersPerDegree = 111195.0;
// The default tunnel's place as shares of the loop.
constexpr double kTunnelFromShare = 1500.0 / 2400.0;
constexpr double kTunnelToShare = 1800.0 / 2400.0;

Route::Options Clamped(Route::Options options) {
    const double length = std::isfinite(options.loop_length_m) ? options.loop_length_m : 0.0;
    options.loop_length_m = std::clamp(length, Route::kMinLoopLengthM, Route::kMaxLoopLengthM);
    const auto inside = [&](double value) {
        return std::isfinite(value) ? std::clamp(value, 0.0, options.loop_length_m) : 0.0;
    };
    options.tunnel_from_m = inside(options.tunnel_from_m);
    options.tunnel_to_m = std::max(options.tunnel_from_m, inside(options.tunnel_to_m));
    return options;
}

}  // namespace

Route::Options Route::Options::WithLoop(double loop_length_m) {
    Options options;
    options.loop_length_m = loop_length_m;
    options.tunnel_from_m = loop_length_m * kTunnelFromShare;
    options.tunnel_to_m = loop_length_m * kTunnelToShare;
    return options;
}

Route::Route(double start_latitude_deg, double start_longitude_deg, double heading_deg,
             Options options)
    : start_latitude_deg_(start_latitude_deg),
      start_longitude_deg_(start_longitude_deg),
      heading_rad_(heading_deg * M_PI / 180.0),
      options_(Clamped(options)) {
    // Corners of a twentieth of the loop's length in radius; the long sides twice the short.
    const double radius = options_.loop_length_m / 20.0;
    const double short_side = (options_.loop_length_m - 2.0 * M_PI * radius) / 6.0;
    const double long_side = 2.0 * short_side;
    double along = 0.0;
    double x = 0.0;
    double y = 0.0;
    double angle = 0.0;
    for (int side = 0; side < 4; ++side) {
        const double straight = side % 2 == 0 ? long_side : short_side;
        pieces_.push_back({along, straight, x, y, angle, 0.0});
        along += straight;
        x += straight * std::cos(angle);
        y += straight * std::sin(angle);
        const double arc = M_PI / 2.0 * radius;
        pieces_.push_back({along, arc, x, y, angle, radius});
        along += arc;
        // A quarter turn to the left: the centre is `radius` to the left of the start.
        x += radius * (std::cos(angle) - std::sin(angle));
        y += radius * (std::sin(angle) + std::cos(angle));
        angle += M_PI / 2.0;
    }
}

Route::Point Route::At(double distance_m) const {
    const double length = options_.loop_length_m;
    double along = std::fmod(std::max(std::isfinite(distance_m) ? distance_m : 0.0, 0.0), length);
    Point point;
    point.along_m = along;
    point.in_tunnel = along >= options_.tunnel_from_m && along < options_.tunnel_to_m;

    const Piece* piece = &pieces_.front();
    for (const Piece& candidate : pieces_) {
        if (candidate.start_m <= along) piece = &candidate;
    }
    const double into = std::min(along - piece->start_m, piece->length_m);
    double x = piece->x;
    double y = piece->y;
    double angle = piece->angle;
    if (piece->radius_m == 0.0) {
        x += into * std::cos(angle);
        y += into * std::sin(angle);
    } else {
        const double turned = into / piece->radius_m;
        const double r = piece->radius_m;
        // Centre to the left of the piece's start; the point turns about it by `turned`.
        x += r * (std::sin(angle + turned) - std::sin(angle));
        y += r * (std::cos(angle) - std::cos(angle + turned));
        angle += turned;
    }

    // Local frame to east and north: x along the heading, y to its left.
    const double east = x * std::sin(heading_rad_) - y * std::cos(heading_rad_);
    const double north = x * std::cos(heading_rad_) + y * std::sin(heading_rad_);
    const double cos_latitude = std::max(std::cos(start_latitude_deg_ * M_PI / 180.0), 1e-6);
    point.latitude_deg = std::clamp(start_latitude_deg_ + north / kMetersPerDegree, -90.0, 90.0);
    point.longitude_deg =
            std::remainder(start_longitude_deg_ + east / (kMetersPerDegree * cos_latitude), 360.0);
    // Turning left (counter-clockwise locally) turns the bearing anticlockwise.
    double bearing = (heading_rad_ - angle) * 180.0 / M_PI;
    bearing = std::fmod(bearing, 360.0);
    if (bearing < 0.0) bearing += 360.0;
    point.bearing_deg = bearing;
    return point;
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
