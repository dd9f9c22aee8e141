// Host stand-in for the binder NDK's owning wrappers: statuses, binder references and death
// recipients.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#include <cstdint>
#include <string>
#include <utility>

namespace ndk {

// Result of a binder call: either OK, an exception code (with a service-specific error code for
// EX_SERVICE_SPECIFIC), or a transport status.
class ScopedAStatus {
public:
    ScopedAStatus() = default;

    static ScopedAStatus ok() { return ScopedAStatus(); }
    static ScopedAStatus fromExceptionCode(binder_exception_t exception) {
        ScopedAStatus s;
        s.exception_ = exception;
        // A failed transaction must also carry a transport status other than STATUS_OK; the exact
        // cause is not known here.
        if (exception == EX_TRANSACTION_FAILED) s.status_ = STATUS_UNKNOWN_ERROR;
        return s;
    }
    static ScopedAStatus fromExceptionCodeWithMessage(binder_exception_t exception,
                                                      const char* message) {
        ScopedAStatus s = fromExceptionCode(exception);
        s.message_ = message ? message : "";
        return s;
    }
    // The code travels beside the exception, so even code 0 makes a status that is not OK.
    static ScopedAStatus fromServiceSpecificError(int32_t code) {
        ScopedAStatus s;
        s.exception_ = EX_SERVICE_SPECIFIC;
        s.service_specific_ = code;
        return s;
    }
    static ScopedAStatus fromServiceSpecificErrorWithMessage(int32_t code, const char* message) {
        ScopedAStatus s = fromServiceSpecificError(code);
        s.message_ = message ? message : "";
        return s;
    }
    // STATUS_OK gives an OK result; any other status is reported as EX_TRANSACTION_FAILED with the
    // status kept.
    static ScopedAStatus fromStatus(binder_status_t status) {
        ScopedAStatus s;
        if (status != STATUS_OK) {
            s.exception_ = EX_TRANSACTION_FAILED;
            s.status_ = status;
        }
        return s;
    }

    bool isOk() const { return exception_ == EX_NONE && status_ == STATUS_OK; }
    binder_exception_t getExceptionCode() const { return exception_; }
    int32_t getServiceSpecificError() const { return service_specific_; }
    binder_status_t getStatus() const { return status_; }
    // The pointer belongs to this status and must not be used after the status is changed or
    // destroyed.
    const char* getMessage() const { return message_.c_str(); }
    std::string getDescription() const {
        if (isOk()) return "Status(0, EX_NONE): ''";
        // The numbers are exception, service-specific code and transport status, in that order:
        // service error 3 with message "busy" shows 3 in the middle and 'busy' at the end.
        return "Status(" + std::to_string(exception_) + ", " + std::to_string(service_specific_) +
               ", " + std::to_string(status_) + "): '" + message_ + "'";
    }

private:
    binder_exception_t exception_ = EX_NONE;
    int32_t service_specific_ = 0;
    binder_status_t status_ = STATUS_OK;
    std::string message_;
};

// Owning reference to an AIBinder: holds one strong reference while it points at a binder.
class SpAIBinder {
public:
    SpAIBinder() = default;
    // Adopts one strong reference that the caller already holds.
    explicit SpAIBinder(AIBinder* binder) : binder_(binder) {}
    // Each copy takes a strong reference of its own, which its destructor gives back.
    SpAIBinder(const SpAIBinder& other) : binder_(other.binder_) {
        if (binder_) AIBinder_incStrong(binder_);
    }
    // Moves the reference without touching the count and leaves `other` empty.
    SpAIBinder(SpAIBinder&& other) noexcept : binder_(std::exchange(other.binder_, nullptr)) {}
    // `other` is taken by value, so it already holds its own reference; after the swap its
    // destructor releases the old one. This also makes self-assignment work.
    SpAIBinder& operator=(SpAIBinder other) {
        std::swap(binder_, other.binder_);
        return *this;
    }
    ~SpAIBinder() { set(nullptr); }

    AIBinder* get() const { return binder_; }
    // Adopts the caller's reference to `binder` without adding one. The member is replaced before
    // the old reference is dropped, because dropping it may run the object's destructor.
    void set(AIBinder* binder) {
        AIBinder* old = std::exchange(binder_, binder);
        if (old) AIBinder_decStrong(old);
    }
    // Gives the reference to the caller, who must pass it to AIBinder_decStrong or to another
    // SpAIBinder.
    AIBinder* release() { return std::exchange(binder_, nullptr); }

    // Compares handles; an object has one handle for life, so equal non-null wrappers refer to the
    // same object.
    bool operator==(const SpAIBinder& other) const { return binder_ == other.binder_; }
    explicit operator bool() const { return binder_ != nullptr; }

private:
    AIBinder* binder_ = nullptr;
};

// Owning handle of a death recipient.
class ScopedAIBinder_DeathRecipient {
public:
    ScopedAIBinder_DeathRecipient() = default;
    // Takes ownership of `recipient`, which must not be deleted elsewhere.
    explicit ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient* recipient)
        : recipient_(recipient) {}
    ScopedAIBinder_DeathRecipient(ScopedAIBinder_DeathRecipient&& other) noexcept
        : recipient_(std::exchange(other.recipient_, nullptr)) {}
    ScopedAIBinder_DeathRecipient& operator=(ScopedAIBinder_DeathRecipient&& other) noexcept {
        if (this != &other) set(std::exchange(other.recipient_, nullptr));
        return *this;
    }
    // Not copyable, since two owners would delete the same recipient twice.
    ScopedAIBinder_DeathRecipient(const ScopedAIBinder_DeathRecipient&) = delete;
    ScopedAIBinder_DeathRecipient& operator=(const ScopedAIBinder_DeathRecipient&) = delete;
    ~ScopedAIBinder_DeathRecipient() { set(nullptr); }

    AIBinder_DeathRecipient* get() const { return recipient_; }
    void set(AIBinder_DeathRecipient* recipient) {
        AIBinder_DeathRecipient* old = std::exchange(recipient_, recipient);
        // Deleting the recipient also removes its links, so this wrapper must stay alive for as
        // long as death notices are wanted.
        if (old) AIBinder_DeathRecipient_delete(old);
    }

private:
    AIBinder_DeathRecipient* recipient_ = nullptr;
};

}  // namespace ndk
