// Fans every tracking request of the service out to the sensor clients and combines the answers.
//
// The router does not know which client produces which data type: for each request it asks every
// client, through the client's support queries, whether the request concerns it, hands the client
// only its share of the data types and ANDs the results of the client calls it made (true when it
// made none). A failing client does not stop the others. Clients are visited in registration
// order.
//
// Owns: nothing. `clients_` holds non-owning pointers; the registry that fills it (a derived
// class, or a test) keeps the clients alive for the router's lifetime.
// Threads: the service calls every operation on binder threads (and on the segment-switch and
// listener-death threads); the service serialises whole requests with its request lock, so two
// fan-outs never interleave.
// Lock: none of its own. `clients_` is filled before the first request and not changed after.
// Each client call takes the GlobalLock for its own duration only, so nanoapp messages and timer
// callbacks may be handled between the calls of one fan-out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "SensorClient.h"
#include "mapping/SensorClientConfig.h"
#include "mapping/SensorDataType.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class SensorClientsManagerBase {
  public:
    SensorClientsManagerBase() = default;
    virtual ~SensorClientsManagerBase() = default;
    SensorClientsManagerBase(const SensorClientsManagerBase&) = delete;
    SensorClientsManagerBase& operator=(const SensorClientsManagerBase&) = delete;

    // Starts workout and always-on tracking of the types in `config.offsets`. Each client gets the
    // offsets it supports, then its workout types go to one workout start (paused at once when
    // `is_paused`) and its always-on types to one always-on start. A type that passes both support
    // tests is workout. `previous_duration_ms` is the workout's active time carried over.
    [[nodiscard]] virtual bool StartTracking(const SensorClientConfig& config, uint64_t start_ms,
                                             uint64_t previous_duration_ms, bool is_paused);
    // Stops each type where it runs: in the workout when the client tracks it there (or takes part
    // in the workout's stop without producing it), else always-on when the client supports it so.
    [[nodiscard]] virtual bool StopTracking(const std::vector<SensorDataType>& types);
    // Pauses / resumes the workout once on every client that the types concern.
    [[nodiscard]] virtual bool PauseTracking(const std::vector<SensorDataType>& types,
                                             uint64_t now_ms);
    [[nodiscard]] virtual bool ResumeTracking(const std::vector<SensorDataType>& types,
                                              uint64_t now_ms);
    // Reconfigures the workout and/or always-on tracking of the clients that the offsets concern.
    [[nodiscard]] virtual bool UpdateTracking(const SensorClientConfig& config);
    // Hands new offsets to the clients tracking their types and pushes them to the nanoapps. A
    // workout or always-on type that a supporting client does not track fails the request and
    // ends that client's share (its later offsets are not set); other clients are still updated.
    [[nodiscard]] virtual bool UpdateOffsets(const std::vector<SensorDataOffset>& offsets,
                                             uint64_t duration_ms);
    // Asks every client that supports any of the types to flush its share; completion arrives
    // through the clients' OnFlushCompleted reports.
    [[nodiscard]] virtual bool Flush(const std::vector<SensorDataType>& types);
    virtual void AbortFlush();

    // Segments: configure, start, pause and stop the per-segment tracking of the workout.
    // SetAggregations always succeeds (each client decides whether a configuration concerns it).
    [[nodiscard]] virtual bool SetAggregations(const std::vector<SensorClientConfig>& configs,
                                               std::optional<SensorClientConfig> segment_config);
    // Fails without calling any client when `configs` is empty.
    [[nodiscard]] virtual bool StartAggregation(const std::vector<SensorClientConfig>& configs,
                                                const std::vector<SensorDataType>& types,
                                                uint64_t start_ns);
    [[nodiscard]] virtual bool PauseAggregation(const std::vector<SensorDataType>& types,
                                                uint64_t now_ms);
    // Stops the segment on every client whose workout types include none of `keep_types`.
    [[nodiscard]] virtual bool StopAggregation(const std::vector<SensorDataType>& keep_types);

    // The clients' tracked lists concatenated in client order (duplicates kept).
    std::vector<SensorDataType> GetAllTrackedDataTypes() const;
    std::vector<SensorDataType> GetTrackedWorkoutDataTypes() const;

  protected:
    // Appends a client to the routing order. Call before the first request; `client` must
    // outlive this object.
    void AddClient(SensorClient* client);

    std::vector<SensorClient*> clients_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
