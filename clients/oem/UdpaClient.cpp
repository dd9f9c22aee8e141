#include "clients/oem/UdpaClient.h"

#include <climits>

#include "NanoappIds.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

using Entry = ::orx_hal::oem::udpa::Response::TimestampedData;

// The UdpaData whole, encoded again (unknown fields included, so the platform gets what the
// nanoapp sent); an entry whose data cannot be encoded is skipped.
bool EncodedUdpaData(const Entry& entry, std::vector<uint8_t>* bytes) {
    if (!entry.has_udpa_data()) return false;
    const size_t size = entry.udpa_data().ByteSizeLong();
    if (size > INT_MAX) return false;
    bytes->resize(size);
    if (size == 0) return true;
    return entry.udpa_data().SerializeToArray(bytes->data(), static_cast<int>(size));
}

constexpr OemAlwaysOnRow<Entry> kRow{SensorDataType::kUdpa, SensorAccuracy::kUnknown,
                                     EncodedUdpaData};

}  // namespace

UdpaClient* UdpaClient::MakeInstance(SensorClientCallback* callback, const GlobalLock& lock) {
    return SingleClientInstance<UdpaClient>::Get(callback,
                                                  [&] { return new UdpaClient(callback, lock); });
}

void UdpaClient::ResetInstanceForTest() { SingleClientInstance<UdpaClient>::ResetForTest(); }

UdpaClient::UdpaClient(SensorClientCallback* callback, const GlobalLock& lock)
    : OemAlwaysOnClient(callback, lock, MakeNanoappId(kUdpaAppNumber), kName, kRow) {}

UdpaClient::~UdpaClient() = default;

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
