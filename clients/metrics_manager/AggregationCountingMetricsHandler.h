// The per-segment running totals of the metrics manager nanoapp: effort band minutes, calories,
// cardio load, distance, elevation gain, floors, heart-rate zones and steps.
//
// Owns the last total received for the current segment, or the offset the platform gave for it,
// per total; the metrics manager client pushes the present ones back to the nanoapp as offsets
// and clears them at every new segment. Takes no lock and sends nothing: owned by the metrics
// manager client and called only under the GlobalLock it holds, which guards every member.
// Logs refused offsets at error priority.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mapping/SensorClientConfig.h"
#include "mapping/SensorEvent.h"
#include "orx_hal_metrics_manager.pb.h"
#include "orx_hal_oem.pb.h"
#include "orx_hal_oem_cardio_load.pb.h"
#include "orx_hal_oem_heart_rate_zones.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class AggregationCountingMetricsHandler {
  public:
    // The event for one total (at most one), remembered as the segment's total: nothing unless
    // `data` has a timestamp and a complete per-segment aggregation, the total's flag in
    // `providers` is true and the total is complete. Floors yield nothing.
    std::vector<SensorEvent> GetSensorEvent(
            const ::orx_hal::metrics_manager::Response::TimestampedAggregationCounterData& data,
            const ::orx_hal::metrics_manager::Request::TargetSegmentProviders& providers);

    // Stores a segment total offset; false for an absent value and for a data type or value
    // alternative that is not one of the totals (logged).
    [[nodiscard]] bool SetOffset(const SensorDataOffset& offset);
    // Message-valued offsets from their serialized form: empty bytes store a message without
    // fields; bytes that do not parse, or parse to an incomplete message, are refused (logged)
    // and leave the stored value as it was.
    [[nodiscard]] bool SetEbmOffset(const std::vector<uint8_t>& bytes);
    [[nodiscard]] bool SetCardioLoadOffset(const std::vector<uint8_t>& bytes);
    [[nodiscard]] bool SetHeartRateZonesOffset(const std::vector<uint8_t>& bytes);
    // Every total absent.
    void ClearOffsets();

    const std::optional<::orx_hal::oem::EffortBandMinutesData>& ebm_data() const {
        return ebm_data_;
    }
    const std::optional<float>& calories() const { return calories_; }
    const std::optional<::orx_hal::oem::cardio_load::CardioLoadData>& cardio_load_data() const {
        return cardio_load_data_;
    }
    const std::optional<float>& distance() const { return distance_; }
    const std::optional<float>& elevation_gain() const { return elevation_gain_; }
    const std::optional<uint32_t>& floors() const { return floors_; }
    const std::optional<::orx_hal::oem::heart_rate_zones::HeartRateZonesData>&
    heart_rate_zones_data() const {
        return heart_rate_zones_data_;
    }
    const std::optional<uint32_t>& steps() const { return steps_; }

  private:
    std::optional<::orx_hal::oem::EffortBandMinutesData> ebm_data_;
    std::optional<float> calories_;
    std::optional<::orx_hal::oem::cardio_load::CardioLoadData> cardio_load_data_;
    std::optional<float> distance_;
    std::optional<float> elevation_gain_;
    std::optional<uint32_t> floors_;
    std::optional<::orx_hal::oem::heart_rate_zones::HeartRateZonesData> heart_rate_zones_data_;
    std::optional<uint32_t> steps_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
