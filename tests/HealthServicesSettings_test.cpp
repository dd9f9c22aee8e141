// The settings operations of the service over a clients manager without nanoapps: what reaches
// the calibration store, what is refused with which failure record, the auto-start log line.
// The fan-out to real nanoapps is covered end to end (tests/e2e/Settings_e2e_test.cpp).
#include <aidl/android/frameworks/stats/IStats.h>
#include <android/log.h>
#include <binder_test/BinderTestHooks.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stats_test/RecordingStats.h>
#include <zarniatoms/ZarniAtoms.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HealthServices.h"
#include "support/DumpText.h"
#include "support/FakeSensorClient.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace atoms = ::android::hardware::tolvar::zarni::vendor;
using ::aidl::android::frameworks::stats::VendorAtomValue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::DumpText;
using testing_support::FakeSensorClient;

// The information lines logged with the service's tag while a test runs.
std::mutex g_log_mutex;
std::vector<std::string> g_log_lines;  // guarded by g_log_mutex

// Logger callback installed by SetUp for the length of a test. It keeps a line only when both the
// priority is INFO and the tag is ORXHAL; warnings, errors and lines of other tags are dropped.
// The null test on the tag has to stand before the comparison, because building a std::string from
// a null pointer is undefined.
void CaptureLog(const __android_logger_data* data, const char* message) {
    if (data->priority != ANDROID_LOG_INFO || data->tag == nullptr ||
        std::string(data->tag) != "ORXHAL") {
        return;
    }
    // A logger can be called from whichever thread logs, so the append takes the same mutex as the
    // readers in the fixture.
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log_lines.emplace_back(message);
}

// (error code, request type) of a recorded atom.
std::pair<int32_t, int32_t> CodeAndType(
        const ::aidl::android::frameworks::stats::VendorAtom& atom) {
    // Slots 1 and 2 hold the error code and the request type. The timestamp in slot 0 and the
    // source line in slot 3 are left out because they differ between runs and edits, which would
    // make exact comparison impossible.
    return {atom.values[1].get<VendorAtomValue::Tag::intValue>(),
            atom.values[2].get<VendorAtomValue::Tag::intValue>()};
}

// Drives the real service and looks at it from three sides: the calibration store through
// Stored(), the failure atoms through Recorded() and the information log through LogLines(). A
// test has to call Start() first, since SetUp prepares only the recorders and leaves service_ and
// manager_ null.
class HealthServicesSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        binder_test::ResetServiceManager();
        // Registered after the reset, so that the recorder is in place before Start() builds a
        // service that may report to it.
        stats_ = stats_test::RecordingStats::Register();
        {
            std::lock_guard<std::mutex> lock(g_log_mutex);
            g_log_lines.clear();
        }
        // The logger is one setting for the whole process, so the buffer is emptied before the
        // callback goes in.
        __android_log_set_logger(CaptureLog);
    }
    void TearDown() override {
        // Without this, CaptureLog would stay installed and swallow the log output of whatever
        // test runs next in the process.
        __android_log_set_logger(__android_log_stderr_logger);
        binder_test::ResetServiceManager();
    }

    // A service over `clients` (none: a device without auto-start detection).
    void Start(const std::vector<SensorClient*>& clients = {}) {
        service_ = ndk::SharedRefBase::make<HealthServices>();
        // The raw pointer is taken out of the unique_ptr so that Stored() can still reach the
        // manager after the service has become its owner. The next statement wraps the same
        // pointer again, so there is one owner at the end and manager_ must not be deleted here.
        manager_ = SensorClientsManager::CreateForTest(clients).release();
        ASSERT_TRUE(service_->InitializeWithClientsManager(
                std::unique_ptr<SensorClientsManager>(manager_)));
        // Only what the operations log counts, not the start-up.
        std::lock_guard<std::mutex> lock(g_log_mutex);
        g_log_lines.clear();
    }

    // Returns a copy made under the lock, so that matchers can work on it while other threads go
    // on logging.
    std::vector<std::string> LogLines() const {
        std::lock_guard<std::mutex> lock(g_log_mutex);
        return g_log_lines;
    }
    // Keeps the order in which the atoms were recorded, so back() is the latest failure and
    // ElementsAre checks the sequence as well as the content.
    std::vector<std::pair<int32_t, int32_t>> Recorded() const {
        std::vector<std::pair<int32_t, int32_t>> recorded;
        for (const auto& atom : stats_->Atoms()) recorded.push_back(CodeAndType(atom));
        return recorded;
    }
    // A reference into the live store and not a snapshot: a later setter changes what it shows. A
    // test that compares before and after has to serialize the store first. Valid only after
    // Start() and as long as service_ lives.
    const ::orx_hal::NanoappCalibrations& Stored() const {
        return manager_->calibration_manager().calibrations();
    }

    // Declared first and so destroyed last, after the service and its manager are gone.
    testing_support::TempHostRoot root_;
    // Handed to the fake clients that a test builds; tests that call Start() without clients do
    // not use it.
    GlobalLock lock_;
    std::shared_ptr<stats_test::RecordingStats> stats_;
    std::shared_ptr<HealthServices> service_;
    SensorClientsManager* manager_ = nullptr;  // owned by service_
};

// These codes go into the atom and are separate from the binder exception that the caller sees.
// OPERATION_FAILED is paired with EX_SERVICE_SPECIFIC and INVALID_ARGUMENT mostly with
// EX_ILLEGAL_ARGUMENT, but auto-start without the feature records INVALID_ARGUMENT while it
// returns EX_UNSUPPORTED_OPERATION.
constexpr int32_t kOperationFailed = atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED;
constexpr int32_t kInvalidArgument = atoms::OrxHalRequestFailed_ErrorCode_INVALID_ARGUMENT;
constexpr int32_t kUnsupported = atoms::OrxHalRequestFailed_ErrorCode_UNSUPPORTED_OPERATION;

TEST_F(HealthServicesSettingsTest, ProfileIsStoredWithHeightInWholeCentimetres) {
    Start();
    // The fraction of the height is cut off and not rounded: 180.9 is stored as 180, where
    // rounding would give 181. The weight keeps its fraction.
    ASSERT_TRUE(service_->setProfile(180.9f, 71.5f, 37, hal::Gender::FEMALE).isOk());
    const auto& calories = Stored().calories_user_parameters();
    EXPECT_EQ(calories.height_cm(), 180u);
    EXPECT_FLOAT_EQ(calories.weight_kg(), 71.5f);
    EXPECT_EQ(calories.age_years(), 37u);
    EXPECT_EQ(calories.gender(), 1);  // 3 minus the algorithm library's female code 2
    // One profile call fills several messages of the store, so the calories, move score and cardio
    // load parameters have to agree on the values they share.
    EXPECT_EQ(Stored().move_score_user_parameters().height_cm(), 180u);
    EXPECT_EQ(Stored().cardio_load_user_parameters().age_years(), 37u);
    // A gender the service does not know is carried as "other".
    ASSERT_TRUE(service_->setProfile(170, 70, 30, static_cast<hal::Gender>(7)).isOk());
    EXPECT_EQ(Stored().calories_user_parameters().gender(), 0);
    // Success leaves no atom, and the unknown gender counts as success too.
    EXPECT_TRUE(Recorded().empty());
}

// Each case must give the same three results: EX_ILLEGAL_ARGUMENT to the caller, one more atom
// with INVALID_ARGUMENT and the request type of the operation, and no trace in the store.
TEST_F(HealthServicesSettingsTest, ValuesThatCannotBeStoredAreRefusedAsInvalid) {
    Start();
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr int32_t kProfile = atoms::OrxHalRequestFailed_RequestType_SET_PROFILE;
    constexpr int32_t kAlert = atoms::OrxHalRequestFailed_RequestType_SET_HEART_RATE_ALERT_PARAMS;
    constexpr int32_t kPool =
            atoms::OrxHalRequestFailed_RequestType_SET_SWIMMING_POOL_LENGTH_METERS;
    constexpr int32_t kOem = atoms::OrxHalRequestFailed_RequestType_SET_OEM_CUSTOM_CONFIGURATION;
    struct Case {
        const char* what;
        // The call is stored and not run while the table is built, so the loop can check the atom
        // count after each single operation.
        std::function<ndk::ScopedAStatus()> call;
        int32_t request_type;
    };
    const std::vector<Case> cases = {
            {"NaN height", [&] { return service_->setProfile(kNan, 70, 30, hal::Gender::MALE); },
             kProfile},
            {"infinite weight",
             [&] { return service_->setProfile(170, kInf, 30, hal::Gender::MALE); }, kProfile},
            {"negative height",
             [&] { return service_->setProfile(-170, 70, 30, hal::Gender::MALE); }, kProfile},
            {"negative age", [&] { return service_->setProfile(170, 70, -1, hal::Gender::MALE); },
             kProfile},
            {"negative duration",
             [&] {
                 // The fields are type, duration in seconds and threshold in beats per minute.
                 // Only the duration is bad here.
                 return service_->setHeartRateAlertParams({1, -5, 40});
             },
             kAlert},
            {"negative threshold",
             [&] {
                 // Type and duration are fine here, so the refusal can come only from the
                 // threshold.
                 return service_->setHeartRateAlertParams({0, 60, -1});
             },
             kAlert},
            {"NaN pool", [&] { return service_->setSwimmingPoolLengthMeters(kNan); }, kPool},
            {"infinite pool", [&] { return service_->setSwimmingPoolLengthMeters(kInf); }, kPool},
            {"id 259", [&] { return service_->setOemCustomConfiguration(259, {1}); }, kOem},
            {"id -1", [&] { return service_->setOemCustomConfiguration(-1, {1}); }, kOem},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(cases[i].call().getExceptionCode(), EX_ILLEGAL_ARGUMENT);
        // The cases share one service, so atoms pile up: after case i there must be i + 1 of them,
        // one per refusal. This is an ASSERT because the next line calls back(), which is
        // undefined on an empty vector.
        ASSERT_EQ(Recorded().size(), i + 1);
        EXPECT_EQ(Recorded().back(), std::make_pair(kInvalidArgument, cases[i].request_type));
    }
    // Nothing of it reached the store (only the defaults a fresh store would hold are absent).
    EXPECT_FALSE(Stored().has_calories_user_parameters());
    // Presence is tested and not the value, because an unset message would read as zeros and look
    // the same as one stored with zeros.
    EXPECT_FALSE(Stored().has_low_heart_rate_alert_params());
    EXPECT_FALSE(Stored().has_swim_configuration());
}

// Type 1 goes to the low alert, while types 2 and 0 both go to the elevated one.
TEST_F(HealthServicesSettingsTest, HeartRateAlertGoesToTheSetterOfItsType) {
    Start();
    ASSERT_TRUE(service_->setHeartRateAlertParams({1, 600, 40}).isOk());
    ASSERT_TRUE(service_->setHeartRateAlertParams({2, 300, 150}).isOk());
    EXPECT_EQ(Stored().low_heart_rate_alert_params().duration_s(), 600u);
    EXPECT_EQ(Stored().low_heart_rate_alert_params().threshold_bpm(), 40u);
    EXPECT_EQ(Stored().elevated_heart_rate_alert_params().duration_s(), 300u);
    EXPECT_EQ(Stored().elevated_heart_rate_alert_params().threshold_bpm(), 150u);
    // Type 0 overwrites what type 2 stored, 150 becoming 160, and the low threshold of 40 stays as
    // it was. A mix-up of the setters would show in one of the two checks.
    ASSERT_TRUE(service_->setHeartRateAlertParams({0, 120, 160}).isOk());
    EXPECT_EQ(Stored().elevated_heart_rate_alert_params().threshold_bpm(), 160u);
    EXPECT_EQ(Stored().low_heart_rate_alert_params().threshold_bpm(), 40u);
}

TEST_F(HealthServicesSettingsTest, PoolLengthInYardsIsKeptAsYardsAndFailuresNameTheMetersCall) {
    Start();                                                            // device type 2: swimming
    // A yard is 0.9144 m, so 22.86 / 0.9144 = 25. The store keeps the whole number 25 together
    // with the unit, where whole metres would lose the fraction.
    ASSERT_TRUE(service_->setSwimmingPoolLengthMeters(22.86f).isOk());  // 25 yards
    EXPECT_EQ(Stored().swim_configuration().pool_length(), 25u);
    EXPECT_EQ(Stored().swim_configuration().pool_length_unit(),
              ::orx_hal::oem::swim::SwimConfiguration::POOL_LENGTH_UNIT_YARDS);
    // The integer call means metres and has to replace the unit as well as the length; otherwise
    // the 50 would be read as yards left over from the call before.
    ASSERT_TRUE(service_->setSwimmingPoolLength(50).isOk());
    EXPECT_EQ(Stored().swim_configuration().pool_length(), 50u);
    EXPECT_EQ(Stored().swim_configuration().pool_length_unit(),
              ::orx_hal::oem::swim::SwimConfiguration::POOL_LENGTH_UNIT_METERS);

    // A zero length is refused as a failed operation, not as an invalid argument like the NaN and
    // infinite lengths above. The failure record carries the name of the metres call although the
    // integer call was made.
    const ndk::ScopedAStatus refused = service_->setSwimmingPoolLength(0);
    EXPECT_EQ(refused.getExceptionCode(), EX_SERVICE_SPECIFIC);
    // The expected text stops before the line number, which moves whenever the service source is
    // edited.
    EXPECT_THAT(DumpText(*service_), HasSubstr("Failed requests: 1\nLast request failed in func "
                                               "setSwimmingPoolLengthMeters line#: "));
    EXPECT_THAT(Recorded(),
                ElementsAre(std::make_pair(
                        kOperationFailed,
                        atoms::OrxHalRequestFailed_RequestType_SET_SWIMMING_POOL_LENGTH_METERS)));
}

TEST_F(HealthServicesSettingsTest, GolfIsAlwaysUnsupportedAndCountedWhileTestModeChangesNothing) {
    Start();
    // Two calls show that each refusal adds to the counter and sends its own atom, with no merging
    // of equal failures.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(service_->setGolfShotDetectionParams({}).getExceptionCode(),
                  EX_UNSUPPORTED_OPERATION);
    }
    EXPECT_THAT(DumpText(*service_), HasSubstr("Failed requests: 2\nLast request failed in func "
                                               "setGolfShotDetectionParams"));
    const auto golf = std::make_pair(
            kUnsupported, atoms::OrxHalRequestFailed_RequestType_SET_GOLF_SHOT_DETECTION_PARAMS);
    EXPECT_THAT(Recorded(), ElementsAre(golf, golf));

    // Serialized to a string because Stored() returns a live reference, which would compare equal
    // to itself whatever the calls did.
    const std::string stored_before = Stored().SerializeAsString();
    const size_t log_lines_before = LogLines().size();
    EXPECT_TRUE(service_->setTestMode(true).isOk());
    EXPECT_TRUE(service_->setTestMode(false).isOk());
    EXPECT_EQ(Stored().SerializeAsString(), stored_before);
    EXPECT_EQ(LogLines().size(), log_lines_before);
    // The two golf atoms are still the only ones, so test mode recorded no failure either.
    EXPECT_EQ(Recorded().size(), 2u);
}

TEST_F(HealthServicesSettingsTest, OemConfigurationIsStoredByIdAndUnknownIdsAreAccepted) {
    Start();
    ::orx_hal::oem::EffortBandMinutesUserParameters ebm;
    // The service takes the OEM configuration as serialized protobuf bytes, so the test builds the
    // real message and checks that its field comes back out of the store.
    ebm.set_ebm_param_1(3);
    const std::string bytes = ebm.SerializeAsString();
    ASSERT_TRUE(
            service_->setOemCustomConfiguration(1, std::vector<uint8_t>(bytes.begin(), bytes.end()))
                    .isOk());
    EXPECT_EQ(Stored().effort_band_minutes_user_parameters().ebm_param_1(), 3u);
    // Id 7 has no message here but is within range. It is accepted without an atom, which is why a
    // single one is expected at the end.
    EXPECT_TRUE(service_->setOemCustomConfiguration(7, {1, 2, 3}).isOk());
    // A blob that is not the message of its id is refused by the store.
    EXPECT_EQ(service_->setOemCustomConfiguration(1, {0xff}).getExceptionCode(),
              EX_SERVICE_SPECIFIC);
    EXPECT_THAT(Recorded(),
                ElementsAre(std::make_pair(
                        kOperationFailed,
                        atoms::OrxHalRequestFailed_RequestType_SET_OEM_CUSTOM_CONFIGURATION)));
}

// Without a client that offers auto-start both operations are refused, yet the start request is
// still logged in full.
TEST_F(HealthServicesSettingsTest, AutoStartIsLoggedAndRefusedWithoutTheFeature) {
    Start();
    const std::vector<hal::AutoStartConfig> configs = {{hal::ExerciseType::RUNNING, 1000},
                                                       {hal::ExerciseType::WALKING, 0}};
    EXPECT_EQ(service_->startAutomaticExerciseDetection(configs, std::nullopt).getExceptionCode(),
              EX_UNSUPPORTED_OPERATION);
    EXPECT_EQ(service_->stopAutomaticExerciseDetection({hal::ExerciseType::RUNNING})
                      .getExceptionCode(),
              EX_UNSUPPORTED_OPERATION);
    // The adjacent literals join into one string, so this expects a single log line holding both
    // configurations in the order given, not two lines.
    EXPECT_THAT(LogLines(), ElementsAre("[ExerciseType: RUNNING Latency: 1000 ms]"
                                        "[ExerciseType: WALKING Latency: 0 ms]"));
    // The atom says invalid argument although the caller gets EX_UNSUPPORTED_OPERATION; the two
    // must not be derived from one another here.
    EXPECT_THAT(
            Recorded(),
            ElementsAre(
                    std::make_pair(
                            kInvalidArgument,
                            atoms::OrxHalRequestFailed_RequestType_START_AUTOMATIC_EXERCISE_DETECTION),
                    std::make_pair(
                            kInvalidArgument,
                            atoms::OrxHalRequestFailed_RequestType_STOP_AUTOMATIC_EXERCISE_DETECTION)));
    // Asking for the capabilities is no failure on such a device: the call succeeds and the list
    // is empty.
    hal::AutoStartCapabilities capabilities;
    ASSERT_TRUE(service_->getAutoStartCapabilities(&capabilities).isOk());
    EXPECT_TRUE(capabilities.entries.empty());
}

// Arguments are judged first: bad ones give EX_ILLEGAL_ARGUMENT whether or not a client could
// serve them, and only valid requests get as far as the missing client and EX_SERVICE_SPECIFIC.
TEST_F(HealthServicesSettingsTest, AutoStartArgumentsAreCheckedBeforeTheClients) {
    // A device that reports auto-start detection but has no activity recognition client.
    FakeSensorClient reporter("AutoStart", nullptr, lock_);
    // This one type is enough for the service to count the device as capable, so the calls below
    // get past the refusal as unsupported.
    reporter.SetWorkoutTypes({SensorDataType::kAutoStart});
    Start({&reporter});
    constexpr int32_t kStart =
            atoms::OrxHalRequestFailed_RequestType_START_AUTOMATIC_EXERCISE_DETECTION;
    constexpr int32_t kStop =
            atoms::OrxHalRequestFailed_RequestType_STOP_AUTOMATIC_EXERCISE_DETECTION;

    EXPECT_EQ(service_->startAutomaticExerciseDetection({}, std::nullopt).getExceptionCode(),
              EX_ILLEGAL_ARGUMENT);
    // An empty list still logs one empty line, which shows that logging comes before the argument
    // check. The check has to stand here, because the later start calls add lines of their own.
    EXPECT_THAT(LogLines(), ElementsAre(""));
    EXPECT_EQ(service_->stopAutomaticExerciseDetection({}).getExceptionCode(), EX_ILLEGAL_ARGUMENT);
    // A negative latency, an exercise type the nanoapps do not know.
    EXPECT_EQ(service_->startAutomaticExerciseDetection({{hal::ExerciseType::RUNNING, -1}},
                                                        std::nullopt)
                      .getExceptionCode(),
              EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(service_->stopAutomaticExerciseDetection({static_cast<hal::ExerciseType>(500)})
                      .getExceptionCode(),
              EX_ILLEGAL_ARGUMENT);
    // Valid, but nothing can take it.
    EXPECT_EQ(service_->startAutomaticExerciseDetection({{hal::ExerciseType::RUNNING, 0}},
                                                        std::nullopt)
                      .getExceptionCode(),
              EX_SERVICE_SPECIFIC);
    EXPECT_EQ(service_->stopAutomaticExerciseDetection({hal::ExerciseType::RUNNING})
                      .getExceptionCode(),
              EX_SERVICE_SPECIFIC);
    // Starts and stops alternate in the order of the calls above: two pairs with bad arguments,
    // then one pair that failed for want of a client.
    EXPECT_THAT(Recorded(), ElementsAre(std::make_pair(kInvalidArgument, kStart),
                                        std::make_pair(kInvalidArgument, kStop),
                                        std::make_pair(kInvalidArgument, kStart),
                                        std::make_pair(kInvalidArgument, kStop),
                                        std::make_pair(kOperationFailed, kStart),
                                        std::make_pair(kOperationFailed, kStop)));
    hal::AutoStartCapabilities capabilities;
    ASSERT_TRUE(service_->getAutoStartCapabilities(&capabilities).isOk());
    // The capabilities depend on the reported type alone, so they are filled even though the start
    // just failed.
    EXPECT_EQ(capabilities.entries.size(), 6u);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
