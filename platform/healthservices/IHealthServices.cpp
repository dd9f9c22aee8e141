/*
 * Defines the identity of the service interface and uses it on both sides: fromBinder accepts a
 * binder only if its descriptor matches, and the Bn methods report the version and hash to
 * callers.
 */
#include <aidl/vendor/tolvar_vesperine/healthservices/BnHealthServices.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/PackageVersion.h>
#include <android/binder_ibinder.h>

#include <cstring>
#include <memory>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

const char* IHealthServices::descriptor = "vendor.tolvar_vesperine.healthservices.IHealthServices";
const std::string IHealthServices::hash = internal::kPackageHash;

// Stops the build if the interface version is changed without the package version, or the reverse.
static_assert(IHealthServices::version == internal::kPackageVersion);

std::shared_ptr<IHealthServices> IHealthServices::fromBinder(const ndk::SpAIBinder& binder) {
    if (!binder) return nullptr;
    // A binder of another interface is refused rather than cast, as a remote proxy would be.
    const char* binder_descriptor = AIBinder_getDescriptor(binder.get());
    // The null test must come first, since strcmp needs two valid strings.
    if (binder_descriptor == nullptr || std::strcmp(binder_descriptor, descriptor) != 0) {
        return nullptr;
    }
    // Shares ownership with the local object, and gives nullptr if that object does not implement
    // IHealthServices.
    return std::dynamic_pointer_cast<IHealthServices>(AIBinder_getLocalObject(binder.get()));
}

ndk::ScopedAStatus BnHealthServices::getInterfaceVersion(int32_t* _aidl_return) {
    *_aidl_return = IHealthServices::version;
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus BnHealthServices::getInterfaceHash(std::string* _aidl_return) {
    *_aidl_return = IHealthServices::hash;
    return ndk::ScopedAStatus::ok();
}

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
