#include "clients/distance_elevation/AltitudeServiceClient.h"

#include <aidl/android/frameworks/location/altitude/IAltitudeService.h>
#include <android/binder_manager.h>
#include <log/log.h>

#include <algorithm>
#include <cmath>

#include "HealthServices.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace altitude = ::aidl::android::frameworks::location::altitude;

AltitudeServiceClient::AltitudeServiceClient(Callback callback) : callback_(std::move(callback)) {
    // A thread that cannot be created ends the process (the constructor's failure is not
    // caught): the elevation nanoapp could never be answered otherwise.
    worker_ = std::thread(&AltitudeServiceClient::WorkerLoop, this);
}

AltitudeServiceClient::~AltitudeServiceClient() {
    {
        // Cleared under the mutex so the worker cannot miss the wake-up between its check and
        // its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    wake_up_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void AltitudeServiceClient::RequestMslConversion(double latitude_deg, double longitude_deg) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latitude_deg_ = latitude_deg;
        longitude_deg_ = longitude_deg;
        request_pending_ = true;
    }
    wake_up_.notify_all();
}

std::shared_ptr<altitude::IAltitudeService> AltitudeServiceClient::WaitForService() {
    const auto deadline = std::chrono::steady_clock::now() + kServiceWaitLimit;
    for (;;) {
        ndk::SpAIBinder binder(AServiceManager_checkService(kServiceInstance));
        if (binder.get() != nullptr) return altitude::IAltitudeService::fromBinder(binder);
        // Not declared on this device: it will never come.
        if (!AServiceManager_isDeclared(kServiceInstance)) return nullptr;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return nullptr;
        // Declared but not running yet: look again a little later, unless the owner is being
        // destroyed meanwhile.
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_up_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                            kServicePollInterval, deadline - now),
                              [this] { return !running_; })) {
            return nullptr;
        }
    }
}

AltitudeServiceClient::Answer AltitudeServiceClient::LookUp(double latitude_deg,
                                                            double longitude_deg) {
    std::shared_ptr<altitude::IAltitudeService> service = WaitForService();
    if (!service) return {};
    altitude::GetGeoidHeightRequest request;
    request.latitudeDegrees = latitude_deg;
    request.longitudeDegrees = longitude_deg;
    altitude::GetGeoidHeightResponse response;
    // A failed call leaves `success` false, which is all the caller looks at.
    (void)service->getGeoidHeight(request, &response);
    return {response.success, response.geoidHeightMeters, response.expirationDistanceMeters};
}

void AltitudeServiceClient::WorkerLoop() {
    while (true) {
        double latitude_deg;
        double longitude_deg;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_up_.wait(lock, [this] { return request_pending_ || !running_; });
            if (!running_) return;
            request_pending_ = false;
            if (!callback_) continue;
            latitude_deg = latitude_deg_;
            longitude_deg = longitude_deg_;
        }
        // The lookup runs without the mutex, so a slow or missing service never holds up a
        // caller of RequestMslConversion; a request made meanwhile is served next.
        Answer answer = LookUp(latitude_deg, longitude_deg);
        if (!answer.success && running_) answer = LookUp(latitude_deg, longitude_deg);
        if (!running_) return;
        if (!answer.success) {
            ALOGE("Geoid height lookup failed; answering %.1f m for %.1f m", kFallbackGeoidHeightM,
                  kFallbackExpirationDistanceM);
            answer.geoid_height_m = kFallbackGeoidHeightM;
            answer.expiration_distance_m = kFallbackExpirationDistanceM;
            (void)LogOrxHalRequestFailedAtom(GetRealtimeNano(), kFailedRequestErrorCode,
                                             kFailedRequestType, kFailedRequestLine);
        }
        callback_(answer.success, answer.geoid_height_m, latitude_deg, longitude_deg,
                  static_cast<float>(answer.expiration_distance_m));
    }
}

float AltitudeServiceClient::CalculateDistanceM(int32_t lat1_e7, int32_t lng1_e7, int32_t lat2_e7,
                                                int32_t lng2_e7) {
    constexpr double kE7ToRadians = 1e-7 * M_PI / 180.0;
    constexpr double kMeanEarthDiameterM = 12742017.6;
    const double lat1 = lat1_e7 * kE7ToRadians;
    const double lat2 = lat2_e7 * kE7ToRadians;
    const double half_dlat = (lat2 - lat1) / 2.0;
    const double half_dlng = (lng2_e7 * kE7ToRadians - lng1_e7 * kE7ToRadians) / 2.0;
    double a = std::sin(half_dlat) * std::sin(half_dlat) +
               std::cos(lat1) * std::cos(lat2) * std::sin(half_dlng) * std::sin(half_dlng);
    a = std::min(a, 1.0);
    return static_cast<float>(kMeanEarthDiameterM * std::asin(std::sqrt(a)));
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
