// Server side of IHealthServices: the service implementation derives from this.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <android/binder_interface_utils.h>

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// Stub of IHealthServices: answers the version and hash operations and gives the object its binder
// (tagged with IHealthServices::descriptor). Holds no state of its own.
class BnHealthServices : public ndk::BnCInterface<IHealthServices> {
  public:
    BnHealthServices() = default;
    ~BnHealthServices() override = default;

    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) final;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) final;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
