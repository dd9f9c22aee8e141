// The route a simulated runner follows for the trajectory nanoapp: a closed loop shaped as a
// rounded rectangle (its long sides twice its short ones, the corners quarter circles), starting
// at the person's start point and leaving it along the person's heading, turning left. One
// stretch of it is a tunnel, where no satellite is in view.
//
// The distance the person has covered since the start, modulo the loop's length, is the place on
// the loop: lap after lap the person passes the same points.
//
// Immutable after construction: At is a pure function of the distance, callable from any thread.
#pragma once

#include <string>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::sim {

class Route {
  public:
    // The lengths a route may have; the scenario reader refuses others, the constructor clamps.
    static constexpr double kMinLoopLengthM = 400.0;
    static constexpr double kMaxLoopLengthM = 100000.0;

    struct Options {
        double loop_length_m = 2400.0;
        // The tunnel, as distances along the loop from the start; from == to: no tunnel.
        double tunnel_from_m = 1500.0;
        double tunnel_to_m = 1800.0;

        // A loop of `loop_length_m` with the tunnel at the same share of it as the default.
        static Options WithLoop(double loop_length_m);
    };

    // A place on the loop.
    struct Point {
        double latitude_deg = 0.0;
        double longitude_deg = 0.0;
        double bearing_deg = 0.0;  // direction of travel, clockwise from north, [0, 360)
        double along_m = 0.0;      // distance from the start, along the loop, [0, loop length)
        bool in_tunnel = false;
    };

    Route(double start_latitude_deg, double start_longitude_deg, double heading_deg,
          Options options);

    // Where the person is after covering `distance_m` (negative counts as 0) since the start.
    Point At(double distance_m) const;
    double LoopLengthM() const { return options_.loop_length_m; }
    const Options& options() const { return options_; }

  private:
    // One straight or quarter-circle piece of the loop, in a local frame whose x axis is the
    // heading and whose y axis points to the left of it.
    struct Piece {
        double start_m = 0.0;  // along the loop
        double length_m = 0.0;
        double x = 0.0;  // start point
        double y = 0.0;
        double angle = 0.0;     // direction at the start, radians counter-clockwise from x
        double radius_m = 0.0;  // 0: straight; else a left turn of this radius
    };

    const double start_latitude_deg_;
    const double start_longitude_deg_;
    const double heading_rad_;
    const Options options_;
    std::vector<Piece> pieces_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
