// The protocol layer of the UDPA client: the requests of the orx_hal.oem.udpa package (delivery
// requests and the host's boot time), as every OemAlwaysOnPbBuilder sends them. The package has
// no flush request: a flush of UDPA fails.
#pragma once

#include "clients/oem/OemAlwaysOnPbBuilder.h"
#include "orx_hal_oem_udpa.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

using UdpaPbBuilder =
        OemAlwaysOnPbBuilder<::orx_hal::oem::udpa::Request, ::orx_hal::oem::udpa::Response>;
extern template class OemAlwaysOnPbBuilder<::orx_hal::oem::udpa::Request,
                                           ::orx_hal::oem::udpa::Response>;

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
