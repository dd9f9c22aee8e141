// The host binder stand-in: object lifetime through binder references, death links, the service
// manager and the thread-pool join.
#include <android/binder_interface_utils.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_test/BinderTestHooks.h>
#include <deviceinfo/DeviceInfo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

// Exercises the binder calls with a minimal interface and an object that counts its own
// destruction. A test makes a Thing, takes its binder with asBinder(), hands that to the
// death-link or service-manager functions, and then reads the counters. The service table and the
// death globals outlive a single test, so the fixture resets them before each one. The last test
// stands apart and checks how an environment variable is turned into a device type.
class IThing : public ndk::ICInterface {
public:
    static const char* descriptor;
    virtual int Value() = 0;
};
const char* IThing::descriptor = "test.IThing";

class Thing : public ndk::BnCInterface<IThing> {
public:
    explicit Thing(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    // Counting through a pointer lets a test see exactly when the last reference went. The counter
    // must outlive the object; it does, because it belongs to the fixture while the Things are
    // held by the test bodies and the service table.
    ~Thing() override { ++*destroyed_; }
    int Value() override { return 42; }

private:
    std::atomic<int>* destroyed_;
};

std::atomic<int> g_deaths{0};
// Kept so that a test linking one recipient twice can tell which of the links fired.
void* g_last_cookie = nullptr;
void OnDied(void* cookie) {
    ++g_deaths;
    g_last_cookie = cookie;
}

class BinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        binder_test::ResetServiceManager();
        g_deaths = 0;
        g_last_cookie = nullptr;
    }
    void TearDown() override { binder_test::ResetServiceManager(); }
    std::atomic<int> destroyed_{0};
};

TEST_F(BinderTest, BinderReferenceKeepsObjectAliveAndConvertsBack) {
    // Declared outside the inner block so that it is the only reference left once the block's
    // shared pointer has gone.
    ndk::SpAIBinder binder;
    {
        auto thing = ndk::SharedRefBase::make<Thing>(&destroyed_);
        binder = thing->asBinder();
        EXPECT_EQ(binder, thing->asBinder()) << "one binder per object";
        EXPECT_STREQ(AIBinder_getDescriptor(binder.get()), "test.IThing");
    }
    EXPECT_EQ(destroyed_, 0);
    auto back = std::dynamic_pointer_cast<IThing>(AIBinder_getLocalObject(binder.get()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Value(), 42);
    // Both the converted pointer and the binder keep the object alive, so both have to be dropped
    // before the destructor count can reach 1.
    back.reset();
    binder.set(nullptr);
    EXPECT_EQ(destroyed_, 1);
}

TEST_F(BinderTest, DeathNoticeReachesLinkedRecipientsOnce) {
    auto thing = ndk::SharedRefBase::make<Thing>(&destroyed_);
    ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(OnDied));
    int cookie_a = 0, cookie_b = 0;
    ASSERT_EQ(AIBinder_linkToDeath(thing->asBinder().get(), recipient.get(), &cookie_a), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(thing->asBinder().get(), recipient.get(), &cookie_b), STATUS_OK);
    // A link is identified by its recipient together with its cookie. Removing the cookie_a link
    // leaves the cookie_b one in place, and removing it again finds nothing.
    EXPECT_EQ(AIBinder_unlinkToDeath(thing->asBinder().get(), recipient.get(), &cookie_a),
              STATUS_OK);
    EXPECT_EQ(AIBinder_unlinkToDeath(thing->asBinder().get(), recipient.get(), &cookie_a),
              STATUS_NAME_NOT_FOUND);

    // The result is the number of notices delivered: two links were made and one removed, so 1,
    // and the cookie shows that the remaining link was the one called.
    EXPECT_EQ(binder_test::KillBinder(thing->asBinder().get()), 1);
    EXPECT_EQ(g_deaths, 1);
    EXPECT_EQ(g_last_cookie, &cookie_b);
    EXPECT_EQ(binder_test::KillBinder(thing->asBinder().get()), 0) << "a binder dies once";
    EXPECT_FALSE(AIBinder_isAlive(thing->asBinder().get()));
    EXPECT_EQ(AIBinder_linkToDeath(thing->asBinder().get(), recipient.get(), &cookie_a),
              STATUS_DEAD_OBJECT);
}

TEST_F(BinderTest, DeletedRecipientIsNeverCalled) {
    auto thing = ndk::SharedRefBase::make<Thing>(&destroyed_);
    {
        ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(OnDied));
        ASSERT_EQ(AIBinder_linkToDeath(thing->asBinder().get(), recipient.get(), nullptr),
                  STATUS_OK);
    }
    // The recipient was deleted at the end of the block above, which dropped its link, so there is
    // nobody to notify.
    EXPECT_EQ(binder_test::KillBinder(thing->asBinder().get()), 0);
    EXPECT_EQ(g_deaths, 0);
}

TEST_F(BinderTest, ServiceManagerDeclaresAddsAndWaits) {
    EXPECT_FALSE(AServiceManager_isDeclared("svc/default"));
    EXPECT_EQ(AServiceManager_waitForService("svc/default"), nullptr)
            << "an undeclared service is not waited for";

    binder_test::DeclareService("svc/default", true);
    EXPECT_TRUE(AServiceManager_isDeclared("svc/default"));
    EXPECT_EQ(AServiceManager_checkService("svc/default"), nullptr);

    // Waiting blocks until the service is added, so it needs a thread of its own. SpAIBinder takes
    // over the reference that the call returns and releases it later.
    auto waiter = std::async(std::launch::async, [] {
        return ndk::SpAIBinder(AServiceManager_waitForService("svc/default"));
    });
    auto thing = ndk::SharedRefBase::make<Thing>(&destroyed_);
    ASSERT_EQ(AServiceManager_addService(thing->asBinder().get(), "svc/default"), EX_NONE);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), thing->asBinder());

    // Withdrawing the declaration also makes the added service unreachable by name, although
    // nothing removed it explicitly.
    binder_test::DeclareService("svc/default", false);
    EXPECT_FALSE(AServiceManager_isDeclared("svc/default"));
    EXPECT_EQ(AServiceManager_checkService("svc/default"), nullptr);
}

TEST_F(BinderTest, ReplacingAServiceReleasesTheOldOne) {
    {
        auto first = ndk::SharedRefBase::make<Thing>(&destroyed_);
        ASSERT_EQ(AServiceManager_addService(first->asBinder().get(), "svc/default"), EX_NONE);
    }
    auto second = ndk::SharedRefBase::make<Thing>(&destroyed_);
    // The manager held the only reference to the first service.
    ASSERT_EQ(AServiceManager_addService(second->asBinder().get(), "svc/default"), EX_NONE);
    // Only the first object is gone; the local pointer still holds the second.
    EXPECT_EQ(destroyed_, 1);
}

TEST_F(BinderTest, JoinThreadPoolReturnsOnRequestAndOnSigterm) {
    EXPECT_TRUE(ABinderProcess_setThreadPoolMaxThreadCount(1));
    EXPECT_EQ(binder_test::ThreadPoolMaxThreadCount(), 1u);
    // The second round also shows that the pool can be joined again after an earlier join
    // returned.
    for (bool by_signal : {false, true}) {
        auto joined = std::async(std::launch::async, [] { ABinderProcess_joinThreadPool(); });
        // A timeout is the wanted result here: it shows that the join is really blocking before it
        // is asked to end.
        EXPECT_EQ(joined.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        if (by_signal) {
            // The handler is installed by the join; keep sending until it has been.
            while (joined.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
                kill(getpid(), SIGTERM);
            }
        } else {
            binder_test::RequestJoinThreadPoolExit();
        }
        EXPECT_EQ(joined.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
}

TEST(DeviceInfoTest, DeviceTypeFromEnvironment) {
    struct Case {
        // A null value stands for an unset variable, which is a different case from an empty one.
        const char* value;
        // The whole text must be a number: "17" and "-3" are taken as they are, while "4x" gives
        // the fallback 2 and not 4, as do an empty, non-numeric or unset value.
        int32_t expected;
    } cases[] = {{nullptr, 2}, {"", 2}, {"1", 1}, {"6", 6}, {"17", 17}, {"-3", -3}, {"x", 2},
                 {"4x", 2}};
    for (const Case& c : cases) {
        if (c.value) {
            setenv("HEALTHSERVICES_DEVICE_TYPE", c.value, 1);
        } else {
            unsetenv("HEALTHSERVICES_DEVICE_TYPE");
        }
        EXPECT_EQ(qel::deviceinfo::GetDeviceType(), c.expected) << (c.value ? c.value : "unset");
    }
    // The environment belongs to the process, so the last value must not leak into tests that run
    // later.
    unsetenv("HEALTHSERVICES_DEVICE_TYPE");
}

}  // namespace
