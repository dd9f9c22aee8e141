/*
 * Instantiates the UDPA protocol template once, for all users of its header.
 */
#include "clients/oem/UdpaPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

template class OemAlwaysOnPbBuilder<::orx_hal::oem::udpa::Request, ::orx_hal::oem::udpa::Response>;

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
