// The protocol layer of the skin temperature client: the requests of the orx_hal.oem.skin_temp
// package (delivery requests and the host's boot time), as every OemAlwaysOnPbBuilder sends them.
// The package has no flush request: a flush of skin temperature fails.
#pragma once

#include "clients/oem/OemAlwaysOnPbBuilder.h"
#include "orx_hal_oem_skin_temp.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

using SkinTempPbBuilder = OemAlwaysOnPbBuilder<::orx_hal::oem::skin_temp::Request,
                                               ::orx_hal::oem::skin_temp::Response>;
extern template class OemAlwaysOnPbBuilder<::orx_hal::oem::skin_temp::Request,
                                           ::orx_hal::oem::skin_temp::Response>;

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
