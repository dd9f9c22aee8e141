/*
 * Supplies the skin temperature row and nanoapp id to the shared always-on client, which does the
 * subscribing, parsing and publishing.
 */
#include "clients/oem/SkinTempClient.h"

#include "NanoappIds.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

using Entry = ::orx_hal::oem::skin_temp::Response::TimestampedData;

// OpaquePayload copies the payload bytes unread; an entry without them yields no event, while the
// other entries of the same response are still delivered.
constexpr OemAlwaysOnRow<Entry> kRow{SensorDataType::kSkinTempAlwaysOn, SensorAccuracy::kHigh,
                                     OpaquePayload<Entry>};

}  // namespace

SkinTempClient* SkinTempClient::MakeInstance(SensorClientCallback* callback,
                                             const GlobalLock& lock) {
    return SingleClientInstance<SkinTempClient>::Get(
            callback, [&] { return new SkinTempClient(callback, lock); });
}

void SkinTempClient::ResetInstanceForTest() {
    SingleClientInstance<SkinTempClient>::ResetForTest();
}

// The base copies kRow into its own constant member and sets the client's name from kName.
SkinTempClient::SkinTempClient(SensorClientCallback* callback, const GlobalLock& lock)
    : OemAlwaysOnClient(callback, lock, MakeNanoappId(kSkinTemperatureAppNumber), kName, kRow) {}

SkinTempClient::~SkinTempClient() = default;

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
