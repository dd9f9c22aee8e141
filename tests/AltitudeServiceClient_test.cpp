/*
 * Runs AltitudeServiceClient against a fake altitude service and checks the answers it hands back,
 * the lookups it makes and the failures it reports. A test registers the fake, scripts its answers
 * and then starts the client, whose callback stores each answer in an AnswerRecorder. Both the
 * fake and the recorder guard their state with a mutex and signal a condition variable, so the
 * test thread can wait for a call or an answer instead of sleeping. The last test needs none of
 * this and checks the static distance formula alone.
 */
#include "clients/distance_elevation/AltitudeServiceClient.h"

#include <aidl/android/frameworks/location/altitude/IAltitudeService.h>
#include <android/binder_manager.h>
#include <binder_test/BinderTestHooks.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stats_test/RecordingStats.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace altitude = ::aidl::android::frameworks::location::altitude;
using aidl::android::frameworks::stats::VendorAtomValue;
using namespace std::chrono_literals;

// Upper bound for each wait on another thread. A wait that runs out returns false or a future that
// is not ready, so a stuck client fails the test.
constexpr auto kTimeout = 5s;

// An altitude service whose answers the test scripts, and which can hold a lookup until the test
// releases it.
class FakeAltitudeService : public altitude::BnAltitudeService {
  public:
    // The answers to give, in order; the last one repeats.
    void Script(std::vector<altitude::GetGeoidHeightResponse> answers) {
        std::lock_guard lock(mutex_);
        // The call count is not reset here, so a script belongs before the first lookup. It needs
        // at least one answer, because the lookup indexes up to answers_.size() - 1.
        answers_ = std::move(answers);
    }
    void Hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        // One condition variable serves held lookups and WaitForCalls, so all waiters are woken
        // and each checks its own condition again.
        changed_.notify_all();
    }
    // Counts lookups that have arrived, not those answered, so it returns true while a held lookup
    // is still blocked.
    bool WaitForCalls(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kTimeout, [&] { return requests_.size() >= count; });
    }
    std::vector<altitude::GetGeoidHeightRequest> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    ndk::ScopedAStatus getGeoidHeight(const altitude::GetGeoidHeightRequest& request,
                                      altitude::GetGeoidHeightResponse* response) override {
        std::unique_lock lock(mutex_);
        // Recorded and announced before the hold is checked. In the other order, a test that holds
        // the service could never see the lookup arrive.
        requests_.push_back(request);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        // The index stops at the last answer: with two answers, calls 0, 1 and 2 get answers 0, 1
        // and 1.
        const size_t index = std::min(answers_.size() - 1, calls_++);
        *response = answers_[index];
        return ndk::ScopedAStatus::ok();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Starts with one default response, which the client treats as a failed lookup, so an
    // unscripted service fails every time.
    std::vector<altitude::GetGeoidHeightResponse> answers_ = {{}};
    std::vector<altitude::GetGeoidHeightRequest> requests_;
    size_t calls_ = 0;
    bool held_ = false;
};

altitude::GetGeoidHeightResponse Success(double height_m, double expiration_m) {
    altitude::GetGeoidHeightResponse response;
    response.geoidHeightMeters = height_m;
    response.expirationDistanceMeters = expiration_m;
    response.success = true;
    return response;
}

// Compared field by field with exact equality: coordinates must come back unrounded, and test
// heights and distances are values a float or double holds exactly.
struct Answer {
    bool success;
    double geoid_height_m;
    double latitude_deg;
    double longitude_deg;
    float expiration_distance_m;
    bool operator==(const Answer&) const = default;
};

// GoogleTest finds this overload by argument lookup and uses it to print answers when a matcher
// fails.
void PrintTo(const Answer& a, std::ostream* os) {
    *os << "{" << a.success << ", " << a.geoid_height_m << " m, " << a.latitude_deg << ", "
        << a.longitude_deg << ", " << a.expiration_distance_m << " m}";
}

// The callback captures this, so the recorder must outlive the client that was given it.
class AnswerRecorder {
  public:
    AltitudeServiceClient::Callback Callback() {
        return [this](bool success, double height, double lat, double lng, float expiration) {
            std::lock_guard lock(mutex_);
            answers_.push_back({success, height, lat, lng, expiration});
            changed_.notify_all();
        };
    }
    // Returns true for more answers than asked for too; tests then match Answers() as a whole to
    // catch an extra one.
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kTimeout, [&] { return answers_.size() >= count; });
    }
    std::vector<Answer> Answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Answer> answers_;
};

class AltitudeServiceClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        binder_test::ResetServiceManager();
        stats_ = stats_test::RecordingStats::Register();
    }
    void TearDown() override {
        // The client goes first, while the service, the recorder and the service manager it may be
        // using are still in place.
        client_.reset();
        binder_test::ResetServiceManager();
    }

    void RegisterService() {
        service_ = ndk::SharedRefBase::make<FakeAltitudeService>();
        AServiceManager_addService(service_->asBinder().get(),
                                   AltitudeServiceClient::kServiceInstance);
    }
    void StartClient() { client_ = std::make_unique<AltitudeServiceClient>(recorder_.Callback()); }
    // Destroys the client on a thread of its own, so that a destructor that never returns fails
    // the test instead of hanging it; ready once the destructor returned.
    std::future<void> DestroyClient() {
        // Shared between this function and the detached thread, which may go on after the test has
        // given up waiting.
        auto stopped = std::make_shared<std::promise<void>>();
        std::future<void> done = stopped->get_future();
        // release() leaves client_ null, so TearDown does not delete the client again. The future
        // comes from a promise, so unlike one from std::async its destructor does not block on a
        // hung thread.
        std::thread([client = client_.release(), stopped] {
            delete client;
            stopped->set_value();
        }).detach();
        return done;
    }

    std::shared_ptr<stats_test::RecordingStats> stats_;
    std::shared_ptr<FakeAltitudeService> service_;
    AnswerRecorder recorder_;
    std::unique_ptr<AltitudeServiceClient> client_;
};

TEST_F(AltitudeServiceClientTest, AnswersWithTheServiceHeightForThePlace) {
    RegisterService();
    service_->Script({Success(47.25, 2000.0)});
    StartClient();
    client_->RequestMslConversion(47.3769, 8.5417);

    ASSERT_TRUE(recorder_.WaitFor(1));
    EXPECT_THAT(recorder_.Answers(),
                testing::ElementsAre(Answer{true, 47.25, 47.3769, 8.5417, 2000.0f}));
    const auto requests = service_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].latitudeDegrees, 47.3769);
    EXPECT_EQ(requests[0].longitudeDegrees, 8.5417);
    EXPECT_TRUE(stats_->Atoms().empty());
}

TEST_F(AltitudeServiceClientTest, RetriesAFailedLookupOnce) {
    RegisterService();
    // The default response fails the first lookup and the retry gets the second answer: two
    // requests reach the service, but the caller sees one answer and no atom is reported.
    service_->Script({altitude::GetGeoidHeightResponse{}, Success(-12.5, 800.0)});
    StartClient();
    client_->RequestMslConversion(-33.9, 151.2);

    ASSERT_TRUE(recorder_.WaitFor(1));
    EXPECT_THAT(recorder_.Answers(),
                testing::ElementsAre(Answer{true, -12.5, -33.9, 151.2, 800.0f}));
    EXPECT_EQ(service_->Requests().size(), 2u);
    EXPECT_TRUE(stats_->Atoms().empty());
}

// Whether the service answers "failed" twice or is not there at all, the caller still gets one
// answer (0 m, valid for 10000 m) and the failure is reported as a failed MSL conversion.
TEST_F(AltitudeServiceClientTest, FinalFailureAnswersTheFallbackAndReportsIt) {
    for (const bool service_present : {true, false}) {
        SCOPED_TRACE(service_present ? "service fails" : "service not declared");
        binder_test::ResetServiceManager();
        stats_ = stats_test::RecordingStats::Register();
        // A recorder of its own for each pass, so the answer of the first pass is not counted in
        // the second.
        AnswerRecorder recorder;
        if (service_present) RegisterService();
        {
            // The inner scope destroys the client before the answers, requests and atoms are read.
            AltitudeServiceClient client(recorder.Callback());
            client.RequestMslConversion(10.0, 20.0);
            ASSERT_TRUE(recorder.WaitFor(1));
        }
        EXPECT_THAT(recorder.Answers(),
                    testing::ElementsAre(Answer{false, 0.0, 10.0, 20.0, 10000.0f}));
        // In the second pass service_ still points to the fake of the first, so its requests are
        // checked only when it was registered for this pass.
        if (service_present) {
            EXPECT_EQ(service_->Requests().size(), 2u);
        }

        const auto atoms = stats_->Atoms();
        ASSERT_EQ(atoms.size(), 1u);
        EXPECT_EQ(atoms[0].atomId, 100206);
        ASSERT_EQ(atoms[0].values.size(), 4u);
        EXPECT_EQ(atoms[0].values[1], VendorAtomValue::make<VendorAtomValue::Tag::intValue>(0));
        EXPECT_EQ(atoms[0].values[2], VendorAtomValue::make<VendorAtomValue::Tag::intValue>(17));
        EXPECT_EQ(atoms[0].values[3], VendorAtomValue::make<VendorAtomValue::Tag::intValue>(131));
    }
}

// While a lookup runs, new requests are taken at once (the caller may hold GlobalLock on the
// context hub's receive thread); of those, only the newest is served next.
TEST_F(AltitudeServiceClientTest, RequestsDuringALookupDoNotWaitAndTheNewestWins) {
    RegisterService();
    service_->Script({Success(1.0, 100.0)});
    service_->Hold();
    StartClient();
    client_->RequestMslConversion(1.0, 1.0);
    // Without this wait the later requests could replace the first before its lookup began, and
    // latitude 1.0 would not be served.
    ASSERT_TRUE(service_->WaitForCalls(1));

    // Made on another thread, so a request that blocks shows up as a timeout. The lookup is
    // released only after that check.
    auto requests_made = std::async(std::launch::async, [this] {
        client_->RequestMslConversion(2.0, 2.0);
        client_->RequestMslConversion(3.0, 3.0);
    });
    EXPECT_EQ(requests_made.wait_for(kTimeout), std::future_status::ready);
    service_->Release();
    requests_made.wait();

    ASSERT_TRUE(recorder_.WaitFor(2));
    // A request kept in a queue would show up here as an extra 2.0. Seeing 1.0, 3.0, 4.0 and three
    // lookups proves that the overtaken one was dropped.
    client_->RequestMslConversion(4.0, 4.0);
    ASSERT_TRUE(recorder_.WaitFor(3));
    std::vector<double> served;
    for (const Answer& answer : recorder_.Answers()) served.push_back(answer.latitude_deg);
    EXPECT_THAT(served, testing::ElementsAre(1.0, 3.0, 4.0));
    EXPECT_EQ(service_->Requests().size(), 3u);
}

TEST_F(AltitudeServiceClientTest, StopsPromptlyWithNoRequestPending) {
    StartClient();
    EXPECT_EQ(DestroyClient().wait_for(kTimeout), std::future_status::ready);
}

// The service is declared but never starts: the lookup waits for it, and destroying the client
// meanwhile still returns at once.
TEST_F(AltitudeServiceClientTest, StopsPromptlyWhileWaitingForAServiceThatNeverStarts) {
    binder_test::DeclareService(AltitudeServiceClient::kServiceInstance, true);
    StartClient();
    client_->RequestMslConversion(1.0, 2.0);
    // Well inside the time the lookup would wait for the service on its own.
    EXPECT_EQ(DestroyClient().wait_for(AltitudeServiceClient::kServiceWaitLimit / 2),
              std::future_status::ready);
    // A lookup cut short by the destructor gives no answer, not even the fallback.
    EXPECT_TRUE(recorder_.Answers().empty());
}

TEST(AltitudeServiceClientDistanceTest, GreatCircleDistance) {
    struct Case {
        int32_t lat1, lng1, lat2, lng2;
        double expected_m;
        double tolerance_m;
    };
    // Coordinates are degrees times 10^7, so 473769000 is 47.3769 and 1800000000, for 180 degrees,
    // still fits an int32_t.
    const std::vector<Case> cases = {
            {473769000, 85417000, 473769000, 85417000, 0.0, 0.0},
            // One degree along a meridian and along the equator: the mean radius times pi / 180.
            {0, 0, 10000000, 0, 111195.08, 0.05},
            {0, 0, 0, -10000000, 111195.08, 0.05},
            // Antipodes: half the circumference, with no NaN from rounding past 1.
            {0, 0, 0, 1800000000, 20015114.4, 2.0},
            {900000000, 0, -900000000, 0, 20015114.4, 2.0},
            // Zurich to Geneva.
            {473769000, 85417000, 462044000, 61432000, 224000.0, 1500.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.lat1 << "," << c.lng1 << " -> " << c.lat2 << "," << c.lng2);
        const float distance =
                AltitudeServiceClient::CalculateDistanceM(c.lat1, c.lng1, c.lat2, c.lng2);
        EXPECT_FALSE(std::isnan(distance));
        // The result is a float, whose steps near 20015114 m are 2 m wide, hence the tolerance of
        // 2.0 for antipodes. Near 111195 m they are under 0.01 m. Identical points must give
        // exactly 0.
        EXPECT_NEAR(distance, c.expected_m, c.tolerance_m);
        // Swapping the two points must give the very same float, not just a close one.
        EXPECT_EQ(distance,
                  AltitudeServiceClient::CalculateDistanceM(c.lat2, c.lng2, c.lat1, c.lng1));
    }
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
