// Version and hash of the frozen interface package vendor.tolvar_vesperine.healthservices; shared
// by its two interfaces.
#pragma once

#include <cstdint>

namespace aidl::vendor::tolvar_vesperine::healthservices::internal {

inline constexpr int32_t kPackageVersion = 3;
inline constexpr char kPackageHash[] = "9c1e4f2a7b3d5086e1f4a2c9b7d3e5f1a8c6b204";

}  // namespace aidl::vendor::tolvar_vesperine::healthservices::internal
