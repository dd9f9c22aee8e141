/*
 * Answers geoid height questions from a fixed formula, so a test can compute the expected height
 * itself through GeoidHeightAt. Register publishes the instance, and binder calls then reach
 * getGeoidHeight, which either fills the response or leaves it unsuccessful.
 */
#include "sim/SimAltitudeService.h"

#include <android/binder_manager.h>

#include <cmath>
#include <string>

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace altitude = aidl::android::frameworks::location::altitude;

std::shared_ptr<SimAltitudeService> SimAltitudeService::Register() {
    auto service = ndk::SharedRefBase::make<SimAltitudeService>();
    const std::string instance = std::string(altitude::IAltitudeService::descriptor) + "/default";
    AServiceManager_addService(service->asBinder().get(), instance.c_str());
    return service;
}

double SimAltitudeService::GeoidHeightAt(double latitude_deg, double longitude_deg) {
    const double lat = latitude_deg * M_PI / 180.0;
    const double lng = longitude_deg * M_PI / 180.0;
    // Each longitude term repeats after 360 degrees, so the model has no jump at the date line. At
    // latitude 0, longitude 45 it gives 30 - 5 = 25 m.
    return 20.0 * std::sin(2.0 * lat) * std::cos(lng) + 30.0 * std::cos(lat) * std::sin(2.0 * lng) -
           10.0 * std::sin(3.0 * lat) + 5.0 * std::cos(4.0 * lng);
}

ndk::ScopedAStatus SimAltitudeService::getGeoidHeight(
        const altitude::GetGeoidHeightRequest& request,
        altitude::GetGeoidHeightResponse* response) {
    ++requests_;
    *response = {};
    // A failure is told through the response's success field, left false by the reset above, while
    // the binder call itself stays ok.
    if (failing_ || !std::isfinite(request.latitudeDegrees) ||
        !std::isfinite(request.longitudeDegrees) || std::abs(request.latitudeDegrees) > 90.0) {
        return ndk::ScopedAStatus::ok();
    }
    response->geoidHeightMeters = GeoidHeightAt(request.latitudeDegrees, request.longitudeDegrees);
    response->expirationDistanceMeters = kExpirationDistanceM;
    response->success = true;
    return ndk::ScopedAStatus::ok();
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
