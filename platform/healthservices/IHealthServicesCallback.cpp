/*
 * Does for the callback interface what is needed to identify it: holds its descriptor, hash and
 * version, turns a matching binder into an IHealthServicesCallback, and answers version and hash
 * queries.
 */
#include <aidl/vendor/tolvar_vesperine/healthservices/BnHealthServicesCallback.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServicesCallback.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/PackageVersion.h>
#include <android/binder_ibinder.h>

#include <cstring>
#include <memory>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// fromBinder compares against this text exactly, so both ends must use the same spelling.
const char* IHealthServicesCallback::descriptor =
        "vendor.tolvar_vesperine.healthservices.IHealthServicesCallback";
const std::string IHealthServicesCallback::hash = internal::kPackageHash;

static_assert(IHealthServicesCallback::version == internal::kPackageVersion);

std::shared_ptr<IHealthServicesCallback> IHealthServicesCallback::fromBinder(
        const ndk::SpAIBinder& binder) {
    if (!binder) return nullptr;
    // A binder of another interface is refused rather than cast, as a remote proxy would be.
    const char* binder_descriptor = AIBinder_getDescriptor(binder.get());
    // Compares the characters, not the pointers, so an equal descriptor stored elsewhere also
    // matches.
    if (binder_descriptor == nullptr || std::strcmp(binder_descriptor, descriptor) != 0) {
        return nullptr;
    }
    // A matching name is not enough: the cast also checks the object's real type and yields
    // nullptr when it differs.
    return std::dynamic_pointer_cast<IHealthServicesCallback>(
            AIBinder_getLocalObject(binder.get()));
}

ndk::ScopedAStatus BnHealthServicesCallback::getInterfaceVersion(int32_t* _aidl_return) {
    *_aidl_return = IHealthServicesCallback::version;
    return ndk::ScopedAStatus::ok();
}

// Assigns a copy, so the caller's string is independent of the static hash.
ndk::ScopedAStatus BnHealthServicesCallback::getInterfaceHash(std::string* _aidl_return) {
    *_aidl_return = IHealthServicesCallback::hash;
    return ndk::ScopedAStatus::ok();
}

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
