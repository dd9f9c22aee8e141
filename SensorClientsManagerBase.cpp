/*
 * Spreads tracking, flush and aggregation requests over the registered sensor clients, in the
 * order in which AddClient took them. For a request that names data types, each client is asked
 * which of them concern it, and clients with no match are passed over. Where a client supports a
 * type both as a workout type and as an always-on type, starting, updating and offset changes
 * treat it as workout. A client that fails makes the result false, but the clients after it are
 * still served and nothing already done is rolled back. The list of clients is the only state kept
 * here; what is being tracked is asked from the clients each time.
 */
#include "SensorClientsManagerBase.h"

#include <algorithm>

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

bool Contains(const std::vector<SensorDataType>& types, SensorDataType type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

// Null is dropped here, which is why the loops below use the pointers unchecked. Duplicates are
// not detected: a client added twice would get each request twice. Only the pointer is kept, so
// the client has to outlive its use here.
void SensorClientsManagerBase::AddClient(SensorClient* client) {
    if (client != nullptr) clients_.push_back(client);
}

// Sorts the requested types into a workout and an always-on share per client, storing the offsets
// on the way, then runs calibration, offset push, start and, for a paused exercise, pause. A
// client whose workout part fails is left at that point, so its always-on share is not started
// either.
bool SensorClientsManagerBase::StartTracking(const SensorClientConfig& config, uint64_t start_ms,
                                             uint64_t previous_duration_ms, bool is_paused) {
    bool result = true;
    for (SensorClient* client : clients_) {
        // Each start gets only its own share: an always-on type handed to the workout start
        // would later be stopped as part of the workout (sending the nanoapp a workout stop
        // while the exercise goes on), and a workout type handed to the always-on start would
        // keep the client tracking it after the exercise ended.
        std::vector<SensorDataType> workout_types;
        std::vector<SensorDataType> always_on_types;
        bool in_workout = false;
        bool in_always_on = false;
        // Resume rather than start only when the workout itself continues from an offset; an
        // accepted always-on offset says nothing about the exercise.
        bool resume = false;
        // The order of the three tests matters: the first match decides, so a type that brings the
        // client into the workout never reaches its always-on share, even if the client supports
        // it there too.
        for (const SensorDataOffset& entry : config.offsets) {
            const SensorDataType type = entry.data_type.data_type;
            if (client->IsWorkoutDataTypeSupported(type)) {
                // One accepted offset is enough: with three workout types of which one has its
                // offset accepted, the client's whole workout is started as a resume.
                if (client->SetDataOffset(entry, previous_duration_ms)) resume = true;
                workout_types.push_back(type);
                in_workout = true;
            } else if (client->ShouldReceiveWorkoutEvents(type, WorkoutEvent::kStart,
                                                          config.tracking_config)) {
                // Takes part in the workout (feeds another nanoapp) without producing `type`.
                in_workout = true;
            } else if (client->IsAlwaysOnDataTypeSupported(type)) {
                (void)client->SetDataOffset(entry, std::nullopt);
                always_on_types.push_back(type);
                in_always_on = true;
            }
        }
        // Leaves uninvolved clients alone before any calibration is pushed to them.
        if (!in_workout && !in_always_on) continue;

        // Calibration comes before both kinds of start; if it fails, the client is started for
        // neither.
        if (!client->PushCalibrationIfNeeded()) {
            result = false;
            continue;
        }
        if (in_workout) {
            // A failed push is counted by the client; the start below decides the outcome.
            (void)client->PushWorkoutOffsetIfNeeded(workout_types);
            // The type list can be empty here, when the client takes part only through
            // ShouldReceiveWorkoutEvents.
            if (!client->StartWorkoutTracking(config.tracking_config, workout_types, start_ms,
                                              previous_duration_ms, resume)) {
                result = false;
                continue;
            }
            // A paused exercise is started first and then paused with the same start_ms, so both
            // calls carry one and the same time.
            if (is_paused && !client->PauseWorkoutTracking(start_ms)) {
                result = false;
                continue;
            }
        }
        if (in_always_on) {
            (void)client->PushAlwaysOnOffsetIfNeeded();
            if (!client->StartAlwaysOnTracking(config.tracking_config, always_on_types)) {
                result = false;
            }
        }
    }
    return result;
}

// Splits the types by what the client is doing now: those it tracks for the workout, or takes part
// in by event, go to the workout stop, and the rest to the always-on stop if supported there. So a
// type supported both ways but not tracked as workout is stopped as always-on.
bool SensorClientsManagerBase::StopTracking(const std::vector<SensorDataType>& types) {
    bool result = true;
    for (SensorClient* client : clients_) {
        std::vector<SensorDataType> workout_stop;
        std::vector<SensorDataType> always_on_stop;
        bool concerns_workout = false;
        for (SensorDataType type : types) {
            const bool takes_part =
                    client->ShouldReceiveWorkoutEvents(type, WorkoutEvent::kStop, std::nullopt);
            if (takes_part || client->IsWorkoutDataTypeSupported(type)) concerns_workout = true;
            if (takes_part || client->IsTrackingWorkoutDataType(type)) {
                workout_stop.push_back(type);
            } else if (client->IsAlwaysOnDataTypeSupported(type)) {
                always_on_stop.push_back(type);
            }
        }
        // A stop of some of the client's workout types leaves the others running on their
        // offsets; only a stop that ends its workout forgets them.
        const std::vector<SensorDataType> tracked = client->GetTrackedWorkoutDataTypes();
        // True when the request covers everything the client tracks for the workout. Tracking {A,
        // B}, a stop of {A} gives false and a stop of {A, B, C} gives true. With nothing tracked,
        // all_of is true for the empty list, so a concerned client forgets its offsets then as
        // well.
        const bool ends_workout =
                concerns_workout &&
                std::all_of(tracked.begin(), tracked.end(), [&types](SensorDataType type) {
                    return std::find(types.begin(), types.end(), type) != types.end();
                });
        if (ends_workout) {
            // The next workout starts afresh rather than resuming this one.
            client->ClearWorkoutOffset();
            client->ClearWorkoutStarted();
        }
        // If the workout stop fails, the always-on stop is not attempted for this client.
        if (!workout_stop.empty() && !client->StopWorkoutTracking(workout_stop)) {
            result = false;
            continue;
        }
        if (!always_on_stop.empty() && !client->StopAlwaysOnTracking(always_on_stop)) {
            result = false;
        }
    }
    return result;
}

// Goes by what a client supports, not by what it tracks, and calls it at most once however many
// types match. The types are not passed on: one matching type pauses the client's workout as a
// whole.
bool SensorClientsManagerBase::PauseTracking(const std::vector<SensorDataType>& types,
                                             uint64_t now_ms) {
    bool result = true;
    for (SensorClient* client : clients_) {
        const bool concerned = std::any_of(types.begin(), types.end(), [client](auto type) {
            return client->IsWorkoutDataTypeSupported(type) ||
                   client->ShouldReceiveWorkoutEvents(type, WorkoutEvent::kPause, std::nullopt);
        });
        if (concerned && !client->PauseWorkoutTracking(now_ms)) result = false;
    }
    return result;
}

// Counterpart of PauseTracking with the same selection by support, except that event participants
// are asked about kResume.
bool SensorClientsManagerBase::ResumeTracking(const std::vector<SensorDataType>& types,
                                              uint64_t now_ms) {
    bool result = true;
    for (SensorClient* client : clients_) {
        const bool concerned = std::any_of(types.begin(), types.end(), [client](auto type) {
            return client->IsWorkoutDataTypeSupported(type) ||
                   client->ShouldReceiveWorkoutEvents(type, WorkoutEvent::kResume, std::nullopt);
        });
        if (concerned && !client->ResumeWorkoutTracking(now_ms)) result = false;
    }
    return result;
}

// Hands the new tracking configuration to the clients that support one of the listed types,
// whether or not they track it at the moment. If the workout update fails, the always-on update is
// skipped for that client.
bool SensorClientsManagerBase::UpdateTracking(const SensorClientConfig& config) {
    bool result = true;
    for (SensorClient* client : clients_) {
        bool workout = false;
        bool always_on = false;
        for (const SensorDataOffset& entry : config.offsets) {
            const SensorDataType type = entry.data_type.data_type;
            if (client->IsWorkoutDataTypeSupported(type)) {
                workout = true;
            } else if (client->IsAlwaysOnDataTypeSupported(type)) {
                always_on = true;
            }
        }
        if (workout && !client->UpdateWorkoutTracking(config.tracking_config)) {
            result = false;
            continue;
        }
        if (always_on && !client->UpdateAlwaysOnTracking(config.tracking_config)) {
            result = false;
        }
    }
    return result;
}

// Works in two phases per client: the offsets are stored first, then pushed once together. A type
// the client does not support is ignored, but one it supports and is not tracking ends its turn
// with a false result and no push.
bool SensorClientsManagerBase::UpdateOffsets(const std::vector<SensorDataOffset>& offsets,
                                             uint64_t duration_ms) {
    bool result = true;
    for (SensorClient* client : clients_) {
        bool workout_accepted = false;
        bool always_on_accepted = false;
        bool tracked = true;
        for (const SensorDataOffset& offset : offsets) {
            const SensorDataType type = offset.data_type.data_type;
            if (client->IsWorkoutDataTypeSupported(type)) {
                if (!client->IsTrackingWorkoutDataType(type)) {
                    tracked = false;
                    break;
                }
                // Workout offsets are stored with the duration so far; always-on offsets get
                // std::nullopt, as they do not belong to an exercise.
                if (client->SetDataOffset(offset, duration_ms)) workout_accepted = true;
            } else if (client->IsAlwaysOnDataTypeSupported(type)) {
                if (!client->IsTrackingAlwaysOnDataType(type)) {
                    tracked = false;
                    break;
                }
                if (client->SetDataOffset(offset, std::nullopt)) always_on_accepted = true;
            }
        }
        if (!tracked) {
            result = false;
            continue;
        }
        // Only accepted offsets cause a push, and having none accepted is not a failure. When both
        // kinds were accepted, the always-on push follows only after a successful workout push.
        if (workout_accepted) {
            bool pushed = client->PushWorkoutOffsetsWhileTracking();
            if (pushed && always_on_accepted) pushed = client->PushAlwaysOnOffsetsWhileTracking();
            if (!pushed) result = false;
        } else if (always_on_accepted) {
            if (!client->PushAlwaysOnOffsetsWhileTracking()) result = false;
        }
    }
    return result;
}

// Selects by support, so a type that two clients support is flushed by both. With an empty list no
// client is called and the result is true.
bool SensorClientsManagerBase::Flush(const std::vector<SensorDataType>& types) {
    bool result = true;
    for (SensorClient* client : clients_) {
        std::vector<SensorDataType> share;
        for (SensorDataType type : types) {
            if (client->IsWorkoutDataTypeSupported(type) ||
                client->IsAlwaysOnDataTypeSupported(type)) {
                share.push_back(type);
            }
        }
        if (!share.empty() && !client->Flush(share)) result = false;
    }
    return result;
}

// Reaches all clients, including those the last Flush passed over.
void SensorClientsManagerBase::AbortFlush() {
    for (SensorClient* client : clients_) client->AbortFlush();
}

// Offers every configuration to every client, in the order given, along with the same segment
// configuration.
bool SensorClientsManagerBase::SetAggregations(const std::vector<SensorClientConfig>& configs,
                                               std::optional<SensorClientConfig> segment_config) {
    for (const SensorClientConfig& config : configs) {
        for (SensorClient* client : clients_) {
            // A client refuses configurations that are not its own; that is not a failure.
            (void)client->SetAggregation(config, segment_config);
        }
    }
    return true;
}

// The time is in nanoseconds here, unlike the milliseconds of StartTracking and PauseAggregation.
bool SensorClientsManagerBase::StartAggregation(const std::vector<SensorClientConfig>& configs,
                                                const std::vector<SensorDataType>& types,
                                                uint64_t start_ns) {
    // The first configuration decides which clients take part; without one no client could
    // start, and clearing their workout types first would only lose them.
    if (configs.empty()) return false;
    const std::optional<SensorTrackingConfig> first_config = configs.front().tracking_config;
    bool result = true;
    for (SensorClient* client : clients_) {
        // Done for all clients, including those that end up with an empty share and are not
        // started.
        client->ClearCurrentWorkoutDataTypes();
        std::vector<SensorDataType> share;
        for (SensorDataType type : types) {
            if (client->IsWorkoutDataTypeSupported(type) ||
                client->ShouldReceiveWorkoutEvents(type, WorkoutEvent::kStart, first_config)) {
                share.push_back(type);
            }
        }
        // The client receives the full list of configurations, although only the first one decided
        // whether it takes part.
        if (!share.empty() && !client->StartAggregationTracking(configs, share, start_ns)) {
            result = false;
        }
    }
    return result;
}

// Selects by what is tracked now, so a supported type that is not running is left out, and a
// client with nothing to pause counts as success.
bool SensorClientsManagerBase::PauseAggregation(const std::vector<SensorDataType>& types,
                                                uint64_t now_ms) {
    bool result = true;
    for (SensorClient* client : clients_) {
        std::vector<SensorDataType> share;
        for (SensorDataType type : types) {
            if (client->IsTrackingWorkoutDataType(type)) share.push_back(type);
        }
        if (!share.empty() && !client->PauseAggregationTracking(share, now_ms)) result = false;
    }
    return result;
}

// Decides per client, not per type: a client tracking {A, B} goes on with both when keep_types is
// {B}, and is stopped for both when keep_types holds neither. An empty keep_types therefore stops
// every client that tracks a workout type.
bool SensorClientsManagerBase::StopAggregation(const std::vector<SensorDataType>& keep_types) {
    bool result = true;
    for (SensorClient* client : clients_) {
        const std::vector<SensorDataType> tracked = client->GetTrackedWorkoutDataTypes();
        if (tracked.empty()) continue;
        const bool keeps = std::any_of(tracked.begin(), tracked.end(), [&keep_types](auto type) {
            return Contains(keep_types, type);
        });
        if (keeps) continue;
        if (!client->StopAggregationTracking(tracked)) result = false;
    }
    return result;
}

// Joins the clients' lists in registration order without removing duplicates, so a type tracked by
// two clients appears twice.
std::vector<SensorDataType> SensorClientsManagerBase::GetAllTrackedDataTypes() const {
    std::vector<SensorDataType> all;
    for (const SensorClient* client : clients_) {
        const std::vector<SensorDataType> types = client->GetAllTrackedDataTypes();
        all.insert(all.end(), types.begin(), types.end());
    }
    return all;
}

// Same joining as GetAllTrackedDataTypes, duplicates included, but limited to the workout types.
std::vector<SensorDataType> SensorClientsManagerBase::GetTrackedWorkoutDataTypes() const {
    std::vector<SensorDataType> all;
    for (const SensorClient* client : clients_) {
        const std::vector<SensorDataType> types = client->GetTrackedWorkoutDataTypes();
        all.insert(all.end(), types.begin(), types.end());
    }
    return all;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
