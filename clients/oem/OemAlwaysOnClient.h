// What the night-time SpO2, skin temperature and UDPA clients share: each passes the results of
// its own nanoapp to the platform as one always-on data type, subscribes the nanoapp for batches
// (the requests carry no period: the nanoapp picks its own), and pushes the host's boot time,
// which the nanoapp needs to stamp its results. A client differs from the others only by its protocol
// (`Builder`, an OemAlwaysOnPbBuilder) and by its row: the data type it delivers, the accuracy of
// its events and how an entry of a response becomes the bytes of an event.
//
// Owns: the boot time last pushed (`last_host_boot_timestamp_`: its field is present once a boot
// time went out on this connection; cleared by every connection, so that each connection pushes
// it again, changed or not).
// Threads and lock: as SensorClient: requests on binder threads, nanoapp messages and connection
// events on the context hub receive thread, wall-clock changes on the clock listener thread, all
// under GlobalLock, which guards every member that is not constant.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "clients/oem/OemAlwaysOnPbBuilder.h"
#include "mapping/TimeUtils.h"
#include "orx_hal_data_delivery_type.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

// How one client turns the entries of its nanoapp's responses into events.
template <typename Entry>
struct OemAlwaysOnRow {
    SensorDataType data_type;
    SensorAccuracy accuracy;
    // The bytes the platform receives for `entry`; false skips the entry (it has no value, or its
    // value cannot be encoded).
    bool (*payload)(const Entry& entry, std::vector<uint8_t>* bytes);
};

// The row's payload for entries that carry an orx_hal.oem.OpaqueData: its payload bytes; an
// entry without opaque_data or without payload is skipped.
template <typename Entry>
bool OpaquePayload(const Entry& entry, std::vector<uint8_t>* bytes) {
    if (!entry.has_opaque_data() || !entry.opaque_data().has_payload()) return false;
    const std::string& payload = entry.opaque_data().payload();
    bytes->assign(payload.begin(), payload.end());
    return true;
}

template <typename Builder>
class OemAlwaysOnClient : public Builder {
  public:
    using Request = typename Builder::Request;
    using Response = typename Builder::Response;
    using Entry = typename Response::TimestampedData;
    using Row = OemAlwaysOnRow<Entry>;

    bool IsAlwaysOnDataTypeSupported(SensorDataType type) const override {
        return type == row_.data_type;
    }
    std::vector<SensorDataType> GetSupportedAlwaysOnDataTypes() const override {
        return {row_.data_type};
    }

    // Forgets the boot time pushed, then replays the tracking state (which pushes it again when
    // anything is tracked). One hold of the (recursive) lock, so that no clock-change push comes
    // in between.
    void OnNanoappConnected() override {
        auto lock = this->AcquireLock();
        if (!lock.owns_lock()) return;
        last_host_boot_timestamp_.Clear();
        Builder::OnNanoappConnected();
    }

  protected:
    OemAlwaysOnClient(SensorClientCallback* callback, const GlobalLock& lock, uint64_t nanoapp_id,
                      const char* name, const Row& row)
        : Builder(callback, lock, nanoapp_id), row_(row) {
        this->name_ = name;
    }

    bool StartAlwaysOn() override { return this->RequestDataDeliveryType(::orx_hal::BATCHING); }
    bool StopAlwaysOn() override { return this->RequestDataDeliveryType(::orx_hal::STOP); }

    // Pushes the host's boot time unless this connection already has that value.
    bool PushCalibration() override {
        const uint64_t boot_ns = GetHostBootTimestampNano();
        if (last_host_boot_timestamp_.has_host_boot_timestamp_ns() &&
            last_host_boot_timestamp_.host_boot_timestamp_ns() == boot_ns) {
            return true;
        }
        typename Request::PushConfiguration configuration;
        configuration.set_host_boot_timestamp_ns(boot_ns);
        if (!this->PushConfigurationToNanoApp(configuration)) return false;
        // Kept only once sent: a push that failed is tried again by the next one.
        last_host_boot_timestamp_ = configuration;
        return true;
    }

    // Sees every response of the client's nanoapp before its data (lock held).
    virtual void HandleResponseId(const Response&) {}

    void HandleSensorData(const void* message) override {
        Response response;
        if (!this->ParseResponse(message, &response)) return;
        HandleResponseId(response);
        if (response.data_size() == 0) return;
        ++this->always_on_batches_;
        std::vector<SensorEvent> events;
        events.reserve(response.data_size());
        for (const Entry& entry : response.data()) {
            std::vector<uint8_t> bytes;
            if (!row_.payload(entry, &bytes)) continue;
            ++this->always_on_samples_;
            SensorEvent event;
            event.data_type = AggregatedDataType{row_.data_type, 0, false};
            event.timestamp_ns = entry.timestamp_ns();
            event.accuracy = row_.accuracy;
            event.payload = std::move(bytes);
            events.push_back(std::move(event));
        }
        if (events.empty() || this->callback_ == nullptr) return;
        this->PublishAvailabilityAvailable(events);
        this->callback_->OnSensorEvent(SensorEventType::kMetricDataEvent, events);
    }

    void HandleDebugDump(int fd, const char**, uint32_t) const override {
        if (last_host_boot_timestamp_.has_host_boot_timestamp_ns()) {
            dprintf(fd, "last hostBootTimestampNanos: %llu\n",
                    static_cast<unsigned long long>(
                            last_host_boot_timestamp_.host_boot_timestamp_ns()));
        } else {
            dprintf(fd, "last hostBootTimestampNanos: empty\n");
        }
    }

  private:
    // Constant after construction.
    const Row row_;

    // Guarded by GlobalLock.
    typename Request::PushConfiguration last_host_boot_timestamp_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
