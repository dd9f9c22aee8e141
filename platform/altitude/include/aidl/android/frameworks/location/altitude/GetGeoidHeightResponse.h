// Host stand-in for the altitude service's geoid height answer: only the fields the daemon reads.
#pragma once

namespace aidl::android::frameworks::location::altitude {

struct GetGeoidHeightResponse {
    // Height of the geoid above the WGS84 ellipsoid at the asked place.
    double geoidHeightMeters = 0.0;
    // Distance from the asked place within which the height may be reused.
    double expirationDistanceMeters = 0.0;
    // False when the service could not compute the height; the other fields are then meaningless.
    bool success = false;
};

}  // namespace aidl::android::frameworks::location::altitude
