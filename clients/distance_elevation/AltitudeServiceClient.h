// Asks the platform altitude service for the height of the geoid (the difference between GNSS
// altitude and altitude above mean sea level) at a place, on a worker thread of its own, and
// reports every answer through a callback.
//
// Owns: one worker thread, from construction to destruction, and the one pending request (a new
// request replaces one that has not been served yet, so the newest place wins). Each served
// request yields exactly one callback, on the worker thread, with no lock of this class held.
// A lookup that fails, even after its single retry, is reported as a failed request to the
// statistics service and answered with a geoid height of 0 m valid for 10000 m.
//
// Threads: RequestMslConversion from any thread (the elevation client calls it on the context hub
// receive thread with GlobalLock held; it only stores the place and returns). The destructor
// stops the worker promptly, whether or not a request is pending and also while a lookup waits
// for a service that is declared but has not started; an answer that arrives while the owner is
// being destroyed is dropped.
// Lock: `mutex_` guards the pending request; it is never held while the service is called or
// while the callback runs. `running_` is atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace aidl::android::frameworks::location::altitude {
class IAltitudeService;
}  // namespace aidl::android::frameworks::location::altitude

namespace vendor::tolvar_vesperine::healthservices::implementation {

class AltitudeServiceClient {
  public:
    // (success, geoid_height_m, latitude_deg, longitude_deg, expiration_distance_m)
    using Callback = std::function<void(bool, double, double, double, float)>;

    static constexpr const char* kServiceInstance =
            "android.frameworks.location.altitude.IAltitudeService/default";
    // The answer used when the service cannot give one.
    static constexpr double kFallbackGeoidHeightM = 0.0;
    static constexpr double kFallbackExpirationDistanceM = 10000.0;
    // How the failed lookup is reported to the statistics service (request type MSL_CONVERSION).
    static constexpr int32_t kFailedRequestErrorCode = 0;
    static constexpr int32_t kFailedRequestType = 17;
    static constexpr uint32_t kFailedRequestLine = 131;
    // How long a lookup waits for a declared service that has not started, and how often it
    // looks for it meanwhile.
    static constexpr std::chrono::milliseconds kServiceWaitLimit{5000};
    static constexpr std::chrono::milliseconds kServicePollInterval{250};

    // Starts the worker; the process ends when the thread cannot be created.
    explicit AltitudeServiceClient(Callback callback);
    ~AltitudeServiceClient();
    AltitudeServiceClient(const AltitudeServiceClient&) = delete;
    AltitudeServiceClient& operator=(const AltitudeServiceClient&) = delete;

    // Asks for the geoid height at the place; returns at once.
    void RequestMslConversion(double latitude_deg, double longitude_deg);

    // Great-circle distance in meters between two places given in units of 1e-7 degree (mean
    // Earth radius 6371008.8 m).
    static float CalculateDistanceM(int32_t lat1_e7, int32_t lng1_e7, int32_t lat2_e7,
                                    int32_t lng2_e7);

  private:
    struct Answer {
        bool success = false;
        double geoid_height_m = 0.0;
        double expiration_distance_m = 0.0;
    };

    void WorkerLoop();
    // The service; null when it is not declared, did not start within kServiceWaitLimit, or the
    // owner is being destroyed.
    std::shared_ptr<::aidl::android::frameworks::location::altitude::IAltitudeService>
    WaitForService();
    // One lookup at the service; not successful when the service cannot be had.
    Answer LookUp(double latitude_deg, double longitude_deg);

    // Constant after construction.
    const Callback callback_;

    std::atomic<bool> running_{true};

    std::mutex mutex_;
    std::condition_variable wake_up_;
    // Guarded by mutex_.
    double latitude_deg_ = 0.0;
    double longitude_deg_ = 0.0;
    bool request_pending_ = false;

    // Declared last: started once everything it reads is initialised.
    std::thread worker_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
