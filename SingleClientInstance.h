// The process-wide single instance of one client class: created on the first
// MakeInstance and kept until exit (destroyed only by tests). Every MakeInstance call sets the
// callback the client reports to; the lock and store are those of the first call.
//
// Threads: MakeInstance and ResetForTest may be called from any thread; the pointer is guarded by
// a mutex of its own (the client's state is guarded by GlobalLock as usual).
#pragma once

#include <mutex>

#include "mapping/SensorClientCallback.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

template <typename Client>
class SingleClientInstance {
  public:
    // `create` makes the client when there is none yet.
    template <typename Create>
    static Client* Get(SensorClientCallback* callback, Create&& create) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (instance_ == nullptr) instance_ = create();
        if (instance_ != nullptr) instance_->SetCallback(callback);
        return instance_;
    }

    // For tests only: the instance must no longer be registered with a live connection manager.
    static void ResetForTest() {
        std::lock_guard<std::mutex> lock(mutex_);
        delete instance_;
        instance_ = nullptr;
    }

  private:
    static inline std::mutex mutex_;
    static inline Client* instance_ = nullptr;  // guarded by mutex_
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
