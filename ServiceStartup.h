// The daemon's start-up path, shared by healthservicesd and the simulator's scenario runner so
// that both bring the service up exactly the same way.
#pragma once

#include <memory>

#include "HealthServices.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

// Limits the binder thread pool to one thread, creates the service, initialises it (clients,
// background connection to the context hub) and only then registers it with the service
// manager. Null when the service cannot be created or initialised; it is then not registered.
// A registration the service manager refuses ends the process (fatal log).
std::shared_ptr<HealthServices> StartHealthServices();

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
