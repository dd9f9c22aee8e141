// Checked access to the alternatives of the interface's unions.
#pragma once

namespace aidl::vendor::tolvar_vesperine::healthservices::internal {

// Reading an alternative other than the one that is set is a programming error: log it at fatal
// severity ("bad access: a wrong tag") and end the process.
[[noreturn]] void AbortOnWrongTag();

}  // namespace aidl::vendor::tolvar_vesperine::healthservices::internal
