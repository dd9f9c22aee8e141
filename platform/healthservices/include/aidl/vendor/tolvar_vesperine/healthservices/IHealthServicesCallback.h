// The listener interface of vendor.tolvar_vesperine.healthservices, version 3: the platform hands
// one to IHealthServices::setDataListener.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/AchievedGoal.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationConfigWithStartInfo.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AvailabilityUpdate.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataUpdate.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// The platform's listener for everything the service reports. Operations are declared in the
// interface's order. The service calls them from its own threads (delivery, timers, binder);
// implementations guard their own state.
class IHealthServicesCallback : public ndk::ICInterface {
  public:
    static const char* descriptor;
    static inline const int32_t version = 3;
    static const std::string hash;

    // Transaction codes, in declaration order.
    static constexpr transaction_code_t TRANSACTION_onAvailabilityUpdate =
            FIRST_CALL_TRANSACTION + 0;
    static constexpr transaction_code_t TRANSACTION_onDataUpdate = FIRST_CALL_TRANSACTION + 1;
    static constexpr transaction_code_t TRANSACTION_onFlushCompleted = FIRST_CALL_TRANSACTION + 2;
    static constexpr transaction_code_t TRANSACTION_onGoalsAchieved = FIRST_CALL_TRANSACTION + 3;
    static constexpr transaction_code_t TRANSACTION_onAggregationsStarted =
            FIRST_CALL_TRANSACTION + 4;

    IHealthServicesCallback() = default;
    ~IHealthServicesCallback() override = default;

    // The interface behind `binder`, or null when the binder is null, gone, or of another
    // interface.
    static std::shared_ptr<IHealthServicesCallback> fromBinder(const ndk::SpAIBinder& binder);

    virtual ndk::ScopedAStatus onAvailabilityUpdate(
            const std::vector<AvailabilityUpdate>& in_updates) = 0;
    virtual ndk::ScopedAStatus onDataUpdate(const std::vector<DataUpdate>& in_updates) = 0;
    // Carries back the id that the platform gave to IHealthServices::flush.
    virtual ndk::ScopedAStatus onFlushCompleted(int32_t in_id) = 0;
    virtual ndk::ScopedAStatus onGoalsAchieved(const std::vector<AchievedGoal>& in_goals) = 0;
    virtual ndk::ScopedAStatus onAggregationsStarted(
            const std::vector<AggregationConfigWithStartInfo>& in_aggregations) = 0;

    virtual ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
    virtual ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
