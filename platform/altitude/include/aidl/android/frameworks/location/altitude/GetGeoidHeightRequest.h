// Host stand-in for the altitude service's geoid height question: a place in degrees.
#pragma once

namespace aidl::android::frameworks::location::altitude {

struct GetGeoidHeightRequest {
    double latitudeDegrees = 0.0;
    double longitudeDegrees = 0.0;
};

}  // namespace aidl::android::frameworks::location::altitude
