// Server side of IHealthServicesCallback: the platform's listener (and test listeners) derive
// from this.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServicesCallback.h>
#include <android/binder_interface_utils.h>

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// Stub of IHealthServicesCallback: answers the version and hash operations and gives the object
// its binder (tagged with IHealthServicesCallback::descriptor). Holds no state of its own.
class BnHealthServicesCallback : public ndk::BnCInterface<IHealthServicesCallback> {
  public:
    BnHealthServicesCallback() = default;
    ~BnHealthServicesCallback() override = default;

    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) final;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) final;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
