/*
 * Defines the descriptor string with which BnAltitudeService tags the binder handle it creates.
 */
#include <aidl/android/frameworks/location/altitude/IAltitudeService.h>

namespace aidl::android::frameworks::location::altitude {
const char* IAltitudeService::descriptor = "android.frameworks.location.altitude.IAltitudeService";
}  // namespace aidl::android::frameworks::location::altitude
