// The calibration store: loading and its fallbacks, the setters' rules, the file it keeps (format,
// mode, atomic replacement even when the writer is killed), lock failures and the dump.
#include "CalibrationManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "PersistentFile.h"
#include "mapping/ProtoDebugString.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using ::orx_hal::NanoappCalibrations;
using ::orx_hal::UserProfile;
using ::orx_hal::oem::threshold::ThresholdConfig;
using ::orx_hal::threshold::ThresholdSensorType;
using HrParams = ::orx_hal::trovik::Request::HeartRateNotificationParameters;

// Runs the store's setters and compares up to three views of one message: the copy in memory from
// calibrations(), the bytes under kPath, and what a second manager loads with Init(). A
// TempHostRoot redirects kPath into a temporary host directory, so tests give the store the device
// path and use root.Path() when they touch the file directly. The lock is passed in from outside,
// which lets a test substitute one that cannot be taken. Helpers build and recognise versioned
// models, parse the file and capture the dump.
constexpr char kPath[] = "/data/vendor/orxhal/calibration.data";

// A lock that is never available, as when another thread keeps the real one past the timeout.
class UnavailableLock : public GlobalLock {
  public:
    // A default-constructed unique_lock owns no mutex, so the caller sees a failed acquisition at
    // once and the test does not have to sit out a timeout.
    std::unique_lock<std::recursive_timed_mutex> Acquire(uint32_t) const override { return {}; }
};

// Gives nullopt both when the file cannot be read and when its bytes do not parse, so a caller
// that must tell a missing file from a broken one has to check for existence first.
std::optional<NanoappCalibrations> ReadFileMessage() {
    const auto content = ReadPersistentFile(kPath);
    if (!content.has_value()) return std::nullopt;
    NanoappCalibrations message;
    if (!message.ParseFromString(*content)) return std::nullopt;
    return message;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A distance model whose every part says which write produced it, so that a file mixing two
// writes, or cut short, is told apart from a whole one.
::distance_elevation::CalibrationModel ModelForVersion(uint32_t version) {
    ::distance_elevation::CalibrationModel model;
    // 64 buckets of 32 entries make 2048 tagged entries. VersionOf repeats both counts as
    // literals, so the two functions must change together.
    constexpr uint32_t kBuckets = 64;
    constexpr uint32_t kEntries = 32;
    model.set_num_buckets(kBuckets);
    model.set_entries_per_bucket(kEntries);
    // The version also goes through a float, which holds whole numbers exactly up to 16777216. The
    // versions used here start at 3000000 at the highest, so converting back gives the same
    // number.
    model.set_min_freq_hz(static_cast<float>(version));
    for (uint32_t b = 0; b < kBuckets; ++b) {
        auto* bucket = model.add_buckets();
        for (uint32_t e = 0; e < kEntries; ++e) {
            auto* entry = bucket->add_entries();
            entry->set_entry_tag(version);
            // Varies by bucket, from 0.5 to 1.13. VersionOf does not look at it.
            entry->set_step_length_m(0.5f + static_cast<float>(b) / 100.0f);
        }
    }
    return model;
}

// The version of a whole ModelForVersion model; 0 when the model is not one.
uint32_t VersionOf(const ::distance_elevation::CalibrationModel& model) {
    // An absent model reads as one without buckets and so also gives 0. Tests must therefore never
    // use 0 as a version.
    if (model.buckets_size() != 64) return 0;
    const uint32_t version = static_cast<uint32_t>(model.min_freq_hz());
    for (const auto& bucket : model.buckets()) {
        if (bucket.entries_size() != 32) return 0;
        for (const auto& entry : bucket.entries()) {
            // One entry with a different tag is enough to show that two writes were mixed.
            if (entry.entry_tag() != version) return 0;
        }
    }
    return version;
}

// The stores are locals of the test bodies, so they are destroyed before the root and the lock
// that they work with.
class CalibrationManagerTest : public ::testing::Test {
  protected:
    testing_support::TempHostRoot root_;
    GlobalLock lock_;
};

void ExpectDefaultCalories(const NanoappCalibrations& calibrations) {
    ASSERT_TRUE(calibrations.has_calories_user_parameters());
    const auto& calories = calibrations.calories_user_parameters();
    EXPECT_EQ(calories.height_cm(), 170u);
    EXPECT_FLOAT_EQ(calories.weight_kg(), 73.0f);
    EXPECT_EQ(calories.age_years(), 30u);
    EXPECT_EQ(calories.gender(), 0);
    // Gender 0 is also what an unset field reads as, so presence is checked separately: the
    // default is stored explicitly.
    EXPECT_TRUE(calories.has_gender());
    EXPECT_EQ(calories.resting_heart_rate_bpm(), 75u);
    // Only the calorie parameters get defaults.
    NanoappCalibrations only_calories;
    *only_calories.mutable_calories_user_parameters() = calories;
    // Comparing the whole serialised message catches any other field that was set, without naming
    // each of them.
    EXPECT_EQ(calibrations.SerializeAsString(), only_calories.SerializeAsString());
}

TEST_F(CalibrationManagerTest, FirstStartUsesDefaultsAndWritesNothingUntilASetter) {
    CalibrationManager store(lock_, kPath);
    ASSERT_TRUE(store.Init());
    ExpectDefaultCalories(store.calibrations());
    EXPECT_FALSE(std::filesystem::exists(root_.Path(kPath)));

    // Any successful setter writes the complete message, so this one call is enough to create the
    // file.
    ASSERT_TRUE(store.SetRestingHeartRate(58));
    struct stat st {};
    ASSERT_EQ(stat(root_.Path(kPath).c_str(), &st), 0);
    // The mask removes the file type bits from st_mode; what is left must be read and write for
    // the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CalibrationManagerTest, EverySetterSurvivesARestartAndTheFileIsTheBareMessage) {
    CalibrationManager store(lock_, kPath);
    ASSERT_TRUE(store.Init());

    ASSERT_TRUE(store.SetDistanceCalibrationModel(ModelForVersion(7)));
    UserProfile profile;
    profile.set_gender(UserProfile::GENDER_SECOND);
    profile.set_age_years(41);
    profile.set_height_cm(165.5f);
    profile.set_weight_kg(60.25f);
    ASSERT_TRUE(store.SetUserProfile(profile));
    // Comes after the profile because both calls touch the calorie and cardio load parameters. The
    // 52 checked after the restart shows that this value replaced the default 75.
    ASSERT_TRUE(store.SetRestingHeartRate(52));
    ::distance_elevation::ElevationConfiguration elevation;
    elevation.set_pressure_bias_hpa(-1.5f);
    // A negative value, so that a lost sign would show after the reload.
    elevation.mutable_geoid_height()->set_lat_deg_e7(-123456789);
    ASSERT_TRUE(store.SetElevationConfiguration(elevation));
    ::orx_hal::oem::EffortBandMinutesUserParameters ebm;
    ebm.set_ebm_param_1(1);
    ebm.set_ebm_param_3(3);
    ASSERT_TRUE(store.SetEbmParameters(ebm));
    HrParams low;
    low.set_duration_s(600);
    low.set_threshold_bpm(45);
    ASSERT_TRUE(store.SetLowHeartRateAlertParams(low));
    HrParams high;
    high.set_duration_s(300);
    high.set_threshold_bpm(150);
    ASSERT_TRUE(store.SetElevatedHeartRateAlertParams(high));
    ::orx_hal::oem::move_score::MoveScoreUiTunableParams move;
    move.set_mvpa_points_per_second(0.25f);
    ASSERT_TRUE(store.SetMoveScoreUiTunableParams(move));
    ::orx_hal::oem::heart_rate_zones::CustomHeartRateZoneConfig zone;
    zone.set_lower_bpm(100);
    zone.set_upper_bpm(160);
    ASSERT_TRUE(store.SetCustomHrZone(zone));
    ::orx_hal::oem::msa::MsaConfiguration msa;
    auto* item = msa.add_norm_items();
    item->set_feature(::orx_hal::oem::msa::MsaConfiguration::RR_MED);
    item->set_z_score_mean(0.5f);
    ASSERT_TRUE(store.SetMsaNormalizationParameters(msa));
    ThresholdConfig thresholds;
    thresholds.add_debounce_params()->set_sensor_type(::orx_hal::threshold::HEART_RATE);
    ASSERT_TRUE(store.SetThresholdDebouncingParameters(thresholds));
    ::orx_hal::oem::swim::SwimConfiguration swim;
    swim.set_pool_length(25);
    swim.set_pool_length_unit(::orx_hal::oem::swim::SwimConfiguration::POOL_LENGTH_UNIT_YARDS);
    ASSERT_TRUE(store.SetSwimConfiguration(swim));

    const NanoappCalibrations& saved = store.calibrations();
    // Two of these have no setter call of their own above: the move score and cardio load user
    // parameters are filled in by SetUserProfile.
    EXPECT_TRUE(saved.has_distance_calibration_model() && saved.has_elevation_configuration() &&
                saved.has_effort_band_minutes_user_parameters() &&
                saved.has_low_heart_rate_alert_params() &&
                saved.has_elevated_heart_rate_alert_params() &&
                saved.has_move_score_user_parameters() &&
                saved.has_move_score_ui_tunable_params() && saved.has_custom_heart_rate_zone() &&
                saved.has_msa_normalization_params() && saved.has_threshold_debounce_params() &&
                saved.has_swim_configuration() && saved.has_cardio_load_user_parameters());
    EXPECT_FALSE(saved.has_move_score_persistent_data());

    // The file is exactly the serialised message: no header, version or checksum.
    EXPECT_EQ(ReadPersistentFile(kPath), saved.SerializeAsString());

    // The second manager has its own lock and shares no memory with the first, so everything it
    // holds must have come from the file.
    GlobalLock other_lock;
    CalibrationManager restarted(other_lock, kPath);
    ASSERT_TRUE(restarted.Init());
    EXPECT_EQ(restarted.calibrations().SerializeAsString(), saved.SerializeAsString());
    EXPECT_EQ(restarted.calibrations().calories_user_parameters().resting_heart_rate_bpm(), 52u);
    EXPECT_EQ(restarted.calibrations().elevation_configuration().geoid_height().lat_deg_e7(),
              -123456789);
}

TEST_F(CalibrationManagerTest, UnusableFilesLoadAsDefaults) {
    NanoappCalibrations whole;
    // Height 190 and resting heart rate 44 differ from the defaults 170 and 75, so a partly used
    // file would be noticed.
    whole.mutable_calories_user_parameters()->set_height_cm(190);
    whole.mutable_calories_user_parameters()->set_resting_heart_rate_bpm(44);
    *whole.mutable_distance_calibration_model() = ModelForVersion(3);
    const std::string serialized = whole.SerializeAsString();
    NanoappCalibrations model_only;
    *model_only.mutable_distance_calibration_model() = ModelForVersion(3);

    struct Case {
        const char* name;
        // Receives the host path and leaves something there, or nothing, before the store is
        // created.
        std::function<void(const std::string& host_path)> make;
    };
    const Case cases[] = {
            {"missing", [](const std::string&) {}},
            {"empty", [](const std::string& p) { std::ofstream(p, std::ios::binary); }},
            {"garbage",
             [](const std::string& p) {
                 std::ofstream(p, std::ios::binary) << "\xff\xff\xff\xff";
             }},
            {"truncated",
             [&](const std::string& p) {
                 // The model takes up far more than half of the bytes, so the cut falls inside it
                 // and its length prefix promises more data than there is.
                 std::ofstream(p, std::ios::binary) << serialized.substr(0, serialized.size() / 2);
             }},
            // A file that parses but lacks the calorie parameters loses the model as well.
            {"no calories",
             [&](const std::string& p) {
                 std::ofstream(p, std::ios::binary) << model_only.SerializeAsString();
             }},
            {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case hides the fixture's one, so no case finds the file left by the
        // case before it.
        testing_support::TempHostRoot root;
        const std::string host_path = root.Path(kPath);
        // std::ofstream does not create missing directories, so the parent must exist before a
        // case writes its file.
        std::filesystem::create_directories(std::filesystem::path(host_path).parent_path());
        c.make(host_path);

        CalibrationManager store(lock_, kPath);
        // An unusable file is not a failure for Init: it returns true and the defaults take the
        // file's place.
        EXPECT_TRUE(store.Init());
        ExpectDefaultCalories(store.calibrations());
    }

    // The untouched file itself loads as it is.
    testing_support::TempHostRoot root;
    ASSERT_TRUE(WritePersistentFile(kPath, serialized));
    CalibrationManager store(lock_, kPath);
    EXPECT_TRUE(store.Init());
    // The saved calorie parameters have no weight, age or gender. Equality with the input shows
    // that such gaps are left as they are and not topped up from the defaults.
    EXPECT_EQ(store.calibrations().SerializeAsString(), serialized);
}

TEST_F(CalibrationManagerTest, FailedWriteKeepsTheValueForTheNextWrite) {
    // A directory where the file belongs makes every write fail.
    std::filesystem::create_directories(root_.Path(kPath));
    CalibrationManager store(lock_, kPath);
    ASSERT_TRUE(store.Init());
    // False here means only that the file was not written. The new value stays in memory, so a
    // caller must not take the result to mean that nothing changed.
    EXPECT_FALSE(store.SetRestingHeartRate(58));
    EXPECT_EQ(store.calibrations().calories_user_parameters().resting_heart_rate_bpm(), 58u);
    EXPECT_FALSE(store.WriteToFile());

    // The directory is empty, so a plain remove clears the way for the file.
    std::filesystem::remove(root_.Path(kPath));
    ::orx_hal::oem::swim::SwimConfiguration swim;
    swim.set_pool_length(50);
    // The swim setter writes the complete message, and so it also brings the earlier resting heart
    // rate of 58 to disk.
    ASSERT_TRUE(store.SetSwimConfiguration(swim));
    const auto on_disk = ReadFileMessage();
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(on_disk->calories_user_parameters().resting_heart_rate_bpm(), 58u);
    EXPECT_EQ(on_disk->swim_configuration().pool_length(), 50u);
}

TEST_F(CalibrationManagerTest, ProfileFillsThreeParameterSetsAndKeepsRestingHeartRate) {
    struct Case {
        UserProfile::Gender gender;
        // The stored number is not the enum value passed through: the first gender becomes 2, the
        // second 1 and the other 0.
        int stored_gender;
    };
    for (const Case c : {Case{UserProfile::GENDER_FIRST, 2}, Case{UserProfile::GENDER_SECOND, 1},
                         Case{UserProfile::GENDER_OTHER, 0}}) {
        SCOPED_TRACE(c.gender);
        // The cases share the fixture's root, so from the second one on Init loads the file of the
        // previous case and the profile has to replace values already stored.
        CalibrationManager store(lock_, kPath);
        ASSERT_TRUE(store.Init());
        // Set before the profile, because the profile itself carries no resting heart rate:
        // SetUserProfile must keep 61 in the calorie parameters and have it in the cardio load
        // ones too.
        ASSERT_TRUE(store.SetRestingHeartRate(61));
        UserProfile profile;
        profile.set_gender(c.gender);
        profile.set_age_years(35);
        // The stored height is a whole number cut off, not rounded: 180.9 becomes 180. The weight
        // keeps its fraction.
        profile.set_height_cm(180.9f);
        profile.set_weight_kg(80.5f);
        ASSERT_TRUE(store.SetUserProfile(profile));

        const auto& stored = store.calibrations();
        EXPECT_EQ(stored.calories_user_parameters().height_cm(), 180u);
        EXPECT_FLOAT_EQ(stored.calories_user_parameters().weight_kg(), 80.5f);
        EXPECT_EQ(stored.calories_user_parameters().age_years(), 35u);
        EXPECT_EQ(stored.calories_user_parameters().gender(), c.stored_gender);
        EXPECT_EQ(stored.calories_user_parameters().resting_heart_rate_bpm(), 61u);
        EXPECT_EQ(stored.move_score_user_parameters().height_cm(), 180u);
        EXPECT_FLOAT_EQ(stored.move_score_user_parameters().weight_kg(), 80.5f);
        EXPECT_EQ(stored.move_score_user_parameters().age_years(), 35u);
        EXPECT_EQ(stored.cardio_load_user_parameters().gender(), c.stored_gender);
        EXPECT_EQ(stored.cardio_load_user_parameters().age_years(), 35u);
        EXPECT_EQ(stored.cardio_load_user_parameters().resting_heart_rate_bpm(), 61u);
        // Nothing in a profile supplies this field, so it must stay unset and not appear as a
        // zero.
        EXPECT_FALSE(stored.cardio_load_user_parameters().has_cardio_param_4());
        EXPECT_EQ(ReadFileMessage()->SerializeAsString(), stored.SerializeAsString());
    }
}

TEST_F(CalibrationManagerTest, ProfileWithoutAWholeHeightIsRefused) {
    CalibrationManager store(lock_, kPath);
    ASSERT_TRUE(store.Init());
    // None of these can become an unsigned 32-bit height: 5e9 is above the maximum of 4294967295,
    // and converting an out-of-range float to an integer is undefined in C++, so the check has to
    // come before the conversion.
    for (float height : {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), -5.0f, 5e9f}) {
        SCOPED_TRACE(height);
        UserProfile profile;
        profile.set_height_cm(height);
        // A usable age next to the bad height: if it turned up in the store, the profile would
        // have been applied in part.
        profile.set_age_years(99);
        EXPECT_FALSE(store.SetUserProfile(profile));
        ExpectDefaultCalories(store.calibrations());
        EXPECT_FALSE(std::filesystem::exists(root_.Path(kPath)));
    }
}

TEST_F(CalibrationManagerTest, RestingHeartRateBeforeAnyProfileCreatesCardioLoadParameters) {
    CalibrationManager store(lock_, kPath);
    ASSERT_TRUE(store.Init());
    {
        // As a client handling a nanoapp message calls it: with the lock already held.
        auto held = lock_.Acquire(CalibrationManager::kLockTimeoutMs);
        // The mutex is recursive, so the setter can take it again on this same thread. With a
        // plain mutex the setter would find it held and fail.
        ASSERT_TRUE(held.owns_lock());
        ASSERT_TRUE(store.SetRestingHeartRate(58));
    }
    const auto& cardio = store.calibrations().cardio_load_user_parameters();
    EXPECT_TRUE(store.calibrations().has_cardio_load_user_parameters());
    EXPECT_EQ(cardio.resting_heart_rate_bpm(), 58u);
    // Only the resting heart rate is known at this point, so the other fields of the new set must
    // be absent and not filled with defaults.
    EXPECT_FALSE(cardio.has_gender() || cardio.has_age_years() || cardio.has_cardio_param_4());
    EXPECT_EQ(store.calibrations().calories_user_parameters().resting_heart_rate_bpm(), 58u);
    EXPECT_EQ(store.calibrations().calories_user_parameters().height_cm(), 170u);
}

TEST_F(CalibrationManagerTest, DebounceParametersMergePerSensorType) {
    const ThresholdSensorType type_a = ::orx_hal::threshold::HEART_RATE;
    const ThresholdSensorType type_b = ::orx_hal::threshold::STEP_COUNT_WORKOUT;
    // Passing nullopt leaves the sensor type unset, which gives the untyped entries used below.
    auto entry = [](std::optional<ThresholdSensorType> type, uint32_t gte, uint32_t lte) {
        ThresholdConfig::DebounceParams params;
        if (type.has_value()) params.set_sensor_type(*type);
        params.set_gte_debounce_ms(gte);
        params.set_lte_debounce_ms(lte);
        return params;
    };
    CalibrationManager store(lock_, kPath);
    ASSERT_TRUE(store.Init());
    ThresholdConfig first;
    *first.add_debounce_params() = entry(type_a, 1000, 2000);
    ASSERT_TRUE(store.SetThresholdDebouncingParameters(first));

    // The input order is untyped, type_b, type_a, but type_a must still come out first: a known
    // type keeps its stored position, and only new types are added at the end. The untyped entry
    // is dropped, so the list ends with two entries and not three.
    ThresholdConfig second;
    *second.add_debounce_params() = entry(std::nullopt, 9, 9);
    *second.add_debounce_params() = entry(type_b, 5000, 6000);
    ThresholdConfig::DebounceParams replacement;
    replacement.set_sensor_type(type_a);
    // The GTE value is deliberately left unset, so that a field-by-field merge would show up as a
    // surviving 1000.
    replacement.set_lte_debounce_ms(3000);
    *second.add_debounce_params() = replacement;
    ASSERT_TRUE(store.SetThresholdDebouncingParameters(second));

    const auto& stored = store.calibrations().threshold_debounce_params().debounce_params();
    ASSERT_EQ(stored.size(), 2);
    // Replaced in place, whole (its old GTE value is gone), then the new type appended.
    EXPECT_EQ(stored[0].SerializeAsString(), replacement.SerializeAsString());
    EXPECT_EQ(stored[1].SerializeAsString(), entry(type_b, 5000, 6000).SerializeAsString());

    // An input of only untyped entries leaves the list as it was.
    ThresholdConfig untyped;
    *untyped.add_debounce_params() = entry(std::nullopt, 1, 1);
    // Entries without a type are skipped and are not an error, so the call succeeds even when
    // nothing is left to merge.
    ASSERT_TRUE(store.SetThresholdDebouncingParameters(untyped));
    EXPECT_EQ(store.calibrations().threshold_debounce_params().debounce_params_size(), 2);
}

TEST_F(CalibrationManagerTest, ConfigurationBlobsAreParsedOrRefused) {
    ::orx_hal::oem::move_score::MoveScoreUiTunableParams move;
    move.set_light_points_per_second(0.125f);
    ::orx_hal::oem::heart_rate_zones::CustomHeartRateZoneConfig zone;
    zone.set_upper_bpm(170);
    ::orx_hal::oem::msa::MsaConfiguration msa;
    msa.add_norm_items()->set_z_score_stdev(2.0f);
    ThresholdConfig thresholds;
    thresholds.add_debounce_params()->set_sensor_type(::orx_hal::threshold::HEART_RATE);

    struct Case {
        const char* name;
        // The byte vector parameter selects the overload that parses, not the one that takes a
        // message.
        std::function<bool(CalibrationManager&, const std::vector<uint8_t>&)> set;
        std::string valid;
        // Returns "absent" for a missing field, because a message that is present but empty would
        // serialise to an empty string.
        std::function<std::string(const NanoappCalibrations&)> stored;
    };
    const Case cases[] = {
            {"move score",
             [](CalibrationManager& s, const std::vector<uint8_t>& b) {
                 return s.SetMoveScoreUiTunableParams(b);
             },
             move.SerializeAsString(),
             [](const NanoappCalibrations& c) {
                 return c.has_move_score_ui_tunable_params()
                                ? c.move_score_ui_tunable_params().SerializeAsString()
                                : "absent";
             }},
            {"heart rate zone",
             [](CalibrationManager& s, const std::vector<uint8_t>& b) {
                 return s.SetCustomHrZone(b);
             },
             zone.SerializeAsString(),
             [](const NanoappCalibrations& c) {
                 return c.has_custom_heart_rate_zone()
                                ? c.custom_heart_rate_zone().SerializeAsString()
                                : "absent";
             }},
            {"msa",
             [](CalibrationManager& s, const std::vector<uint8_t>& b) {
                 return s.SetMsaNormalizationParameters(b);
             },
             msa.SerializeAsString(),
             [](const NanoappCalibrations& c) {
                 return c.has_msa_normalization_params()
                                ? c.msa_normalization_params().SerializeAsString()
                                : "absent";
             }},
            {"debounce",
             [](CalibrationManager& s, const std::vector<uint8_t>& b) {
                 return s.SetThresholdDebouncingParameters(b);
             },
             thresholds.SerializeAsString(),
             [](const NanoappCalibrations& c) {
                 return c.has_threshold_debounce_params()
                                ? c.threshold_debounce_params().SerializeAsString()
                                : "absent";
             }},
    };
    // A field 1 length prefix running past the end of the data.
    const std::vector<uint8_t> malformed = {0x0a, 0x05, 0x01};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempHostRoot root;
        CalibrationManager store(lock_, kPath);
        ASSERT_TRUE(store.Init());
        // The length prefix announces 5 bytes and only one follows, so parsing fails. A refused
        // blob must change neither the copy in memory nor the disk.
        EXPECT_FALSE(c.set(store, malformed));
        EXPECT_EQ(c.stored(store.calibrations()), "absent");
        EXPECT_FALSE(std::filesystem::exists(root.Path(kPath)));

        EXPECT_TRUE(c.set(store, Bytes(c.valid)));
        EXPECT_EQ(c.stored(store.calibrations()), c.valid);
        const auto on_disk = ReadFileMessage();
        ASSERT_TRUE(on_disk.has_value());
        EXPECT_EQ(c.stored(*on_disk), c.valid);
    }
}

// Captures the dump in an anonymous in-memory file, since DumpDebugInfo writes to a descriptor. If
// that file cannot be made, the returned text matches no expected dump, so the calling test fails
// with a readable reason.
std::string DumpOf(const CalibrationManager& store) {
    const int fd = memfd_create("calibration-dump", MFD_CLOEXEC);
    if (fd < 0) return "memfd_create failed";
    store.DumpDebugInfo(fd, nullptr, 0);
    std::string text;
    char buffer[4096];
    // Writing left the file offset at the end. Without going back to the start, the first read
    // would return 0 and the text would be empty.
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

TEST_F(CalibrationManagerTest, UnavailableLockFailsEveryOperationWithoutChanges) {
    UnavailableLock unavailable;
    CalibrationManager store(unavailable, kPath);
    // Init has not run, so this is the state the constructor leaves, and every operation below
    // must leave it unchanged.
    const std::string empty = store.calibrations().SerializeAsString();
    HrParams hr;
    hr.set_threshold_bpm(40);
    UserProfile profile;
    profile.set_height_cm(150.0f);
    ThresholdConfig thresholds;
    thresholds.add_debounce_params()->set_sensor_type(::orx_hal::threshold::HEART_RATE);
    ::orx_hal::oem::swim::SwimConfiguration swim;
    swim.set_pool_length(25);

    // The inputs are ones that the setters accept elsewhere, so the lock is the only reason left
    // for a failure. The list also includes a setter that takes bytes, whose path goes through
    // parsing first.
    const std::vector<std::pair<const char*, std::function<bool()>>> operations = {
            {"Init", [&] { return store.Init(); }},
            {"defaults", [&] { return store.InitCaloriesUserParametersWithDefaults(); }},
            {"write", [&] { return store.WriteToFile(); }},
            {"distance", [&] { return store.SetDistanceCalibrationModel(ModelForVersion(1)); }},
            {"profile", [&] { return store.SetUserProfile(profile); }},
            {"resting", [&] { return store.SetRestingHeartRate(50); }},
            {"low alert", [&] { return store.SetLowHeartRateAlertParams(hr); }},
            {"debounce", [&] { return store.SetThresholdDebouncingParameters(thresholds); }},
            {"debounce bytes",
             [&] {
                 return store.SetThresholdDebouncingParameters(
                         Bytes(thresholds.SerializeAsString()));
             }},
            {"swim", [&] { return store.SetSwimConfiguration(swim); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(operation());
        // Unlike a failed write, which keeps the new value in memory, a failed lock must leave the
        // message as it was.
        EXPECT_EQ(store.calibrations().SerializeAsString(), empty);
    }
    EXPECT_FALSE(std::filesystem::exists(root_.Path(kPath)));
    // The heading is printed even without the lock; only the settings are replaced by the failure
    // line.
    EXPECT_EQ(DumpOf(store),
              "#######################\nCalibrationsManager\nlock_.Acquire() failed\n");
}

TEST_F(CalibrationManagerTest, DumpPrintsTheSettingsInOrderWithAbsentOnesEmpty) {
    CalibrationManager store(lock_, kPath);
    ASSERT_TRUE(store.Init());
    HrParams low;
    low.set_duration_s(600);
    low.set_threshold_bpm(45);
    ASSERT_TRUE(store.SetLowHeartRateAlertParams(low));

    // Absent messages are expected as the debug string of an empty one, while the alerts, debounce
    // and MSA lines show N/A. Since the whole text is compared, it also fixes what is left out:
    // the calorie parameters hold defaults here but have no line.
    const std::string expected =
            "#######################\n"
            "CalibrationsManager\n"
            "Distance Calibration Model: " +
            ProtoDebugString(::distance_elevation::CalibrationModel()) +
            "\n"
            "Elevation Configuration: " +
            ProtoDebugString(::distance_elevation::ElevationConfiguration()) +
            "\n"
            "Low Heart Rate Alert param: Duration: 600 seconds, Threshold: 45 bpm\n"
            "Elevated Heart Rate Alert param: Duration: N/A, Threshold: N/A\n"
            "Move Score UI Tunable Params: " +
            ProtoDebugString(::orx_hal::oem::move_score::MoveScoreUiTunableParams()) +
            "\n"
            "Custom Heart Rate Zone: " +
            ProtoDebugString(::orx_hal::oem::heart_rate_zones::CustomHeartRateZoneConfig()) +
            "\n"
            "Threshold Debounce Params: N/A\n"
            "MSA Normalization Params: N/A\n";
    EXPECT_EQ(DumpOf(store), expected);
}

// A writer killed at any moment leaves a file that loads whole, holding one of the versions it
// wrote. Readers polling meanwhile never see a torn file either.
TEST_F(CalibrationManagerTest, KilledWriterNeverLeavesATornFile) {
    // Kept across the rounds, which all use the same file, so that each round must end on a newer
    // version than the one before.
    uint32_t last_seen = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The rounds start at 1000000, 2000000 and 3000000, so a version also tells which round's
        // writer made it.
        const uint32_t first_version = (round + 1) * 1000000;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Bounded, so that the child ends by itself should the parent die first.
            GlobalLock child_lock;
            // The child sets the calorie defaults itself and does not call Init. They have to be
            // in every file it writes, because a file without them is loaded as defaults and its
            // model is lost.
            CalibrationManager writer(child_lock, kPath);
            (void)writer.InitCaloriesUserParametersWithDefaults();
            const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (uint32_t v = first_version; std::chrono::steady_clock::now() < stop; ++v) {
                (void)writer.SetDistanceCalibrationModel(ModelForVersion(v));
            }
            // Ends the child without running destructors or returning into the test framework, so
            // its inherited copy of root_ is not destroyed and it does not carry on with the
            // parent's tests.
            _exit(0);
        }

        // Let the child write a few versions, checking every read on the way.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        uint32_t seen = 0;
        bool whole = true;
        // Ends after a handful of versions, in the first round at 1000005, or at the deadline if
        // the writer is stuck.
        while (seen < first_version + 5 && std::chrono::steady_clock::now() < deadline) {
            // Before the very first write there is no file, which is not the same as a torn one,
            // so the read is skipped and tried again.
            if (!std::filesystem::exists(root_.Path(kPath))) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const auto message = ReadFileMessage();
            const uint32_t version =
                    message.has_value() ? VersionOf(message->distance_calibration_model()) : 0;
            // The order of the conditions matters: a version other than 0 implies that the message
            // parsed, so the optional is dereferenced only when it holds a value.
            whole = whole && version != 0 && message->has_calories_user_parameters();
            // Leaves the loop and does not assert here, so that the child is still killed and
            // reaped before the test can end.
            if (!whole) break;
            // In later rounds the file still holds the previous round's version until the new
            // child writes, so early reads may give a number below first_version.
            seen = std::max(seen, version);
        }
        // SIGKILL cannot be caught, so the writer gets no chance to finish or tidy up whatever
        // write it was in.
        kill(child, SIGKILL);
        int status = 0;
        // Once the child is reaped it can write no more, so the file read below is the final one.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(whole) << "a read saw a torn file";
        ASSERT_GE(seen, first_version + 5) << "the writer made no progress";

        GlobalLock lock;
        CalibrationManager reloaded(lock, kPath);
        ASSERT_TRUE(reloaded.Init());
        const uint32_t final_version =
                VersionOf(reloaded.calibrations().distance_calibration_model());
        // The child may have finished more writes between the last read and the kill, so the final
        // version can be higher than the last one seen, but never lower.
        EXPECT_GE(final_version, seen) << "not a version the writer made, or an older one";
        EXPECT_GT(final_version, last_seen);
        last_seen = final_version;

        struct stat st {};
        ASSERT_EQ(stat(root_.Path(kPath).c_str(), &st), 0);
        // The mode must hold for the replaced file as well, not only for the one created first.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
