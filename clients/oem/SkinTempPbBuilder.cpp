/*
 * Holds the single explicit instantiation that the header's extern template declaration refers to.
 */
#include "clients/oem/SkinTempPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

template class OemAlwaysOnPbBuilder<::orx_hal::oem::skin_temp::Request,
                                    ::orx_hal::oem::skin_temp::Response>;

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
