/*
 * Feeds the raw input to the scenario parser, copied by length so that zero bytes stay in; a
 * rejected document is an ordinary outcome.
 */
#include <string>

#include "fuzz/FuzzTargets.h"
#include "sim/Scenario.h"

namespace vendor::tolvar_vesperine::healthservices::fuzz {

int FuzzScenario(const uint8_t* data, size_t size) {
    sim::Scenario scenario;
    std::string error;
    (void)sim::Scenario::Parse(std::string(reinterpret_cast<const char*>(data), size), &scenario,
                               &error);
    return 0;
}

}  // namespace vendor::tolvar_vesperine::healthservices::fuzz
