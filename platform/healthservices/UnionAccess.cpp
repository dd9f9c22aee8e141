#include <aidl/vendor/tolvar_vesperine/healthservices/UnionAccess.h>
#include <log/log.h>

#include <cstdlib>

namespace aidl::vendor::tolvar_vesperine::healthservices::internal {

void AbortOnWrongTag() {
    LOG_ALWAYS_FATAL("bad access: a wrong tag");
    // LOG_ALWAYS_FATAL already aborts; this keeps the [[noreturn]] promise visible to the compiler.
    std::abort();
}

}  // namespace aidl::vendor::tolvar_vesperine::healthservices::internal
