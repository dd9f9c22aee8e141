// Host stand-in for the platform altitude service interface: only the geoid height lookup.
// The simulator registers an implementation; tests register failing or slow ones.
#pragma once

#include <aidl/android/frameworks/location/altitude/GetGeoidHeightRequest.h>
#include <aidl/android/frameworks/location/altitude/GetGeoidHeightResponse.h>
#include <android/binder_interface_utils.h>

#include <memory>

namespace aidl::android::frameworks::location::altitude {

class IAltitudeService : public ndk::ICInterface {
  public:
    static const char* descriptor;

    static std::shared_ptr<IAltitudeService> fromBinder(const ndk::SpAIBinder& binder) {
        return std::dynamic_pointer_cast<IAltitudeService>(AIBinder_getLocalObject(binder.get()));
    }

    virtual ndk::ScopedAStatus getGeoidHeight(const GetGeoidHeightRequest& in_request,
                                              GetGeoidHeightResponse* _aidl_return) = 0;
};

class BnAltitudeService : public ndk::BnCInterface<IAltitudeService> {};

}  // namespace aidl::android::frameworks::location::altitude
