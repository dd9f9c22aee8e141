// One-line text forms of the configuration messages that the calibration store keeps and dumps
// and that the distance client logs. Absent fields print as "N/A" (or "NA" inside a list entry);
// no text ends in a line end. Pure functions without locks, callable from any thread.
#pragma once

#include <string>

#include "distance_elevation.pb.h"
#include "orx_hal_oem_heart_rate_zones.pb.h"
#include "orx_hal_oem_move_score.pb.h"
#include "orx_hal_oem_msa.pb.h"
#include "orx_hal_oem_threshold.pb.h"
#include "orx_hal_trovik.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

// "#buckets=.., minFreqHz=.., bucketSizeHz=.., #entriesPerBucket=.." then " Entry: <f>Hz: <m>m
// [<tag>]" for every entry, f being the frequency of the entry's bucket. Floats with 4 decimals.
std::string ProtoDebugString(const ::distance_elevation::CalibrationModel& model);

// Pressure bias and the geoid height record. Floats with 4 decimals.
std::string ProtoDebugString(const ::distance_elevation::ElevationConfiguration& config);

std::string ProtoDebugString(
        const ::orx_hal::trovik::Request::HeartRateNotificationParameters& params);

// Floats with 4 decimals.
std::string ProtoDebugString(const ::orx_hal::oem::move_score::MoveScoreUiTunableParams& params);

std::string ProtoDebugString(
        const ::orx_hal::oem::heart_rate_zones::CustomHeartRateZoneConfig& config);

// One group per debounce entry, each followed by a blank; "N/A" for an empty list.
std::string ProtoDebugString(const ::orx_hal::oem::threshold::ThresholdConfig& config);

// One group per normalization item, each followed by a blank; "N/A" for an empty list. Floats
// in the stream's default notation.
std::string ProtoDebugString(const ::orx_hal::oem::msa::MsaConfiguration& config);

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
