// The platform altitude service as the simulator plays it: geoid heights from a smooth,
// deterministic model of the geoid (a few tens of meters, varying over thousands of kilometers),
// with a switch that makes it fail.
#pragma once

#include <aidl/android/frameworks/location/altitude/IAltitudeService.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace vendor::tolvar_vesperine::healthservices::sim {

// Thread-safe: the flags and the counter are atomic, the model is a pure function.
class SimAltitudeService : public aidl::android::frameworks::location::altitude::BnAltitudeService {
  public:
    // How far from the asked place every answer stays valid.
    static constexpr double kExpirationDistanceM = 5000.0;

    // Creates one and registers it with the service manager under the altitude service's
    // "/default" instance (replacing any service registered there).
    static std::shared_ptr<SimAltitudeService> Register();

    // The model's geoid height at a place.
    static double GeoidHeightAt(double latitude_deg, double longitude_deg);

    ndk::ScopedAStatus getGeoidHeight(
            const aidl::android::frameworks::location::altitude::GetGeoidHeightRequest& request,
            aidl::android::frameworks::location::altitude::GetGeoidHeightResponse* response)
            override;

    // While set, every answer is unsuccessful.
    void SetFailing(bool failing) { failing_ = failing; }
    // Questions answered so far.
    uint32_t RequestCount() const { return requests_.load(); }

  private:
    std::atomic<bool> failing_{false};
    std::atomic<uint32_t> requests_{0};
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
