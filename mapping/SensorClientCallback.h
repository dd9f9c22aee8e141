// How every client reports to the service. The service object implements it; clients call it
// from their own threads (the context hub receive thread, timer threads, binder threads) and the
// vectors are only borrowed for the duration of the call.
#pragma once

#include <vector>

#include "mapping/Availability.h"
#include "mapping/SensorDataType.h"
#include "mapping/SensorEvent.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class SensorClientCallback {
public:
    virtual ~SensorClientCallback() = default;
    virtual void OnSensorEvent(SensorEventType type, const std::vector<SensorEvent>& events) = 0;
    virtual void OnFlushCompleted(const std::vector<SensorDataType>& data_types) = 0;
    virtual void OnAvailabilityUpdate(const std::vector<Availability>& updates) = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
