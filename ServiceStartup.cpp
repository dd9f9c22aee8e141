#include "ServiceStartup.h"

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <log/log.h>

namespace vendor::tolvar_vesperine::healthservices::implementation {

std::shared_ptr<HealthServices> StartHealthServices() {
    ABinderProcess_setThreadPoolMaxThreadCount(1);

    std::shared_ptr<HealthServices> service = ndk::SharedRefBase::make<HealthServices>();
    if (!service) return nullptr;

    bool registered = false;
    auto register_service = [&] {
        if (registered) return;
        const binder_exception_t status =
                AServiceManager_addService(service->asBinder().get(), kHealthServicesInstance);
        registered = true;
        LOG_ALWAYS_FATAL_IF(status != STATUS_OK, "Check failed: status == STATUS_OK %d", status);
    };

    // The connection layer refuses an empty notification, so hand it one that does nothing.
    if (!service->Initialize([] {})) return nullptr;

    // Registered only now: the platform never sees a service that cannot reach its sensors.
    register_service();
    ALOGI("Serving %s", kHealthServicesInstance);
    return service;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
