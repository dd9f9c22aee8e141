// The service frame: the request lock and its refusal, the failure record and its atom, the
// listener with its death link, and the dump frame.
#include "HealthServices.h"

#include <binder_test/BinderTestHooks.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stats_test/RecordingStats.h>
#include <zarniatoms/ZarniAtoms.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "support/DumpText.h"
#include "support/RecordingListener.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
using ::aidl::android::frameworks::stats::VendorAtomValue;
using testing_support::DumpText;
using testing_support::RecordingListener;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The service runs over a manager without clients, so the results depend on the service frame
// itself: its lock, failure record, listener and dump. Tests that look at atoms register their own
// statistics recorder, because one test needs it to be absent at first.
class HealthServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        binder_test::ResetServiceManager();
        service_ = ndk::SharedRefBase::make<HealthServices>();
        ASSERT_TRUE(service_->InitializeWithClientsManager(SensorClientsManager::CreateForTest({})));
    }
    void TearDown() override { binder_test::ResetServiceManager(); }

    // Holds the service request lock on another thread until the returned promise is set.
    std::future<void> HoldRequestLockElsewhere(std::promise<void>* release) {
        std::promise<void> held;
        auto held_future = held.get_future();
        // The async policy is needed: a deferred task would run on the thread that waits for it,
        // and the request lock can be taken again by the thread that already holds it.
        auto holder = std::async(std::launch::async, [&held, release] {
            auto lock = AcquireServiceRequestLock();
            EXPECT_TRUE(lock.owns_lock());
            held.set_value();
            // The lock goes free when this lambda ends, so the caller must set the promise before
            // it waits for or drops the returned future; a future from std::async blocks in its
            // destructor.
            release->get_future().wait();
        });
        // Once this returns the other thread holds the lock, so a test can go on at once without
        // sleeping.
        held_future.wait();
        return holder;
    }

    testing_support::TempHostRoot root_;
    std::shared_ptr<HealthServices> service_;
};

TEST_F(HealthServicesTest, InitializeRefusesAnEmptyConnectionNotification) {
    auto other = ndk::SharedRefBase::make<HealthServices>();
    EXPECT_FALSE(other->Initialize(nullptr));
    EXPECT_FALSE(other->InitializeWithClientsManager(nullptr));
}

TEST_F(HealthServicesTest, FreshDumpHasOnlyTheFailedRequestsLine) {
    // Starts as an error, so that STATUS_OK below can only have been written by the dump.
    binder_status_t status = STATUS_UNKNOWN_ERROR;
    // Nothing but the failed-requests line comes before the clients manager's part.
    EXPECT_THAT(DumpText(*service_, &status), StartsWith("Failed requests: 0\nHost boot: "));
    EXPECT_EQ(status, STATUS_OK);
}

TEST_F(HealthServicesTest, LockedOperationTimesOutAndIsRecordedWhileOthersProceed) {
    auto stats = stats_test::RecordingStats::Register();
    std::promise<void> release;
    auto holder = HoldRequestLockElsewhere(&release);

    // An operation without the request lock is not held up.
    const auto unlocked_start = std::chrono::steady_clock::now();
    // Resume works without the request lock. The limit of two seconds is far below the 4.9 seconds
    // that the locked call has to wait at the least, so the two cases cannot be confused.
    EXPECT_TRUE(service_->resumeTracking({hal::DataType::HEART_RATE_BPM}).isOk());
    EXPECT_LT(std::chrono::steady_clock::now() - unlocked_start, std::chrono::seconds(2));

    const auto start = std::chrono::steady_clock::now();
    ndk::ScopedAStatus status = service_->pauseTracking({hal::DataType::HEART_RATE_BPM});
    const auto waited = std::chrono::steady_clock::now() - start;
    // Set before the checks that can end the test early. If one of them returned first, the
    // destructor of holder would wait for a release that no longer comes.
    release.set_value();
    holder.wait();

    EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(status.getServiceSpecificError(), 0);
    // The refusal must come from waiting in vain and not from a single attempt at the lock.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));

    const std::string dump = DumpText(*service_);
    std::smatch match;
    // The pattern captures the line number and the timestamp for comparison with the atom. It is
    // an ASSERT because both captures are converted to numbers next.
    ASSERT_TRUE(std::regex_search(
            dump, match,
            std::regex("^Failed requests: 1\nLast request failed in func pauseTracking "
                       "line#: ([0-9]+) ts: ([0-9]+)\n")))
            << dump;
    const uint32_t line = static_cast<uint32_t>(std::stoul(match[1]));
    const uint64_t ts = std::stoull(match[2]);
    EXPECT_GT(line, 0u);

    namespace atoms = ::android::hardware::tolvar::zarni::vendor;
    const auto recorded = stats->Atoms();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].atomId, 100206);
    EXPECT_EQ(recorded[0].reverseDomainName, HEALTHSERVICES_VENDOR_ATOM_NAMESPACE);
    ASSERT_EQ(recorded[0].values.size(), 4u);
    // The dump and the atom must describe the same failure, so the timestamp in slot 0 and the
    // line in slot 3 are compared with the numbers read from the dump text.
    EXPECT_EQ(recorded[0].values[0],
              VendorAtomValue::make<VendorAtomValue::Tag::longValue>(static_cast<int64_t>(ts)));
    EXPECT_EQ(recorded[0].values[1], VendorAtomValue::make<VendorAtomValue::Tag::intValue>(
                                             atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED));
    EXPECT_EQ(recorded[0].values[2], VendorAtomValue::make<VendorAtomValue::Tag::intValue>(
                                             atoms::OrxHalRequestFailed_RequestType_PAUSE_TRACKING));
    EXPECT_EQ(recorded[0].values[3],
              VendorAtomValue::make<VendorAtomValue::Tag::intValue>(static_cast<int32_t>(line)));
}

TEST_F(HealthServicesTest, SameThreadTakesTheRequestLockAgain) {
    auto lock = AcquireServiceRequestLock();
    ASSERT_TRUE(lock.owns_lock());
    const auto start = std::chrono::steady_clock::now();
    // The lock is held by this very thread, so the call gets through at once. With a lock that
    // could not be taken again, it would run into the timeout of the test above.
    ndk::ScopedAStatus status = service_->stopTracking({hal::DataType::HEART_RATE_BPM});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(status.isOk());
    EXPECT_THAT(DumpText(*service_), StartsWith("Failed requests: 0\nHost boot: "));
}

TEST_F(HealthServicesTest, FailureWithoutNameIsUnknownAndAtomIsDroppedWhileStatsUndeclared) {
    // A null function name is allowed and shows up as UNKNOWN. The failure is counted in the dump
    // even though no statistics service can take the atom.
    service_->LogFailedRequest(nullptr, 77, 2, 13);
    EXPECT_THAT(DumpText(*service_),
                StartsWith("Failed requests: 1\nLast request failed in func UNKNOWN line#: 77 ts: "));

    // Once the statistics service is there, the next failure reaches it.
    auto stats = stats_test::RecordingStats::Register();
    service_->LogFailedRequest("setProfile", 78, 2, 13);
    EXPECT_THAT(DumpText(*service_), HasSubstr("Failed requests: 2\nLast request failed in func "
                                               "setProfile line#: 78 ts: "));
    // Two failures but one atom: the first was dropped and not queued for later, while the counter
    // in the dump went on to 2.
    ASSERT_EQ(stats->Atoms().size(), 1u);
    EXPECT_EQ(stats->Atoms()[0].values[3], VendorAtomValue::make<VendorAtomValue::Tag::intValue>(78));
}

TEST_F(HealthServicesTest, ListenerReplacementMovesTheDeathLink) {
    auto first = ndk::SharedRefBase::make<RecordingListener>();
    auto second = ndk::SharedRefBase::make<RecordingListener>();
    ASSERT_TRUE(service_->setDataListener(first).isOk());
    EXPECT_EQ(service_->GetListener(), first);
    ASSERT_TRUE(service_->setDataListener(second).isOk());
    EXPECT_EQ(service_->GetListener(), second);

    // The result is used as the number of death notices delivered: 0 for a listener that has been
    // replaced, 1 for the current one in the next test.
    EXPECT_EQ(binder_test::KillBinder(first->asBinder().get()), 0) << "first was unlinked";
    EXPECT_EQ(service_->GetListener(), second);

    // A null listener is a valid argument that clears the current one and must also remove its
    // death link.
    ASSERT_TRUE(service_->setDataListener(nullptr).isOk());
    EXPECT_EQ(service_->GetListener(), nullptr);
    EXPECT_EQ(binder_test::KillBinder(second->asBinder().get()), 0) << "second was unlinked";
}

TEST_F(HealthServicesTest, ListenerDeathClearsTheListener) {
    auto listener = ndk::SharedRefBase::make<RecordingListener>();
    ASSERT_TRUE(service_->setDataListener(listener).isOk());
    EXPECT_EQ(binder_test::KillBinder(listener->asBinder().get()), 1);
    EXPECT_EQ(service_->GetListener(), nullptr);
}

TEST_F(HealthServicesTest, DeadListenerIsKeptButReportedAsTransactionFailure) {
    auto listener = ndk::SharedRefBase::make<RecordingListener>();
    // Killed before it is set, so linking to its death fails. The caller learns of this through
    // EX_TRANSACTION_FAILED, but the listener has been stored by then.
    binder_test::KillBinder(listener->asBinder().get());
    ndk::ScopedAStatus status = service_->setDataListener(listener);
    EXPECT_EQ(status.getExceptionCode(), EX_TRANSACTION_FAILED);
    EXPECT_EQ(service_->GetListener(), listener);
}

TEST_F(HealthServicesTest, ListenerReadsAreSafeWhileItIsReplaced) {
    auto listener = ndk::SharedRefBase::make<RecordingListener>();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            // The reader takes its own shared pointer, which keeps the listener alive through the
            // callback even if the other thread replaces it meanwhile. The null check belongs to
            // the copy, since a second read could give another answer.
            auto copy = service_->GetListener();
            if (copy) (void)copy->onFlushCompleted(1);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Odd rounds set the listener and even rounds clear it, so the reader meets both states
        // and each change also links or unlinks the death notice.
        ASSERT_TRUE(service_->setDataListener(i % 2 ? listener : nullptr).isOk());
    }
    stop = true;
    // Joined before the test returns, because the thread uses stop and the fixture by reference.
    // What the reader sees is not checked; the test is about running through without a crash.
    reader.join();
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
