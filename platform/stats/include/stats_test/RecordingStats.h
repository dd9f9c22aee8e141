// Test hook of the statistics stand-in: a statistics service that keeps every atom it receives.
// The daemon's code never includes this header.
#pragma once

#include <aidl/android/frameworks/stats/IStats.h>

#include <memory>
#include <mutex>
#include <vector>

namespace stats_test {

class RecordingStats : public aidl::android::frameworks::stats::BnStats {
public:
    // Creates one and registers it as "<IStats descriptor>/default" with the service manager.
    static std::shared_ptr<RecordingStats> Register();

    ndk::ScopedAStatus reportVendorAtom(
            const aidl::android::frameworks::stats::VendorAtom& atom) override;

    std::vector<aidl::android::frameworks::stats::VendorAtom> Atoms() const;

private:
    mutable std::mutex mutex_;
    std::vector<aidl::android::frameworks::stats::VendorAtom> atoms_;
};

}  // namespace stats_test
