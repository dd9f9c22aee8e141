// Host stand-in for the platform statistics service interface: only reportVendorAtom.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>
#include <android/binder_interface_utils.h>

#include <memory>

namespace aidl::android::frameworks::stats {

class IStats : public ndk::ICInterface {
public:
    static const char* descriptor;

    static std::shared_ptr<IStats> fromBinder(const ndk::SpAIBinder& binder) {
        // The cast checks the type at run time: a local object that is no IStats, or an empty
        // pointer, comes back as null rather than as a wrongly typed interface.
        return std::dynamic_pointer_cast<IStats>(AIBinder_getLocalObject(binder.get()));
    }

    virtual ndk::ScopedAStatus reportVendorAtom(const VendorAtom& atom) = 0;
};

class BnStats : public ndk::BnCInterface<IStats> {};

}  // namespace aidl::android::frameworks::stats
