// Process entry of the health services daemon: a thin main. All logic lives in the library.
#include <android/binder_process.h>

#include "ServiceStartup.h"

int main() {
    auto service = ::vendor::tolvar_vesperine::healthservices::implementation::StartHealthServices();
    if (!service) return 1;
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    return 0;
}
