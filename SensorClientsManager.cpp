/*
 * Turns the device type into a set of capability flags, builds the sensor clients those flags
 * allow, and passes settings and goals on to them. Start loads the calibration store, creates the
 * clients, registers them for nanoapp messages, connects, and then listens for clock changes; a
 * failed step after the store is loaded yields no manager. A setting that is kept goes into the
 * calibration store first and is then pushed to the client that uses it, while hmo clients are
 * updated directly. Goals go to the hmo client for their canonical type, or to the thresholding
 * client when there is none. The client lists are filled during start-up and afterwards read
 * without a lock here, so they must not change once the clock listener runs.
 */
#include "SensorClientsManager.h"

#include <deviceinfo/DeviceInfo.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <mutex>

#include "NanoappConnectionsManager.h"
#include "NanoappIds.h"
#include "clients/activity_recognition/ActivityRecognitionClient.h"
#include "clients/algo_lib/HeartRateNotificationClient.h"
#include "clients/algo_lib/SleepClient.h"
#include "clients/algo_lib/StressCueClient.h"
#include "clients/algo_lib/SwimClient.h"
#include "clients/algo_lib/TrovikSiteDataClient.h"
#include "clients/auto_pause/AutoPauseClient.h"
#include "clients/auto_pause/HeartRateConfigurationClient.h"
#include "clients/cardio_load/CardioLoadClient.h"
#include "clients/debug_log/DebugLogServiceFileParser.h"
#include "clients/distance_elevation/DistanceClient.h"
#include "clients/distance_elevation/ElevationClient.h"
#include "clients/hmo/HmoClient.h"
#include "clients/metrics_manager/MetricsManagerClient.h"
#include "clients/oem/NighttimeSpo2Client.h"
#include "clients/oem/SkinTempClient.h"
#include "clients/oem/UdpaClient.h"
#include "clients/oem/OffloadingClient.h"
#include "clients/oem/WaterDetectionClient.h"
#include "clients/oem/ZombieClient.h"
#include "clients/thresholding/ThresholdingClient.h"
#include "clients/trajectory/TrajectoryClient.h"
#include "mapping/FloatConversion.h"
#include "mapping/NanoappTypeMapping.h"
#include "orx_hal_oem.pb.h"
#include "orx_hal_oem_resting_heart_rate.pb.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

using Flag = bool CapabilityFlags::*;

// The tables name flags by pointer to member, so giving a device type another feature is one more
// entry and GetCapabilityFlags stays as it is. The offloading, PPG foundation and breathing
// quality flags stand in none of the tables; they keep their default from CapabilityFlags unless
// an override sets them.
constexpr Flag kDeviceType1Flags[] = {
        &CapabilityFlags::ar_enabled_,       &CapabilityFlags::ebm_enabled_,
        &CapabilityFlags::stress_cue_enabled_, &CapabilityFlags::site_data_enabled_,
        &CapabilityFlags::heart_rate_zones_enabled_, &CapabilityFlags::skin_temp_enabled_,
        &CapabilityFlags::spo2_enabled_,     &CapabilityFlags::swim_enabled_,
        &CapabilityFlags::udpa_enabled_,
};
// Shared by device types 2, 3 and 6, so an entry added here reaches all three.
constexpr Flag kDeviceType2Flags[] = {
        &CapabilityFlags::running_dynamics_enabled_, &CapabilityFlags::ar_enabled_,
        &CapabilityFlags::ebm_enabled_,              &CapabilityFlags::stress_cue_enabled_,
        &CapabilityFlags::cardio_load_enabled_,      &CapabilityFlags::site_data_enabled_,
        &CapabilityFlags::heart_rate_zones_enabled_, &CapabilityFlags::sensor_compression_enabled_,
        &CapabilityFlags::skin_temp_enabled_,        &CapabilityFlags::spo2_enabled_,
        &CapabilityFlags::swim_enabled_,             &CapabilityFlags::udpa_enabled_,
        &CapabilityFlags::water_detection_enabled_,
};
constexpr Flag kDeviceType4Flags[] = {&CapabilityFlags::move_score_enabled_};

// Pairs a device type with a flag table. The tables differ in length, so a row holds a pointer and
// a count, taken with std::size so that the two cannot drift apart.
struct DeviceFeatures {
    int32_t device_type;
    const Flag* flags;
    size_t count;
};

// Every other device type has none of the features.
constexpr DeviceFeatures kDeviceFeatures[] = {
        {1, kDeviceType1Flags, std::size(kDeviceType1Flags)},
        {2, kDeviceType2Flags, std::size(kDeviceType2Flags)},
        {3, kDeviceType2Flags, std::size(kDeviceType2Flags)},
        {6, kDeviceType2Flags, std::size(kDeviceType2Flags)},
        {4, kDeviceType4Flags, std::size(kDeviceType4Flags)},
};

// Separate from the GlobalLock the clients share, so flags can be overridden or read before a
// manager or a lock exists.
std::mutex capability_override_mutex;
std::optional<CapabilityFlags> capability_override;  // guarded by capability_override_mutex

}  // namespace

// Affects managers created afterwards: Start and CreateForTest copy the flags once, so an existing
// manager keeps what it has. Passing nullopt returns to detection by device type.
void OverrideCapabilityFlagsForTest(std::optional<CapabilityFlags> flags) {
    std::lock_guard<std::mutex> hold(capability_override_mutex);
    capability_override = flags;
}

// Yields the override whole when there is one, without asking for the device type. Otherwise it
// starts from the defaults and switches on the flags in the row that matches.
CapabilityFlags GetCapabilityFlags() {
    {
        // The inner scope releases the mutex before the device type is queried; the override is
        // copied out while the mutex is still held.
        std::lock_guard<std::mutex> hold(capability_override_mutex);
        if (capability_override) return *capability_override;
    }
    CapabilityFlags flags;
    const int32_t device_type = qel::deviceinfo::GetDeviceType();
    // Keeps the low byte, which the dump prints. Type 258, for example, is stored as 2 but matches
    // no row below, so it gains none of the features of type 2.
    flags.device_type = static_cast<uint8_t>(device_type);
    // Decided on the full value: a type that only wraps to a known byte has no features.
    for (const DeviceFeatures& row : kDeviceFeatures) {
        if (row.device_type != device_type) continue;
        // Flags are switched on and not cleared, so two rows for the same device type would add
        // up.
        for (size_t i = 0; i < row.count; ++i) flags.*(row.flags[i]) = true;
    }
    return flags;
}

// Takes the store by value and moves it in. Clients are later given references to this member, so
// it has to be in its final place before InitializeClients runs.
SensorClientsManager::SensorClientsManager(CalibrationManager calibration_manager)
    : calibration_manager_(std::move(calibration_manager)) {}

// Defaulted here, where the client and parser headers are included, because destroying a
// unique_ptr needs the complete type it points to.
SensorClientsManager::~SensorClientsManager() = default;

// The order matters. The store is loaded before clients receive it, the connections instance must
// exist before clients register with it, and registration comes before the connection so that the
// clients are in place when it is made. The clock listener starts last because its callback walks
// a list that InitializeClients fills. Returns null when the connections instance, a client or the
// connection cannot be had.
std::unique_ptr<SensorClientsManager> SensorClientsManager::Start(
        SensorClientCallback* callback, std::function<void()> on_connected,
        const GlobalLock& lock) {
    CalibrationManager store(lock, CalibrationManager::kCalibrationFilePath);
    (void)store.Init();  // an unusable file loads as the defaults
    std::unique_ptr<SensorClientsManager> manager(new SensorClientsManager(std::move(store)));
    manager->capability_flags_ = GetCapabilityFlags();
    manager->hal_start_time_ns_ = GetRealtimeNano();
    if (!NanoappConnectionsManager::MakeInstance(std::move(on_connected))) return nullptr;
    if (!manager->InitializeClients(callback, lock)) return nullptr;
    if (!NanoappConnectionsManager::ConnectToChre()) return nullptr;
    manager->StartSystemClockListener();
    return manager;
}

// Fills just the routing list and the thresholding client: no calibration file is loaded, nothing
// is registered or connected, and no clock listener starts. The clients are passed as plain
// pointers and remain the caller's, so they must outlive the manager.
std::unique_ptr<SensorClientsManager> SensorClientsManager::CreateForTest(
        const std::vector<SensorClient*>& clients, ThresholdingClient* thresholding_client) {
    // Static, so it outlives the managers whose stores refer to it; all managers made here share
    // it.
    static const GlobalLock lock;
    std::unique_ptr<SensorClientsManager> manager(new SensorClientsManager(
            CalibrationManager(lock, CalibrationManager::kCalibrationFilePath)));
    manager->capability_flags_ = GetCapabilityFlags();
    for (SensorClient* client : clients) manager->AddClient(client);
    manager->thresholding_client_ = thresholding_client;
    return manager;
}

// Covers the clients that InitializeClients obtains through MakeInstance, so a new client of that
// kind needs a line here as well as a row there. Hmo clients are missing because the manager owns
// them and they go away with it.
void SensorClientsManager::ResetClientInstancesForTest() {
    MetricsManagerClient::ResetInstanceForTest();
    DistanceClient::ResetInstanceForTest();
    ElevationClient::ResetInstanceForTest();
    ThresholdingClient::ResetInstanceForTest();
    ActivityRecognitionClient::ResetInstanceForTest();
    TrajectoryClient::ResetInstanceForTest();
    CardioLoadClient::ResetInstanceForTest();
    SleepClient::ResetInstanceForTest();
    HeartRateNotificationClient::ResetInstanceForTest();
    TrovikSiteDataClient::ResetInstanceForTest();
    SwimClient::ResetInstanceForTest();
    StressCueClient::ResetInstanceForTest();
    AutoPauseClient::ResetInstanceForTest();
    HeartRateConfigurationClient::ResetInstanceForTest();
    NighttimeSpo2Client::ResetInstanceForTest();
    SkinTempClient::ResetInstanceForTest();
    UdpaClient::ResetInstanceForTest();
    ZombieClient::ResetInstanceForTest();
    WaterDetectionClient::ResetInstanceForTest();
    OffloadingClient::ResetInstanceForTest();
}

namespace {

using ::hmo::msg::CanonicalType;
using ::hmo::msg::DataTypeDerivation;
// Short names for the protocol's derivations, which keep the rows below readable. An hmo client
// serves one canonical type and lists the forms in which it delivers it.
constexpr DataTypeDerivation kInstantaneous = ::hmo::msg::DATA_TYPE_DERIVATION_INSTANTANEOUS;
constexpr DataTypeDerivation kWorkoutStats = ::hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_STATS;
constexpr DataTypeDerivation kSegmentStats = ::hmo::msg::DATA_TYPE_DERIVATION_SEGMENT_STATS;
constexpr DataTypeDerivation kAlwaysOnTotal = ::hmo::msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL;
constexpr DataTypeDerivation kWorkoutTotal = ::hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL;
constexpr DataTypeDerivation kSegmentTotal = ::hmo::msg::DATA_TYPE_DERIVATION_SEGMENT_TOTAL;
constexpr DataTypeDerivation kOpaque = ::hmo::msg::DATA_TYPE_DERIVATION_OPAQUE;

// One hmo client: what it measures, on which nanoapp, and which settings it forwards.
struct HmoClientRow {
    const char* name;
    CanonicalType canonical_type;
    // A vector, which keeps the rows from being constexpr: they are built during static
    // initialization and must not be read from another file's static initializers.
    std::vector<DataTypeDerivation> derivations;
    uint32_t app_number;
    // The custom configuration identifier the client subscribes to, matched against the config_id
    // given to SetOemCustomConfiguration; nullopt subscribes to none.
    std::optional<uint8_t> custom_configuration;
    // True subscribes the client to the platform's user profile.
    bool user_profile;
};

// Identifier 3 is the one SetOemCustomConfiguration parses as the resting heart rate, so that
// setting reaches this client as well as the calibration store.
const HmoClientRow kCalories{"Calories", ::hmo::msg::CANONICAL_TYPE_CALORIES,
                             {kAlwaysOnTotal, kWorkoutTotal, kSegmentTotal}, kWellnessAppNumber,
                             3, true};
const HmoClientRow kSteps{"Steps", ::hmo::msg::CANONICAL_TYPE_STEPS,
                          {kAlwaysOnTotal, kWorkoutTotal, kSegmentTotal},
                          kSensorPublisherAppNumber, std::nullopt, false};
const HmoClientRow kEffortBandMinutes{"Effort Band Minutes",
                                      ::hmo::msg::CANONICAL_TYPE_EFFORT_BAND_MINUTES,
                                      {kAlwaysOnTotal, kWorkoutTotal, kSegmentTotal},
                                      kWellnessAppNumber, 1, false};
// Has no workout or segment form, just the always-on total.
const HmoClientRow kMoveScore{"Move Score", ::hmo::msg::CANONICAL_TYPE_MOVE_SCORE,
                              {kAlwaysOnTotal}, kMoveScoreAppNumber, 4, false};
const HmoClientRow kHeartRateZones{"Heartrate Zones", ::hmo::msg::CANONICAL_TYPE_HEART_RATE_ZONES,
                                   {kWorkoutTotal, kSegmentTotal}, kHeartRateZonesAppNumber, 1,
                                   false};
// Identifier 8 has no case of its own in SetOemCustomConfiguration, so its bytes go to the
// subscribed hmo client and are not stored.
const HmoClientRow kPpgFoundation{"PPG Foundation", ::hmo::msg::CANONICAL_TYPE_PPG_FOUNDATION,
                                  {kOpaque}, kPpgFoundationAppNumber, 8, false};
const HmoClientRow kSensorCompression{"SensorCompression",
                                      ::hmo::msg::CANONICAL_TYPE_SENSOR_COMPRESSION, {kOpaque},
                                      kSensorCompressionAppNumber, std::nullopt, false};
const HmoClientRow kBreathingQuality{"BQM", ::hmo::msg::CANONICAL_TYPE_BREATHING_QUALITY_METRICS,
                                     {kOpaque}, kBqmAppNumber, std::nullopt, false};
const HmoClientRow kHeartRate{"Sensor Publisher Heart Rate", ::hmo::msg::CANONICAL_TYPE_HEART_RATE,
                              {kInstantaneous, kWorkoutStats, kSegmentStats},
                              kSensorPublisherAppNumber, std::nullopt, false};
const HmoClientRow kCadence{"Sensor Publisher Cadence", ::hmo::msg::CANONICAL_TYPE_STEPS_PER_MINUTE,
                            {kInstantaneous, kWorkoutStats, kSegmentStats},
                            kSensorPublisherAppNumber, std::nullopt, false};
const HmoClientRow kGroundContactTime{"Ground Contact Time",
                                      ::hmo::msg::CANONICAL_TYPE_GROUND_CONTACT_TIME,
                                      {kInstantaneous, kWorkoutStats, kSegmentStats},
                                      kRunningDynamicsAppNumber, std::nullopt, false};
const HmoClientRow kVerticalOscillation{"Vertical Oscillation",
                                        ::hmo::msg::CANONICAL_TYPE_VERTICAL_OSCILLATION,
                                        {kInstantaneous, kWorkoutStats, kSegmentStats},
                                        kRunningDynamicsAppNumber, std::nullopt, false};
const HmoClientRow kVerticalRatio{"Vertical Ratio", ::hmo::msg::CANONICAL_TYPE_VERTICAL_RATIO,
                                  {kInstantaneous, kWorkoutStats, kSegmentStats},
                                  kRunningDynamicsAppNumber, std::nullopt, false};

}  // namespace

// The map owns the client, while the routing list and the connections manager get a plain pointer,
// taken before the move empties the unique_ptr. Canonical types must be unique among the rows: a
// second client of the same type would destroy the first while the routing list still pointed to
// it. The connections instance must exist, which InitializeClients checks first.
void SensorClientsManager::AddHmoClient(std::unique_ptr<HmoClient> client) {
    HmoClient* raw = client.get();
    hmo_clients_[raw->GetCanonicalType()] = std::move(client);
    AddClient(raw);
    NanoappConnectionsManager::GetInstance()->Register(raw);
}

// Stops with false at the first client that cannot be made, leaving the lists partly filled; Start
// then discards the manager. Clients behind a capability flag are not created at all when it is
// off, so their member pointers have to be tested before use.
bool SensorClientsManager::InitializeClients(SensorClientCallback* callback,
                                             const GlobalLock& lock) {
    NanoappConnectionsManager* connections = NanoappConnectionsManager::GetInstance();
    if (!connections) return false;
    const CapabilityFlags& flags = capability_flags_;
    // Puts a client on the routing list and registers it for its nanoapp's messages. The null test
    // covers a failed MakeInstance, so callers can pass its result straight in.
    const auto add_nanoapp_client = [&](NanoappSensorClient* client) {
        if (!client) return false;
        AddClient(client);
        connections->Register(client);
        return true;
    };
    // Builds a client from its row. Returns true in all cases, so that hmo rows can be chained in
    // the same conditions as the other clients.
    const auto add_hmo = [&](const HmoClientRow& row) {
        auto client = std::make_unique<HmoClient>(row.name, row.canonical_type, row.derivations,
                                                  callback, MakeNanoappId(row.app_number), lock);
        // Subscriptions are made before the client is registered, so it is fully set up by the
        // time messages can reach it.
        if (row.custom_configuration) client->SubscribeToOemCustomConfig(*row.custom_configuration);
        if (row.user_profile) client->SubscribeToPlatformConfig(PlatformConfig::kUserProfile);
        AddHmoClient(std::move(client));
        return true;
    };
    // Refers to the manager's own member, not to the local store in Start, which has been moved
    // from. The distance and elevation clients get callbacks that capture this reference, so those
    // callbacks must not be run after the manager is gone.
    CalibrationManager& store = calibration_manager_;

    // The registry, in its fixed order. Rows of client families that are not part of this
    // build yet are left out; each family adds its rows where they stand.
    if (!add_nanoapp_client(MetricsManagerClient::MakeInstance(callback, lock))) return false;
    // The thresholding client takes no routed request: it is registered for its nanoapp's
    // messages, but kept out of the routing list and reached through the goal routes only.
    thresholding_client_ = ThresholdingClient::MakeInstance(callback, lock, store);
    if (!thresholding_client_) return false;
    connections->Register(thresholding_client_);
    if (!add_hmo(kCalories)) return false;
    if (!add_nanoapp_client(DistanceClient::MakeInstance(
                callback, lock, store, [&store](const ::distance_elevation::CalibrationModel& model) {
                    return store.SetDistanceCalibrationModel(model);
                }))) {
        return false;
    }
    if (!add_hmo(kSteps)) return false;
    if (!add_nanoapp_client(AutoPauseClient::MakeInstance(callback, lock))) return false;
    if (!add_hmo(kEffortBandMinutes)) return false;
    if (flags.spo2_enabled_) {
        NighttimeSpo2Client* spo2 = NighttimeSpo2Client::MakeInstance(callback, lock);
        // The null test has to come before the client joins the clock-change list, since
        // OnSystemClockChanged uses the entries unchecked. The other clients on that list follow
        // the same order.
        if (!add_nanoapp_client(spo2)) return false;
        // Its nanoapp takes the host's boot time, which moves when the wall clock is set.
        clock_change_clients_.push_back(spo2);
    }
    if (!add_nanoapp_client(SleepClient::MakeInstance(callback, lock))) return false;
    if (!add_nanoapp_client(ElevationClient::MakeInstance(
                callback, lock, store,
                [&store](const ::distance_elevation::ElevationConfiguration& config) {
                    return store.SetElevationConfiguration(config);
                }))) {
        return false;
    }
    // Kept in a member as well as in the routing list, because the heart rate alert settings push
    // to this client directly.
    heart_rate_notification_client_ =
            HeartRateNotificationClient::MakeInstance(callback, lock, store);
    if (!add_nanoapp_client(heart_rate_notification_client_)) return false;
    if (flags.site_data_enabled_) {
        TrovikSiteDataClient* site_data = TrovikSiteDataClient::MakeInstance(callback, lock);
        if (!add_nanoapp_client(site_data)) return false;
        clock_change_clients_.push_back(site_data);
    }
    if (flags.swim_enabled_) {
        swim_client_ = SwimClient::MakeInstance(callback, lock, store);
        if (!add_nanoapp_client(swim_client_)) return false;
    }
    if (flags.skin_temp_enabled_) {
        SkinTempClient* skin_temp = SkinTempClient::MakeInstance(callback, lock);
        if (!add_nanoapp_client(skin_temp)) return false;
        clock_change_clients_.push_back(skin_temp);
    }
    if (flags.ar_enabled_) {
        activity_recognition_client_ =
                ActivityRecognitionClient::MakeInstance(callback, lock, store);
        if (!add_nanoapp_client(activity_recognition_client_)) return false;
    }
    if (flags.move_score_enabled_ && !add_hmo(kMoveScore)) return false;
    if (!add_nanoapp_client(HeartRateConfigurationClient::MakeInstance(callback, lock))) {
        return false;
    }
    if (!add_hmo(kHeartRateZones)) return false;
    // No nanoapp behind it: routed to, never registered.
    ZombieClient* zombie = ZombieClient::MakeInstance(callback, lock);
    // Added to the routing list by hand, since add_nanoapp_client would also register it.
    if (!zombie) return false;
    AddClient(zombie);
    if (flags.stress_cue_enabled_) {
        stress_cue_client_ = StressCueClient::MakeInstance(callback, lock, store);
        if (!add_nanoapp_client(stress_cue_client_)) return false;
    }
    if (flags.udpa_enabled_) {
        UdpaClient* udpa = UdpaClient::MakeInstance(callback, lock);
        if (!add_nanoapp_client(udpa)) return false;
        clock_change_clients_.push_back(udpa);
    }
    if (flags.cardio_load_enabled_) {
        cardio_load_client_ = CardioLoadClient::MakeInstance(
                callback, lock, store, CardioLoadClient::kLastAlwaysOnFilePath);
        if (!add_nanoapp_client(cardio_load_client_)) return false;
        // Its nanoapp takes the host's boot time, which moves when the wall clock is set.
        clock_change_clients_.push_back(cardio_load_client_);
    }
    if (flags.water_detection_enabled_ &&
        !add_nanoapp_client(WaterDetectionClient::MakeInstance(callback, lock))) {
        return false;
    }
    if (flags.offloading_enabled_ &&
        !add_nanoapp_client(OffloadingClient::MakeInstance(callback, lock))) {
        return false;
    }
    if (flags.ppg_foundation_enabled_) {
        if (!add_hmo(kPpgFoundation)) return false;
        // The same data also comes as files the coprocessor's debug-log service writes.
        if (callback) {
            // The parser takes the callback by reference, so it is not created when there is no
            // callback. The hmo client above is added either way.
            debug_log_parser_ = std::make_unique<DebugLogServiceFileParser>(
                    ::hmo::msg::CANONICAL_TYPE_PPG_FOUNDATION, *callback, lock);
        }
    }
    if (flags.sensor_compression_enabled_ && !add_hmo(kSensorCompression)) return false;
    if (!add_nanoapp_client(TrajectoryClient::MakeInstance(callback, lock))) return false;
    if (flags.breathing_quality_enabled_ && !add_hmo(kBreathingQuality)) return false;
    if (!add_hmo(kHeartRate)) return false;
    if (!add_hmo(kCadence)) return false;
    if (flags.running_dynamics_enabled_) {
        // The three running dynamics measures share one nanoapp and one flag, so they are added
        // together.
        if (!add_hmo(kGroundContactTime) || !add_hmo(kVerticalOscillation) ||
            !add_hmo(kVerticalRatio)) {
            return false;
        }
    }
    return true;
}

// ---- Settings ------------------------------------------------------------------------------

bool SensorClientsManager::SetUserProfile(const ::orx_hal::UserProfile& profile) {
    // Stores first and pushes second, so the clients are prompted once the new profile is in the
    // store. A profile that cannot be stored is not pushed. The overload that takes an hmo profile
    // goes to the hmo clients instead and stores nothing here.
    if (!calibration_manager_.SetUserProfile(profile)) return false;
    return PushUserParameters();
}

// Used after a change to the profile or the resting heart rate. The activity recognition result is
// dropped, so the cardio load push alone decides the return value; without a cardio load client
// the result is true, since the values are already stored.
bool SensorClientsManager::PushUserParameters() {
    // The nanoapp gets them again on its next connection when this send fails.
    if (capability_flags_.ar_enabled_ && activity_recognition_client_) {
        (void)activity_recognition_client_->UpdateNanoAppArConfig();
    }
    if (capability_flags_.cardio_load_enabled_ && cardio_load_client_) {
        return cardio_load_client_->PushCalibrationIfNeeded();
    }
    return true;
}

// Fails when the values cannot be stored or the push to an existing client fails. Without a
// client, storing them is enough.
bool SensorClientsManager::SetLowHeartRateAlertParams(
        const ::orx_hal::trovik::Request::HeartRateNotificationParameters& params) {
    if (!calibration_manager_.SetLowHeartRateAlertParams(params)) return false;
    return !heart_rate_notification_client_ ||
           heart_rate_notification_client_->PushCalibrationIfNeeded();
}

bool SensorClientsManager::SetElevatedHeartRateAlertParams(
        const ::orx_hal::trovik::Request::HeartRateNotificationParameters& params) {
    if (!calibration_manager_.SetElevatedHeartRateAlertParams(params)) return false;
    return !heart_rate_notification_client_ ||
           heart_rate_notification_client_->PushCalibrationIfNeeded();
}

// Bytes that do not parse change nothing. The value is stored and then pushed in the same way as
// the user profile, because the same clients use both.
bool SensorClientsManager::SetRestingHeartRate(const std::vector<uint8_t>& bytes) {
    ::orx_hal::oem::resting_heart_rate::RestingHeartRate resting;
    if (!resting.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return false;
    if (!calibration_manager_.SetRestingHeartRate(resting.resting_heart_rate_bpm())) return false;
    return PushUserParameters();
}

std::optional<::orx_hal::oem::swim::SwimConfiguration> SensorClientsManager::BuildSwimConfiguration(
        float meters) {
    constexpr float kYardsPerMeter = 1.09361f;
    // Allows for lengths that arrive slightly rounded. A length within 0.1 of a whole meter counts
    // as meters even if it is also close to a whole yard.
    constexpr float kTolerance = 0.1f;
    const float yards = meters * kYardsPerMeter;
    const std::optional<uint32_t> whole_meters = FloatToInteger<uint32_t>(std::round(meters));
    const std::optional<uint32_t> whole_yards = FloatToInteger<uint32_t>(std::round(yards));
    // Both conversions must succeed, although just one of the values is used below.
    if (!whole_meters || !whole_yards) return std::nullopt;
    ::orx_hal::oem::swim::SwimConfiguration config;
    if (std::fabs(meters - std::round(meters)) > kTolerance &&
        std::fabs(yards - std::round(yards)) < kTolerance) {
        config.set_pool_length(*whole_yards);
        config.set_pool_length_unit(::orx_hal::oem::swim::SwimConfiguration::POOL_LENGTH_UNIT_YARDS);
    } else {
        config.set_pool_length(*whole_meters);
        config.set_pool_length_unit(
                ::orx_hal::oem::swim::SwimConfiguration::POOL_LENGTH_UNIT_METERS);
    }
    // A length that comes to no whole unit would be stored as a pool of 0.
    if (config.pool_length() == 0) return std::nullopt;
    return config;
}

bool SensorClientsManager::SetUserProfile(const ::hmo::msg::Profile& profile) {
    bool result = true;
    // The call stands before "&& result" on purpose: with the operands swapped, the first failure
    // would keep the remaining clients from being updated. With no hmo clients the result is true.
    for (auto& [type, client] : hmo_clients_) result = client->UpdateProfile(profile) && result;
    return result;
}

bool SensorClientsManager::SetHeartRateAlertParams(
        const ::hmo::msg::HeartRateAlertConfiguration& config) {
    bool result = true;
    for (auto& [type, client] : hmo_clients_) {
        // As with the profile, the update comes first in the expression so that one failure does
        // not skip the clients after it.
        result = client->UpdateHeartRateAlert(config) && result;
    }
    return result;
}

// Hmo clients get the length in meters as given, and their results are dropped. The swim nanoapp
// works from the stored configuration in whole units, so the outcome depends on building it,
// storing it and pushing it to the swim client, if there is one.
bool SensorClientsManager::SetSwimmingPoolLength(float meters) {
    // Written so that NaN is refused too.
    if (!(meters > 0) || !capability_flags_.swim_enabled_) return false;
    for (auto& [type, client] : hmo_clients_) (void)client->UpdateSwimmingPoolLength(meters);
    const std::optional<::orx_hal::oem::swim::SwimConfiguration> config =
            BuildSwimConfiguration(meters);
    if (!config || !calibration_manager_.SetSwimConfiguration(*config)) return false;
    return !swim_client_ || swim_client_->PushCalibrationIfNeeded();
}

// Works in two steps: the raw bytes are offered to the hmo clients, then known identifiers are
// also stored for the other clients. The result reflects the second step alone, so false can be
// returned after an hmo client has already taken the bytes.
bool SensorClientsManager::SetOemCustomConfiguration(int32_t config_id,
                                                     const std::vector<uint8_t>& bytes) {
    // Each hmo client keeps only the identifiers it subscribed to.
    for (auto& [type, client] : hmo_clients_) {
        (void)client->UpdateOemCustomConfiguration(config_id, bytes);
    }
    switch (config_id) {
        case 1: {
            ::orx_hal::oem::EffortBandMinutesUserParameters params;
            if (!params.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return false;
            return calibration_manager_.SetEbmParameters(params);
        }
        case 2:
            // The flag is tested first, so a device without stress cues stores nothing. The client
            // is asked to push only after the store has accepted the bytes.
            if (!capability_flags_.stress_cue_enabled_ ||
                !calibration_manager_.SetMsaNormalizationParameters(bytes)) {
                return false;
            }
            return !stress_cue_client_ || stress_cue_client_->PushCalibrationIfNeeded();
        case 3:
            // Goes through the shared path, so the activity recognition and cardio load clients
            // are updated too and not just the store.
            return SetRestingHeartRate(bytes);
        case 4:
            // The result is false when the feature is off, and the bytes are then not stored. Case
            // 5 works the same way.
            return capability_flags_.move_score_enabled_ &&
                   calibration_manager_.SetMoveScoreUiTunableParams(bytes);
        case 5:
            return capability_flags_.heart_rate_zones_enabled_ &&
                   calibration_manager_.SetCustomHrZone(bytes);
        case 6:
            return calibration_manager_.SetThresholdDebouncingParameters(bytes);
        default:
            // An unknown identifier is no error, because an hmo client may have subscribed to it;
            // 8, for PPG foundation, is one such.
            return true;
    }
}

// Refused when the feature is off or the client is absent, as in a manager made by CreateForTest.
bool SensorClientsManager::ConfigAutoStartDetection(
        const std::vector<ArAutoStartConfiguration>& configs) {
    if (!capability_flags_.ar_enabled_ || !activity_recognition_client_) return false;
    return activity_recognition_client_->ConfigAutoStartDetection(configs);
}

// A second call does nothing, so there is one listener per manager. The callback captures this
// manager, which stays at the same address because Start holds it through a unique_ptr.
void SensorClientsManager::StartSystemClockListener() {
    if (listener_thread_) return;
    listener_thread_ = std::make_unique<SystemClockListener>([this] { OnSystemClockChanged(); });
}

// Pushes calibration again to the clients whose nanoapps depend on the host's clock. Clients that
// track nothing are skipped, and a failed push is ignored so that the rest still get theirs.
void SensorClientsManager::OnSystemClockChanged() {
    for (SensorClient* client : clock_change_clients_) {
        if (client->IsTrackingAnything()) (void)client->PushCalibrationIfNeeded();
    }
}

// Adds to the list without a lock, so call it before the clock listener starts.
void SensorClientsManager::AddClockChangeClientForTest(SensorClient* client) {
    clock_change_clients_.push_back(client);
}

// Returns false when no listener has been started.
bool SensorClientsManager::SimulateClockChangeForTest() {
    return listener_thread_ && listener_thread_->SimulateClockChangeForTest();
}

// Follows registry order, with a client's always-on types before its workout types. Duplicates are
// kept: a type that one client supports in both modes, or that two clients support, appears more
// than once. The thresholding client does not contribute, as it is not in the routing list.
std::vector<SensorDataType> SensorClientsManager::BuildSupportedDataTypesForDevice() const {
    std::vector<SensorDataType> types;
    for (const SensorClient* client : clients_) {
        for (SensorDataType type : client->GetSupportedAlwaysOnDataTypes()) types.push_back(type);
        for (SensorDataType type : client->GetSupportedWorkoutDataTypes()) types.push_back(type);
    }
    return types;
}

// Looks up by canonical type alone. Null means no such hmo client was created, which can depend on
// the device: a goal on move score finds a client where that feature is on, and is left to the
// thresholding client elsewhere.
HmoClient* SensorClientsManager::FindHmoClientForGoal(const GoalConfig& goal) const {
    const auto hmo = hmo_clients_.find(MapSensorDataTypeToCanonicalType(goal.data_type.data_type));
    return hmo == hmo_clients_.end() ? nullptr : hmo->second.get();
}

// An hmo client's refusal is final: the goal is not then tried on the thresholding client.
bool SensorClientsManager::AddGoal(const GoalConfig& goal) {
    if (HmoClient* hmo = FindHmoClientForGoal(goal)) return hmo->AddGoal(goal);
    return thresholding_client_ && thresholding_client_->AddGoal(goal);
}

bool SensorClientsManager::RemoveGoal(const GoalConfig& goal) {
    // The goal is removed where it was added: an hmo goal left to the thresholding client would
    // stay on the hmo nanoapp and be achieved after all.
    if (HmoClient* hmo = FindHmoClientForGoal(goal)) return hmo->RemoveGoal(goal);
    return thresholding_client_ && thresholding_client_->RemoveGoal(goal);
}

// An identifier alone does not tell which client holds the goal, so the hmo clients are asked in
// turn and the thresholding client last. The search ends at the first that removes something, so
// an identifier in use at two clients would be removed from one of them.
bool SensorClientsManager::RemoveGoal(int32_t goal_id) {
    for (auto& [type, client] : hmo_clients_) {
        if (client->RemoveGoal(goal_id)) return true;
    }
    return thresholding_client_ && thresholding_client_->RemoveGoal(goal_id);
}

bool SensorClientsManager::RemoveGoalsOfDataTypes(const std::vector<SensorDataType>& types) {
    bool result = true;
    // The types may be spread over several clients, so all of them are asked, and the call again
    // precedes "&& result" so that a failure does not end the work early.
    for (auto& [type, client] : hmo_clients_) result = client->RemoveGoalsOfDataTypes(types) && result;
    if (thresholding_client_) {
        result = thresholding_client_->RemoveGoalsOfDataTypes(types) && result;
    }
    return result;
}

// The previous transition goal may sit on another hmo client than the new one, for example on
// steps when the new goal is on calories, so it is removed from all of them before the new one is
// added. Their results are dropped, since having no such goal is normal.
bool SensorClientsManager::AddSegmentTransitionGoal(const GoalConfig& goal) {
    // Must equal the constant in RemoveSegmentTransitionGoal. The goal is handed to the hmo client
    // as it is, so it has to carry this identifier for a later removal to find it.
    constexpr int32_t kSegmentTransitionGoalId = -1;
    // Only one client watches the segment transition at a time.
    for (auto& [type, client] : hmo_clients_) (void)client->RemoveGoal(kSegmentTransitionGoalId);
    if (HmoClient* hmo = FindHmoClientForGoal(goal)) return hmo->AddGoal(goal);
    return thresholding_client_ && thresholding_client_->AddSegmentTransitionGoal(goal);
}

// The data type is not given, so the hmo clients are searched by the reserved identifier before
// the thresholding client is asked.
bool SensorClientsManager::RemoveSegmentTransitionGoal() {
    constexpr int32_t kSegmentTransitionGoalId = -1;
    for (auto& [type, client] : hmo_clients_) {
        if (client->RemoveGoal(kSegmentTransitionGoalId)) return true;
    }
    return thresholding_client_ && thresholding_client_->RemoveSegmentTransitionGoal();
}

// Tests the pointer as well as the flag, because CreateForTest can leave the flag on without
// setting a client. The two methods below do the same, so all three answer false on a device
// without stress cues.
bool SensorClientsManager::SetStressCueNotification(const GoalConfig& goal) {
    return capability_flags_.stress_cue_enabled_ && stress_cue_client_ &&
           stress_cue_client_->SetStressCueNotification(goal);
}

bool SensorClientsManager::RemoveStressCueNotification() {
    return capability_flags_.stress_cue_enabled_ && stress_cue_client_ &&
           stress_cue_client_->RemoveStressCueNotification();
}

bool SensorClientsManager::HasStressCueNotificationGoal(int32_t goal_id) {
    return capability_flags_.stress_cue_enabled_ && stress_cue_client_ &&
           stress_cue_client_->HasStressCueNotificationGoal(goal_id);
}

// Writes the manager's own state first, then the calibration store, then the clients in registry
// order. The result is true whatever could be written.
bool SensorClientsManager::DumpDebugInfo(int fd, const char** args, uint32_t num_args) const {
    dprintf(fd, "Host boot: %llu\n", static_cast<unsigned long long>(GetHostBootTimestampNano()));
    dprintf(fd, "HAL start up: %llu\n", static_cast<unsigned long long>(hal_start_time_ns_));
    dprintf(fd, "Target Device Type: %u\n", capability_flags_.device_type);
    const auto yes_no = [](bool flag) { return flag ? "yes" : "no"; };
    // These are the flags copied when the manager was created, so an override set later does not
    // show.
    dprintf(fd, "Capability Flags:\n");
    dprintf(fd, "  ar_enabled_: %s\n", yes_no(capability_flags_.ar_enabled_));
    dprintf(fd, "  stress_cue_enabled_: %s\n", yes_no(capability_flags_.stress_cue_enabled_));
    dprintf(fd, "  cardio_load_enabled_: %s\n", yes_no(capability_flags_.cardio_load_enabled_));
    dprintf(fd, "  heart_rate_zones_enabled_: %s\n",
            yes_no(capability_flags_.heart_rate_zones_enabled_));
    dprintf(fd, "  move_score_enabled_: %s\n", yes_no(capability_flags_.move_score_enabled_));
    dprintf(fd, "  skin_temp_enabled_: %s\n", yes_no(capability_flags_.skin_temp_enabled_));
    dprintf(fd, "  swim_enabled_: %s\n", yes_no(capability_flags_.swim_enabled_));
    dprintf(fd, "  spo2_enabled_: %s\n", yes_no(capability_flags_.spo2_enabled_));
    calibration_manager_.DumpDebugInfo(fd, args, num_args);
    for (const SensorClient* client : clients_) client->DumpDebugInfo(fd, args, num_args);
    // Dumped separately because it is kept out of the routing list that the loop above walks.
    if (thresholding_client_) thresholding_client_->DumpDebugInfo(fd, args, num_args);
    return true;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
