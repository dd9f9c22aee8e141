// Host stand-in for the binder NDK's shared objects and local interfaces.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

#include <memory>
#include <mutex>
#include <utility>

namespace ndk {

// Base of every binder object: always owned by std::shared_ptr, created through make().
class SharedRefBase : public std::enable_shared_from_this<SharedRefBase> {
public:
    virtual ~SharedRefBase() = default;

    template <class T, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        return std::shared_ptr<T>(new T(std::forward<Args>(args)...));
    }

    template <class T>
    std::shared_ptr<T> ref() {
        return std::static_pointer_cast<T>(shared_from_this());
    }
};

// An interface instance. On a host every instance is local; its binder handle is created on the
// first asBinder() and lives as long as the object.
class ICInterface : public SharedRefBase {
public:
    ICInterface();
    ~ICInterface() override;

    virtual SpAIBinder asBinder() = 0;
    virtual bool isRemote() = 0;
    virtual binder_status_t dump(int /*fd*/, const char** /*args*/, uint32_t /*num_args*/) {
        return STATUS_OK;
    }
    virtual binder_status_t handleShellCommand(int /*in*/, int /*out*/, int /*err*/,
                                               const char** /*argv*/, uint32_t /*argc*/) {
        return STATUS_OK;
    }

protected:
    // Returns (creating it once) this object's binder handle, tagged with `descriptor`.
    SpAIBinder LocalBinder(const char* descriptor);

private:
    std::once_flag binder_once_;
    AIBinder* binder_ = nullptr;  // owned; destroyed with the object
};

// Server side of INTERFACE: the generated stub derives from this.
template <typename INTERFACE>
class BnCInterface : public INTERFACE {
public:
    SpAIBinder asBinder() override { return createBinder(); }
    bool isRemote() override { return false; }

protected:
    virtual SpAIBinder createBinder() { return this->LocalBinder(INTERFACE::descriptor); }
};

}  // namespace ndk
