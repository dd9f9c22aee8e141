#include "clients/oem/UdpaClient.h"

#include "NanoappIds.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

using Entry = ::orx_hal::oem::udpa::Response::TimestampedData;

bool EncodedUdpaData(const Entry& entry, std::string* bytes) {
    return entry.has_udpa_data() && entry.udpa_data().SerializeToString(bytes);
}

constexpr OemAlwaysOnRow<Entry> kRow{SensorDataType::kUdpa, SensorAccuracy::kUnknown,
                                     EncodedUdpaData};

}  // namespace

UdpaClient* UdpaClient::MakeInstance(SensorClientCallback* callback, const GlobalLock& lock) {
    return AlgoLibClientInstance<UdpaClient>::Get(
            callback, [&] { return new UdpaClient(callback, lock); });
}

void UdpaClient::ResetInstanceForTest() { AlgoLibClientInstance<UdpaClient>::ResetForTest(); }

UdpaClient::UdpaClient(SensorClientCallback* callback, const GlobalLock& lock)
    : OemAlwaysOnClient(callback, lock, MakeNanoappId(kUdpaAppNumber), kName, kRow) {}

UdpaClient::~UdpaClient() = default;

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
