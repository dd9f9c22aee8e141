// The three always-on nanoapps of the wellness suite as the simulator plays them, one class for
// the three since the host asks each of them the same things:
//  - night-time SpO2 (kind "nighttime_spo2", app number 0x003001, orx_hal.oem.nighttime_spo2):
//    while the person sleeps, one blood-oxygen reading per value interval, as an opaque payload
//    (Spo2Payload: layout version, saturation percent, heart rate), with a short dip now and then;
//  - skin temperature (kind "skin_temp", 0x003003, orx_hal.oem.skin_temp): one reading per value
//    interval, as an opaque payload (SkinTempPayload: layout version, centi-degrees Celsius),
//    warmer with the heart rate and cooler asleep;
//  - UDPA (kind "udpa", 0x00103A, orx_hal.oem.udpa): one UdpaData per value interval, with a heart
//    beat from the heart rate and a few sensor segments (UdpaRecord).
// Each speaks its package with the host:
//  - push_configuration keeps the host's boot time (every push is recorded);
//  - request_data BATCHING subscribes (again: a renewal, which keeps what is buffered); the
//    nanoapp batches at a size of its own, Options::batch_values readings per response;
//    STOP ends the subscription and drops what is buffered; FLUSH (night-time SpO2 only) sends
//    what is buffered, then a bare Response{request_id};
//  - night-time SpO2 also hears of workouts (start, stop, pause, resume: recorded only).
// A batch the host cannot take (no host connected) stays buffered, and goes out once the host
// has spoken to the nanoapp again, with the next batch: nothing measured while the host was away
// is lost, nothing is sent twice. The buffer is bounded (the oldest readings are dropped).
//
// It also checks what the host sends and keeps a list of every breach of the protocol (a message
// of another type, a request that does not parse, request ids that do not rise, a request
// without a kind or with fields its package lacks, a push without a boot time, a delivery type
// the host never sends this nanoapp, a subscription before any boot time was pushed), which it
// logs as warnings too.
//
// Time is the simulated coprocessor's: each Tick advances it by one sample period. Tests tick by
// hand; the scenario runner lets a thread of its own tick at a real-time interval.
//
// Threads: OnMessage on the simulator's server thread; Tick, the ticking thread and every
// accessor from any thread. `mutex_` guards all state and is held while a response is sent, so
// the host receives everything in the order it was produced. `withhold_flushes_` is atomic: the
// runner flips it from its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orx_hal_data_delivery_type.pb.h"
#include "orx_hal_oem_udpa.pb.h"
#include "sim/ChangeCounter.h"
#include "sim/PersonModel.h"
#include "sim/RequestRecord.h"
#include "sim/SimulatedNanoapp.h"
#include "sim/TickingThread.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

class OemAlwaysOnNanoapp : public SimulatedNanoapp {
  public:
    enum class Kind { kNighttimeSpo2, kSkinTemp, kUdpa };

    static constexpr uint32_t kRequestMessageType = 1;
    static constexpr uint32_t kResponseMessageType = 2;
    // The first byte of the opaque payloads: the layout below.
    static constexpr uint8_t kPayloadVersion = 1;

    struct Options {
        // Simulated time per tick.
        uint64_t sample_period_ms = 1000;
        // Coprocessor time of the first tick's start; absent: the host's time since boot now.
        std::optional<uint64_t> start_time_ns;
        // Simulated time between two readings.
        uint64_t value_interval_ms = 60000;
        // Readings per batch: a batching subscription sends once it holds this many.
        size_t batch_values = 5;
        // Readings kept while the host is away (the oldest are dropped).
        size_t max_buffered_values = 4096;
        // Night-time SpO2 only: measure awake too (the seed recordings have no night).
        bool measure_awake = false;
        // Responses kept for Sent() (the oldest are forgotten).
        size_t max_recorded_responses = 4096;
        // Where responses go (serialized); false: the host did not take it. Empty: the host
        // through the simulator. Tests put their own, to read what goes out without a hub.
        std::function<bool(const std::vector<uint8_t>&)> to_host;
    };

    // A host request of any of the three packages.
    struct HostRequest {
        enum class Type {
            kNone,
            kRequestData,
            kPushConfiguration,
            kStartWorkout,
            kStopWorkout,
            kPauseWorkout,
            kResumeWorkout
        };
        std::optional<uint64_t> request_id;
        Type type = Type::kNone;
        std::optional<::orx_hal::DataDeliveryType> delivery_type;
        std::optional<uint64_t> host_boot_timestamp_ns;
    };
    // One reading as it went out: its timestamp and its bytes (the opaque payload, or the
    // serialized UdpaData).
    struct Reading {
        uint64_t timestamp_ns = 0;
        std::string bytes;
        bool operator==(const Reading&) const = default;
    };
    // One response as it went out; a flush acknowledgement has a request id and no readings.
    struct Response {
        std::optional<uint64_t> request_id;
        std::vector<Reading> readings;
    };

    // "nighttime_spo2", "skin_temp", "udpa".
    static const char* Name(Kind kind);
    static uint64_t AppId(Kind kind);
    // The payloads, little-endian:
    //   night-time SpO2: [0] kPayloadVersion, [1] saturation percent, [2] heart rate bpm;
    //   skin temperature: [0] kPayloadVersion, [1..2] temperature in centi-degrees Celsius
    //   (signed 16 bits).
    static std::string Spo2Payload(uint8_t saturation_percent, double heart_rate_bpm);
    static std::string SkinTempPayload(int16_t centi_celsius);
    // What the nanoapps read from the person `asleep_ms` after falling asleep (0 awake).
    static uint8_t SaturationPercent(uint64_t asleep_ms);
    static int16_t SkinTempCentiCelsius(const PersonState& person);
    static ::orx_hal::oem::udpa::UdpaData UdpaRecord(const PersonState& person,
                                                     uint64_t timestamp_ns);

    explicit OemAlwaysOnNanoapp(Kind kind);
    OemAlwaysOnNanoapp(Kind kind, PersonModel person, Options options);
    ~OemAlwaysOnNanoapp() override;

    Kind kind() const { return kind_; }

    void OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                   uint16_t host_endpoint) override;

    // Advances the simulated time by `samples` sample periods.
    void Tick(uint32_t samples = 1);
    void StartTicking(std::chrono::milliseconds interval);
    void StopTicking();
    // Forgets everything, as a nanoapp that was restarted: the boot time, the subscription, the
    // workout and buffered readings. What was recorded stays; the host's ids go on.
    void ResetState();
    // While set, flush requests are dropped unanswered (the runner's fault).
    void SetWithholdFlushAnswers(bool withhold) { withhold_flushes_.store(withhold); }

    // Every request received, in order.
    std::vector<HostRequest> ReceivedRequests() const;
    // The responses the host took, in order (the last Options::max_recorded_responses).
    std::vector<Response> Sent() const;
    // The readings of Sent(), in order.
    std::vector<Reading> SentReadings() const;
    std::vector<std::string> ProtocolErrors() const;
    // Every boot time the host pushed, in order.
    std::vector<uint64_t> BootTimesPushed() const;
    bool Subscribed() const;
    // Readings measured but not sent yet.
    size_t BufferedReadings() const;
    // Readings dropped from a full buffer.
    uint64_t DroppedReadings() const;
    // Waits until `condition` holds or `timeout` passes; returns whether it holds. `condition`
    // runs without the nanoapp's lock and may call the accessors above; it is tried again after
    // every change of the nanoapp's state.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

  private:
    // Each requires mutex_.
    [[nodiscard]] bool ParseLocked(uint32_t message_type, const std::vector<uint8_t>& payload,
                                   HostRequest* request);
    void HandleRequestLocked(const HostRequest& request);
    void HandleRequestDataLocked(const HostRequest& request);
    void TickLocked();
    std::optional<Reading> MeasureLocked(const PersonState& person) const;
    // Sends the buffered readings, in responses of at most batch_values; what the host does not
    // take stays buffered.
    void SendBufferedLocked();
    [[nodiscard]] bool SendLocked(const Response& response);
    uint64_t NowNsLocked() const { return start_time_ns_ + elapsed_ms_ * 1000000; }

    // Constant after construction.
    const Kind kind_;
    const PersonModel person_;
    const Options options_;

    std::atomic<bool> withhold_flushes_{false};

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    uint64_t start_time_ns_ = 0;
    uint64_t elapsed_ms_ = 0;  // person model time
    uint64_t next_value_ms_ = 0;
    mutable ChangeCounter changes_;
    std::optional<uint64_t> host_boot_ns_;
    bool subscribed_ = false;
    bool host_away_ = false;  // a send failed and the host has not spoken since
    std::deque<Reading> buffered_;
    uint64_t dropped_ = 0;
    std::vector<uint64_t> boot_times_;
    std::vector<HostRequest> received_;
    std::deque<Response> sent_;
    RequestRecord requests_;

    TickingThread ticking_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
