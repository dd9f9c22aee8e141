/*
 * Defines the interface's descriptor string and a service that records atoms: registration
 * publishes a new instance with the service manager, reported atoms are appended to a list, and
 * readers take copies of it under the same mutex.
 */
#include <aidl/android/frameworks/stats/IStats.h>
#include <android/binder_manager.h>
#include <stats_test/RecordingStats.h>

#include <string>

namespace aidl::android::frameworks::stats {
const char* IStats::descriptor = "android.frameworks.stats.IStats";
}  // namespace aidl::android::frameworks::stats

namespace stats_test {

std::shared_ptr<RecordingStats> RecordingStats::Register() {
    auto stats = ndk::SharedRefBase::make<RecordingStats>();
    const std::string instance =
            std::string(aidl::android::frameworks::stats::IStats::descriptor) + "/default";
    // The strong reference asBinder() returns lives until this statement ends, which keeps the raw
    // pointer valid during the call.
    AServiceManager_addService(stats->asBinder().get(), instance.c_str());
    return stats;
}

ndk::ScopedAStatus RecordingStats::reportVendorAtom(
        const aidl::android::frameworks::stats::VendorAtom& atom) {
    std::lock_guard<std::mutex> lock(mutex_);
    atoms_.push_back(atom);
    return ndk::ScopedAStatus::ok();
}

std::vector<aidl::android::frameworks::stats::VendorAtom> RecordingStats::Atoms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made before the lock is released, so a caller can walk it while further atoms
    // arrive.
    return atoms_;
}

}  // namespace stats_test
