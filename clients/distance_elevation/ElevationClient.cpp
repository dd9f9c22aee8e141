/*
 * Turns messages of the elevation nanoapp into events for flights of stairs, elevation gain and
 * absolute elevation, and answers the nanoapp's polls for the geoid height. Samples go from
 * HandleSensorData through the checks of HandleSamples to the callback, and accepted counter
 * values are kept as offsets to push back. A poll takes a longer path: HandleSensorData asks the
 * altitude service client, whose worker thread later calls OnGeoidHeightReceivedCallback, which
 * pushes the answer. That thread needs GlobalLock, so a service client must be destroyed while the
 * lock is not held.
 */
#include "clients/distance_elevation/ElevationClient.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <variant>

#include "NanoappIds.h"
#include "mapping/FloatConversion.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace de = ::distance_elevation;

namespace {

std::mutex g_instance_mutex;
ElevationClient* g_instance = nullptr;  // guarded by g_instance_mutex; kept until exit

// Degrees in units of 1e-7 degree, the fraction dropped. A value beyond the 32-bit range (which
// no place on Earth has) is held at the range's end rather than converted out of range.
int32_t DegreesToE7(double degrees) {
    // Example: 47.5 degrees scale to 475000000 and 180 degrees to 1800000000, which still fits in
    // 32 bits. Truncation goes toward zero on both sides, so a scaled -1.9 becomes -1.
    const double scaled = std::trunc(degrees * 1e7);
    // NaN must be caught first: both range comparisons below are false for it, and converting it
    // to an integer is undefined behaviour. Infinities need no test of their own, because the
    // range tests hold them at the ends.
    if (std::isnan(scaled)) return 0;
    if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    // For example, 250 degrees scale to 2500000000, which is held at 2147483647.
    if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(scaled);
}

}  // namespace

ElevationClient* ElevationClient::MakeInstance(SensorClientCallback* callback,
                                               const GlobalLock& lock,
                                               const CalibrationManager& calibration_manager,
                                               ElevationUpdateFunction update_function) {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    if (g_instance == nullptr) {
        g_instance = new ElevationClient(callback, lock, calibration_manager);
    }
    // A local copy lets the lambda capture the client's address, so the worker thread does not
    // read g_instance, whose mutex it does not hold.
    ElevationClient* client = g_instance;
    // Built before GlobalLock is taken, which keeps the locked section down to the swaps. The
    // lambda holds a bare pointer; that works because the client owns the service client and its
    // destructor stops the worker before the other members go away.
    auto replacement = std::make_unique<AltitudeServiceClient>(
            [client](bool success, double geoid_height_m, double latitude_deg, double longitude_deg,
                     float expiration_distance_m) {
                client->OnGeoidHeightReceivedCallback(success, geoid_height_m, latitude_deg,
                                                      longitude_deg, expiration_distance_m);
            });
    // Declared outside the locked block so that it outlives client_lock. Declared after the lock
    // inside the block, it would be destroyed first, with GlobalLock still held, and joining a
    // worker that waits for that lock would never finish.
    std::unique_ptr<AltitudeServiceClient> previous;
    {
        auto client_lock = client->AcquireLock();
        // Without the lock the client keeps the callback, update function and service client it
        // had. On a first call that means no service client at all, which is why HandleSensorData
        // tests the pointer before it forwards a poll.
        if (client_lock.owns_lock()) {
            client->SetCallback(callback);
            client->elevation_update_callback_ = std::move(update_function);
            previous = std::move(client->altitude_service_client_);
            client->altitude_service_client_ = std::move(replacement);
        }
    }
    // `previous` (or the unused replacement) stops its worker here, without GlobalLock: the
    // worker may be waiting for that lock to deliver an answer.
    return client;
}

void ElevationClient::ResetInstanceForTest() {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    // The destructor joins the altitude worker, so the caller must not hold GlobalLock here: the
    // worker may be waiting for it. Pointers from earlier MakeInstance calls are invalid
    // afterwards.
    delete g_instance;
    g_instance = nullptr;
}

ElevationClient::ElevationClient(SensorClientCallback* callback, const GlobalLock& lock,
                                 const CalibrationManager& calibration_manager)
    : DistanceElevationPbBuilder(callback, lock, MakeNanoappId(kElevationAppNumber)),
      calibration_manager_(calibration_manager) {
    name_ = kName;
}

ElevationClient::~ElevationClient() {
    // Joined before anything its answers would touch goes away.
    altitude_service_client_.reset();
}

// ---- What the client can do --------------------------------------------------------------------

bool ElevationClient::IsWorkoutDataTypeSupported(SensorDataType type) const {
    return type == SensorDataType::kAbsoluteElevation ||
           type == SensorDataType::kElevationGainWorkout ||
           type == SensorDataType::kFlightsofStairsWorkout;
}

bool ElevationClient::IsAlwaysOnDataTypeSupported(SensorDataType type) const {
    return type == SensorDataType::kElevationGainAlwaysOn ||
           type == SensorDataType::kFlightsOfStairsAlwaysOn;
}

std::vector<SensorDataType> ElevationClient::GetSupportedWorkoutDataTypes() const {
    return {SensorDataType::kAbsoluteElevation, SensorDataType::kElevationGainWorkout,
            SensorDataType::kFlightsofStairsWorkout};
}

std::vector<SensorDataType> ElevationClient::GetSupportedAlwaysOnDataTypes() const {
    return {SensorDataType::kElevationGainAlwaysOn, SensorDataType::kFlightsOfStairsAlwaysOn};
}

bool ElevationClient::ShouldReceiveWorkoutEvents(
        SensorDataType type, WorkoutEvent, const std::optional<SensorTrackingConfig>& config) {
    if (!IsWorkoutDataType(type)) return false;
    // A configuration passed in decides alone and needs no lock. The stored one is consulted only
    // when there is none, and if the lock cannot be had the events are declined.
    if (config) return config->workout_mode == kAllWorkoutsMode;
    // The stored configuration changes on other threads.
    auto lock = AcquireLock();
    return lock.owns_lock() && workout_config_.workout_mode == kAllWorkoutsMode;
}

// ---- Tracking ----------------------------------------------------------------------------------

void ElevationClient::ClearWorkoutValues() {
    // Expects GlobalLock to be held by the caller and does not take it. The always-on values and
    // message counts stay, since they do not belong to a workout.
    last_workout_flights_.reset();
    last_workout_elevation_gain_.reset();
    num_flight_of_stairs_messages_in_workout_ = 0;
    num_elevation_gain_messages_in_workout_ = 0;
    num_absolute_elevation_messages_in_workout_ = 0;
}

void ElevationClient::ClearWorkoutOffset() {
    // Called by the routing layer outside any client operation, while nanoapp messages may be
    // handled on the receive thread.
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return;
    ClearWorkoutValues();
}

bool ElevationClient::StartWorkout() { return RequestStartWorkoutTracking(workout_config_, true); }

bool ElevationClient::ResumeWorkout() {
    return RequestStartWorkoutTracking(workout_config_, false);
}

bool ElevationClient::PauseWorkout() { return RequestPauseWorkoutTracking(); }

bool ElevationClient::StopWorkout() { return RequestStopWorkoutTracking(); }

bool ElevationClient::StopAggregation() { return RequestStopWorkoutTracking(); }

bool ElevationClient::StartAlwaysOn() {
    return UpdateSubscriptionForCounter(SensorCounterType::kAlwaysOn);
}

bool ElevationClient::StopAlwaysOn() { return RequestStopAlwaysOnTracking(); }

void ElevationClient::ClearLastValues(const std::vector<SensorDataType>& types) {
    for (SensorDataType type : types) {
        switch (type) {
            case SensorDataType::kFlightsofStairsWorkout:
                last_workout_flights_.reset();
                num_flight_of_stairs_messages_in_workout_ = 0;
                break;
            case SensorDataType::kElevationGainWorkout:
                last_workout_elevation_gain_.reset();
                num_elevation_gain_messages_in_workout_ = 0;
                break;
            // Absolute elevation has no last value to clear: each sample stands for itself and is
            // never pushed back as an offset.
            case SensorDataType::kAbsoluteElevation:
                num_absolute_elevation_messages_in_workout_ = 0;
                break;
            // The always-on message counters are left running here; only the stored values are
            // cleared.
            case SensorDataType::kFlightsOfStairsAlwaysOn:
                last_always_on_flights_.reset();
                break;
            case SensorDataType::kElevationGainAlwaysOn:
                last_always_on_elevation_gain_.reset();
                break;
            default:
                break;
        }
    }
}

// ---- Offsets and calibration -------------------------------------------------------------------

bool ElevationClient::SetOffset(const SensorDataOffset& offset) {
    if (!offset.value) return false;
    // Unlike in DistanceClient, a value that is not a float is refused and the stored one is kept,
    // not cleared.
    const float* value = std::get_if<float>(&*offset.value);
    if (value == nullptr) return false;
    switch (offset.data_type.data_type) {
        case SensorDataType::kElevationGainAlwaysOn:
            last_always_on_elevation_gain_ = *value;
            return true;
        case SensorDataType::kElevationGainWorkout:
            last_workout_elevation_gain_ = *value;
            return true;
        case SensorDataType::kFlightsOfStairsAlwaysOn:
        case SensorDataType::kFlightsofStairsWorkout: {
            // NaN, infinities and values beyond the 32-bit range have no count of flights.
            const std::optional<int32_t> flights = FloatToInteger<int32_t>(*value);
            if (!flights) return false;
            if (offset.data_type.data_type == SensorDataType::kFlightsOfStairsAlwaysOn) {
                last_always_on_flights_ = *flights;
            } else {
                last_workout_flights_ = *flights;
            }
            return true;
        }
        default:
            return false;
    }
}

bool ElevationClient::PushCalibration() {
    const ::orx_hal::NanoappCalibrations& calibrations = calibration_manager_.calibrations();
    if (!calibrations.has_elevation_configuration()) return true;
    return PushElevationCalibrationToNanoApp(calibrations.elevation_configuration());
}

bool ElevationClient::PushOffsets(de::CounterType counter_type,
                                  const std::optional<int32_t>& flights,
                                  const std::optional<float>& elevation_gain) {
    // Both pushes are tried even if the first fails, so one lost request does not hold back the
    // other value; the result is false if either failed. With neither value present nothing is
    // sent and the result is true.
    bool pushed = true;
    if (flights && !PushFlightsOfStairsOffsetToNanoApp(counter_type, *flights)) pushed = false;
    if (elevation_gain && !PushElevationGainOffsetToNanoApp(counter_type, *elevation_gain)) {
        pushed = false;
    }
    return pushed;
}

bool ElevationClient::PushAlwaysOnOffset() {
    return PushOffsets(de::ALWAYS_ON, last_always_on_flights_, last_always_on_elevation_gain_);
}

bool ElevationClient::PushWorkoutOffset() {
    return PushOffsets(de::WORKOUT, last_workout_flights_, last_workout_elevation_gain_);
}

// ---- Geoid height ------------------------------------------------------------------------------

void ElevationClient::OnGeoidHeightReceivedCallback(bool, double geoid_height_m,
                                                    double latitude_deg, double longitude_deg,
                                                    float expiration_distance_m) {
    // On the altitude worker thread: the request ids and the connection are shared with the
    // client's other threads.
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return;
    de::ElevationConfiguration config;
    de::ElevationConfiguration::DistanceBasedExpiringGeoidHeight* geoid =
            config.mutable_geoid_height();
    // The message carries float metres and integer units of 1e-7 degree, so the service's doubles
    // are narrowed here. Height, position and expiration distance travel together in one request.
    geoid->set_geoid_height_m(static_cast<float>(geoid_height_m));
    geoid->set_expiration_distance_m(expiration_distance_m);
    geoid->set_lat_deg_e7(DegreesToE7(latitude_deg));
    geoid->set_lng_deg_e7(DegreesToE7(longitude_deg));
    (void)PushElevationCalibrationToNanoApp(config);
}

// ---- Nanoapp messages --------------------------------------------------------------------------

void ElevationClient::HandleSensorData(const void* message) {
    de::Response response;
    if (!ParseResponse(message, &response)) return;

    if (response.timestamped_data_size() > 0) {
        std::vector<SensorEvent> events;
        HandleSamples(response, &events);
        ReportMetricEvents(events);
    }
    // Only a configuration with a pressure bias is handed on. One without it, or an unset update
    // function, skips the call, and the rest of the message is still handled.
    if (response.has_elevation_configuration() &&
        response.elevation_configuration().has_pressure_bias_hpa() && elevation_update_callback_) {
        (void)elevation_update_callback_(response.elevation_configuration());
    }
    if (response.has_single_event() && response.single_event().has_elevation_configuration_poll() &&
        altitude_service_client_) {
        const de::Response::ElevationConfigurationPoll::DistanceBasedExpiringGeoidHeightPoll& poll =
                response.single_event().elevation_configuration_poll().geoid_height_poll();
        // Turns units of 1e-7 degree back into degrees, the reverse of DegreesToE7: 475000000 /
        // 1e7 = 47.5. The answer arrives later through OnGeoidHeightReceivedCallback, which takes
        // GlobalLock itself.
        altitude_service_client_->RequestMslConversion(poll.lat_deg_e7() / 1e7,
                                                       poll.lng_deg_e7() / 1e7);
    }
    // A response that also carries samples, a configuration or a poll is not a bare
    // acknowledgement, so HandleFlushAck is not called for it.
    if (IsFlushAck(response)) HandleFlushAck();
}

void ElevationClient::HandleSamples(const de::Response& response,
                                    std::vector<SensorEvent>* events) {
    if (!response.has_counter_type()) return;
    const bool workout = response.counter_type() == de::WORKOUT;
    if (!workout && response.counter_type() != de::ALWAYS_ON) return;
    ++(workout ? workout_batches_ : always_on_batches_);

    // Only the kinds the running tracking asks for; absolute elevation only in a workout.
    const bool flights_tracked =
            workout ? TracksWorkoutDataType(SensorDataType::kFlightsofStairsWorkout)
                    : TracksAlwaysOnDataType(SensorDataType::kFlightsOfStairsAlwaysOn);
    const bool gain_tracked =
            workout ? TracksWorkoutDataType(SensorDataType::kElevationGainWorkout)
                    : TracksAlwaysOnDataType(SensorDataType::kElevationGainAlwaysOn);
    const bool absolute_tracked =
            workout && TracksWorkoutDataType(SensorDataType::kAbsoluteElevation);

    // References let the one loop below write straight into the members of the message's own
    // counter and leave the other counter's values unchanged.
    uint64_t& samples = workout ? workout_samples_ : always_on_samples_;
    std::optional<int32_t>& last_flights =
            workout ? last_workout_flights_ : last_always_on_flights_;
    std::optional<float>& last_gain =
            workout ? last_workout_elevation_gain_ : last_always_on_elevation_gain_;
    uint32_t& flights_messages = workout ? num_flight_of_stairs_messages_in_workout_
                                         : num_flight_of_stairs_messages_always_on_;
    uint32_t& gain_messages = workout ? num_elevation_gain_messages_in_workout_
                                      : num_elevation_gain_messages_always_on_;
    const uint32_t max_flights_jump = workout ? kMaxWorkoutFlightsJump : kMaxAlwaysOnFlightsJump;
    const float max_gain_jump = workout ? kMaxWorkoutGainJumpM : kMaxAlwaysOnGainJumpM;

    for (const de::Response::TimestampedData& entry : response.timestamped_data()) {
        // An entry holds one kind of value, so a message with several kinds brings them in
        // separate entries, each judged on its own. A break on a rejected entry leaves only the
        // switch, and the loop goes on with the next one.
        switch (entry.data_case()) {
            case de::Response::TimestampedData::kFlightsOfStairs: {
                if (!flights_tracked) break;
                // Counted before the value is checked, so the message and sample counters show
                // what arrived for a tracked kind, not what was accepted.
                ++flights_messages;
                ++samples;
                if (!entry.flights_of_stairs().has_flights()) break;
                const int32_t flights = entry.flights_of_stairs().flights();
                if (flights < 0) break;
                // Unsigned on purpose: a count that goes down reads as a huge rise.
                if (last_flights &&
                    static_cast<uint32_t>(flights) - static_cast<uint32_t>(*last_flights) >
                            max_flights_jump) {
                    break;
                }
                // Updated only on acceptance, so after a dropped count the next one is still
                // measured from the last accepted value. The same member is what the offset pushes
                // send to the nanoapp.
                last_flights = flights;
                events->push_back(MakeFloatEvent(workout ? SensorDataType::kFlightsofStairsWorkout
                                                         : SensorDataType::kFlightsOfStairsAlwaysOn,
                                                 entry.timestamp(), static_cast<float>(flights)));
                break;
            }
            case de::Response::TimestampedData::kElevationGain: {
                if (!gain_tracked) break;
                ++gain_messages;
                ++samples;
                if (!entry.elevation_gain().has_elevation_gain_m()) break;
                const float gain = entry.elevation_gain().elevation_gain_m();
                // A value that is not a number would pass every range test below and, once
                // stored, disable them for every later sample: it fails them instead.
                if (!std::isfinite(gain) || gain < 0.0f) break;
                if (last_gain) {
                    const float rise = gain - *last_gain;
                    // Gain is cumulative, so it may stay level or grow. After 12.5 m, a sample of
                    // 12.0 m has a rise of -0.5 and is dropped, while a repeated 12.5 m has a rise
                    // of 0.0 and is reported.
                    if (rise < 0.0f || rise > max_gain_jump) break;
                }
                last_gain = gain;
                events->push_back(MakeFloatEvent(workout ? SensorDataType::kElevationGainWorkout
                                                         : SensorDataType::kElevationGainAlwaysOn,
                                                 entry.timestamp(), gain));
                break;
            }
            case de::Response::TimestampedData::kAbsoluteElevation: {
                // Unlike the two counters above, this is a height that may fall or lie below zero,
                // so there is no rise test and no last value is kept. An entry without a value is
                // not counted.
                if (!absolute_tracked || !entry.absolute_elevation().has_elevation_m()) break;
                ++num_absolute_elevation_messages_in_workout_;
                ++samples;
                events->push_back(MakeFloatEvent(SensorDataType::kAbsoluteElevation,
                                                 entry.timestamp(),
                                                 entry.absolute_elevation().elevation_m()));
                break;
            }
            // An entry with no value set, or of a kind this client does not report, is passed over
            // without touching the message or sample counters.
            default:
                break;
        }
    }
}

void ElevationClient::HandleDebugDump(int fd, const char**, uint32_t) const {
    // A last value can come from SetOffset as well as from a sample, so it may be printed beside a
    // message count of 0. Absent values print no line, while the message counts below are printed
    // in any case.
    if (last_always_on_flights_) {
        dprintf(fd, "last received always on flight of stairs: %d\n", *last_always_on_flights_);
    }
    if (last_workout_flights_) {
        dprintf(fd, "last received workout flight of stairs: %d\n", *last_workout_flights_);
    }
    if (last_always_on_elevation_gain_) {
        dprintf(fd, "last received always on elevation gain (m): %.1f\n",
                *last_always_on_elevation_gain_);
    }
    if (last_workout_elevation_gain_) {
        dprintf(fd, "last received workout elevation gain (m): %.1f\n",
                *last_workout_elevation_gain_);
    }
    dprintf(fd, "num_flight_of_stairs_messages_in_workout_: %u\n",
            num_flight_of_stairs_messages_in_workout_);
    dprintf(fd, "num_elevation_gain_messages_in_workout_: %u\n",
            num_elevation_gain_messages_in_workout_);
    dprintf(fd, "num_absolute_elevation_messages_in_workout_: %u\n",
            num_absolute_elevation_messages_in_workout_);
    dprintf(fd, "num_flight_of_stairs_messages_always_on_: %u\n",
            num_flight_of_stairs_messages_always_on_);
    dprintf(fd, "num_elevation_gain_messages_always_on_: %u\n",
            num_elevation_gain_messages_always_on_);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
