/*
 * Builds short texts from configuration messages, one overload per message type, each with a
 * stream of its own. Single messages print fixed labels in a fixed order, with a placeholder where
 * a value is missing, so the shape of the text stays the same. The two list messages print one
 * group per entry and return early when the list is empty. Overloads that promise four decimals
 * start from MakeFixed4Stream; the others use a plain stream.
 */
#include "mapping/ProtoDebugString.h"

#include <iomanip>
#include <sstream>

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

// The forms marked "4 decimals" write every float in fixed-point notation; integers are not
// affected by the precision.
std::ostringstream MakeFixed4Stream() {
    std::ostringstream out;
    // Both settings stay in force for every later insertion and travel with the stream when it is
    // returned, so callers set nothing themselves.
    out << std::fixed << std::setprecision(4);
    return out;
}

}  // namespace

std::string ProtoDebugString(const ::distance_elevation::CalibrationModel& model) {
    std::ostringstream out = MakeFixed4Stream();
    // The bucket and entry counts are the message's own fields, not the sizes of its lists, so
    // they can differ from the number of entries printed after them.
    out << "#buckets=" << model.num_buckets() << ", minFreqHz=" << model.min_freq_hz()
        << ", bucketSizeHz=" << model.bucket_size_hz()
        << ", #entriesPerBucket=" << model.entries_per_bucket();
    // The bucket frequency is accumulated in single precision, bucket by bucket (not computed
    // as min + i * size), so long models show the float rounding of the sum. A bucket without
    // entries prints nothing but still advances the frequency.
    float frequency_hz = model.min_freq_hz() - model.bucket_size_hz();
    for (const auto& bucket : model.buckets()) {
        // Added before the entries are printed, which is why the sum starts one bucket size below
        // the minimum. With a minimum of 1.0 and a size of 0.5 it starts at 0.5, the first bucket
        // prints 1.0000Hz and the second 1.5000Hz.
        frequency_hz += model.bucket_size_hz();
        for (const auto& entry : bucket.entries()) {
            out << " Entry: " << frequency_hz << "Hz: " << entry.step_length_m() << "m ["
                << entry.entry_tag() << "]";
        }
    }
    return out.str();
}

std::string ProtoDebugString(const ::distance_elevation::ElevationConfiguration& config) {
    std::ostringstream out = MakeFixed4Stream();
    out << "Pressure Bias: ";
    if (config.has_pressure_bias_hpa()) {
        out << config.pressure_bias_hpa() << " hPa";
    } else {
        out << "N/A";
    }
    // geoid_height() yields the default instance when the record is absent.
    const auto& geoid = config.geoid_height();
    // Without a geoid record the default instance makes all four parts from here on read N/A,
    // while their labels are still printed.
    out << ", Geoid Height: ";
    if (geoid.has_geoid_height_m()) {
        out << geoid.geoid_height_m() << " m";
    } else {
        out << "N/A";
    }
    out << ", Expiration Distance: ";
    if (geoid.has_expiration_distance_m()) {
        out << geoid.expiration_distance_m() << " m";
    } else {
        out << "N/A";
    }
    out << ", Lat Deg E7: ";
    if (geoid.has_lat_deg_e7()) {
        out << geoid.lat_deg_e7();
    } else {
        out << "N/A";
    }
    out << ", Lng Deg E7: ";
    if (geoid.lng_deg_e7() != 0) {
        out << geoid.lng_deg_e7();
    } else {
        out << "N/A";
    }
    return out.str();
}

std::string ProtoDebugString(
        const ::orx_hal::trovik::Request::HeartRateNotificationParameters& params) {
    std::ostringstream out;
    out << "Duration: ";
    // Tests presence and not the value, so a duration explicitly set to 0 prints as "0 seconds"
    // and not as N/A.
    if (params.has_duration_s()) {
        out << params.duration_s() << " seconds";
    } else {
        out << "N/A";
    }
    out << ", Threshold: ";
    if (params.has_threshold_bpm()) {
        out << params.threshold_bpm() << " bpm";
    } else {
        out << "N/A";
    }
    return out.str();
}

std::string ProtoDebugString(const ::orx_hal::oem::move_score::MoveScoreUiTunableParams& params) {
    std::ostringstream out = MakeFixed4Stream();
    out << "MVPA Points Per Second: ";
    // Four decimals also limit what can be seen: a rate of 0.00004 prints as 0.0000, which looks
    // the same as a rate set to zero.
    if (params.has_mvpa_points_per_second()) {
        out << params.mvpa_points_per_second();
    } else {
        out << "N/A";
    }
    out << ", Light Points Per Second: ";
    if (params.has_light_points_per_second()) {
        out << params.light_points_per_second();
    } else {
        out << "N/A";
    }
    return out.str();
}

std::string ProtoDebugString(
        const ::orx_hal::oem::heart_rate_zones::CustomHeartRateZoneConfig& config) {
    std::ostringstream out;
    out << "Lower: ";
    // The two bounds are independent. With only a lower bound of 120 the text is "Lower: 120 bpm,
    // Upper: N/A".
    if (config.has_lower_bpm()) {
        out << config.lower_bpm() << " bpm";
    } else {
        out << "N/A";
    }
    out << ", Upper: ";
    if (config.has_upper_bpm()) {
        out << config.upper_bpm() << " bpm ";
    } else {
        out << "N/A";
    }
    return out.str();
}

std::string ProtoDebugString(const ::orx_hal::oem::threshold::ThresholdConfig& config) {
    // Without this return an empty list would give an empty string, which a reader of a dump could
    // not tell from a missing line.
    if (config.debounce_params().empty()) {
        return "N/A";
    }
    std::ostringstream out;
    for (const auto& params : config.debounce_params()) {
        // An entry without a sensor type adds only the blank below, even if it carries debounce
        // times. With an LTE time of 250 and no GTE time, an entry reads "LTE Debounce: 250millis,
        // GTE Debounce: NA" after its type name.
        if (params.has_sensor_type()) {
            out << "Type: " << ::orx_hal::threshold::ThresholdSensorType_Name(params.sensor_type())
                << ", LTE Debounce: ";
            if (params.has_lte_debounce_ms()) {
                out << params.lte_debounce_ms() << "millis";
            } else {
                out << "NA";
            }
            out << ", GTE Debounce: ";
            if (params.has_gte_debounce_ms()) {
                out << params.gte_debounce_ms() << "millis";
            } else {
                out << "NA";
            }
        }
        out << ' ';
    }
    return out.str();
}

std::string ProtoDebugString(const ::orx_hal::oem::msa::MsaConfiguration& config) {
    using ::orx_hal::oem::msa::MsaConfiguration;
    if (config.norm_items().empty()) {
        return "N/A";
    }
    // A plain stream writes floats with six significant digits and switches to exponents for small
    // values: 0.1234567 prints as 0.123457 and 0.00001 as 1e-05.
    std::ostringstream out;
    for (const auto& item : config.norm_items()) {
        // The feature name labels the group, so mean and deviation are printed only when a feature
        // is set; otherwise the item leaves just its blank.
        if (item.has_feature()) {
            out << "Index: " << MsaConfiguration::MsaInputFeatIndex_Name(item.feature())
                << ", Z-Score Mean: ";
            if (item.has_z_score_mean()) {
                out << item.z_score_mean();
            } else {
                out << "NA";
            }
            out << ", Z-Score StDev: ";
            if (item.has_z_score_stdev()) {
                out << item.z_score_stdev();
            } else {
                out << "NA";
            }
        }
        // Written after the last item too, so a non-empty list always ends in a blank.
        out << ' ';
    }
    return out.str();
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
