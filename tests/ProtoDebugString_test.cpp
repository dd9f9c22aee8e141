// Text forms of the stored configuration messages: absent fields, the presence test against the
// non-zero test, fixed and default float notation, trailing blanks, and the bucket frequency
// that accumulates in single precision.
#include "mapping/ProtoDebugString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using ::distance_elevation::CalibrationModel;
using ::distance_elevation::ElevationConfiguration;
using ::orx_hal::oem::heart_rate_zones::CustomHeartRateZoneConfig;
using ::orx_hal::oem::move_score::MoveScoreUiTunableParams;
using ::orx_hal::oem::msa::MsaConfiguration;
using ::orx_hal::oem::threshold::ThresholdConfig;
using HeartRateNotificationParameters = ::orx_hal::trovik::Request::HeartRateNotificationParameters;

// Compares the text ProtoDebugString gives for hand-built messages with complete expected strings,
// blanks included. Each test fills its messages through the generated setters, lists them as named
// cases and hands the list to ExpectCases. Setting a field to 0 differs from leaving it unset, so
// many cases pair the two to pin down which fields are tested for presence. The strings are
// formatted while the list is built, so the messages must be complete before ExpectCases is
// called.
struct Case {
    const char* name;
    std::string actual;
    std::string expected;
};

void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the
        // streamed name tells which one failed.
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

// Appends one bucket with the given (step length, tag) entries.
void AddBucket(CalibrationModel* model, const std::vector<std::pair<float, uint64_t>>& entries) {
    // The bucket is added before its entries are looked at, so an empty list still leaves a bucket
    // in the model.
    auto* bucket = model->add_buckets();
    for (const auto& [step_length_m, tag] : entries) {
        auto* entry = bucket->add_entries();
        entry->set_step_length_m(step_length_m);
        entry->set_entry_tag(tag);
    }
}

TEST(ProtoDebugStringTest, CalibrationModel) {
    CalibrationModel two_buckets;
    // The header prints this stored field and does not count the buckets: float_sum below has
    // three buckets, leaves the field unset and prints #buckets=0.
    two_buckets.set_num_buckets(3);
    two_buckets.set_min_freq_hz(1.5f);
    two_buckets.set_bucket_size_hz(0.25f);
    two_buckets.set_entries_per_bucket(2);
    // All entries of a bucket share its frequency, 1.5 Hz here. The second tag is the largest
    // uint64_t, which would print as -1 if it were formatted as signed.
    AddBucket(&two_buckets, {{0.7f, 11}, {0.75f, 18446744073709551615ull}});
    AddBucket(&two_buckets, {});  // prints nothing, still advances the frequency
    // Third bucket: 1.5 + 0.25 + 0.25 = 2.0 Hz. If the empty bucket were skipped, this line would
    // show 1.7500Hz.
    AddBucket(&two_buckets, {{0.8125f, 0}});

    // At 2^24 a float cannot hold the next integer: the second and third buckets stay at
    // 16777216 when the frequency is summed in single precision (a double sum gives ...217/218).
    CalibrationModel float_sum;
    float_sum.set_min_freq_hz(16777216.0f);
    float_sum.set_bucket_size_hz(1.0f);
    AddBucket(&float_sum, {{1.0f, 1}});
    AddBucket(&float_sum, {{2.0f, 2}});
    AddBucket(&float_sum, {{3.0f, 3}});

    CalibrationModel entries_without_fields;
    // An entry with nothing set is still printed, with zeros for its frequency, step length and
    // tag.
    entries_without_fields.add_buckets()->add_entries();

    ExpectCases({
            {"empty", ProtoDebugString(CalibrationModel()),
             "#buckets=0, minFreqHz=0.0000, bucketSizeHz=0.0000, #entriesPerBucket=0"},
            {"frequency progression", ProtoDebugString(two_buckets),
             "#buckets=3, minFreqHz=1.5000, bucketSizeHz=0.2500, #entriesPerBucket=2"
             " Entry: 1.5000Hz: 0.7000m [11]"
             " Entry: 1.5000Hz: 0.7500m [18446744073709551615]"
             " Entry: 2.0000Hz: 0.8125m [0]"},
            {"single-precision sum", ProtoDebugString(float_sum),
             "#buckets=0, minFreqHz=16777216.0000, bucketSizeHz=1.0000, #entriesPerBucket=0"
             " Entry: 16777216.0000Hz: 1.0000m [1]"
             " Entry: 16777216.0000Hz: 2.0000m [2]"
             " Entry: 16777216.0000Hz: 3.0000m [3]"},
            {"entry without fields", ProtoDebugString(entries_without_fields),
             "#buckets=0, minFreqHz=0.0000, bucketSizeHz=0.0000, #entriesPerBucket=0"
             " Entry: 0.0000Hz: 0.0000m [0]"},
    });
}

TEST(ProtoDebugStringTest, ElevationConfiguration) {
    ElevationConfiguration bias_only;
    bias_only.set_pressure_bias_hpa(1.5f);

    // Latitude 0 is present and prints; longitude 0 counts as absent.
    ElevationConfiguration zero_position;
    // All four values of the record are set, so the N/A for longitude can only come from its value
    // 0, not from a missing field.
    auto* zero_geoid = zero_position.mutable_geoid_height();
    zero_geoid->set_geoid_height_m(-23.25f);
    zero_geoid->set_expiration_distance_m(10000.0f);
    zero_geoid->set_lat_deg_e7(0);
    zero_geoid->set_lng_deg_e7(0);

    ElevationConfiguration full;
    // The nearest float lies slightly beyond -0.12345, so rounding to four decimals gives -0.1235.
    full.set_pressure_bias_hpa(-0.12345f);
    auto* geoid = full.mutable_geoid_height();
    geoid->set_geoid_height_m(47.0f);
    // A distance of 0 that was set prints as 0.0000 m; only an unset one prints N/A.
    geoid->set_expiration_distance_m(0.0f);
    geoid->set_lat_deg_e7(473977420);
    geoid->set_lng_deg_e7(-1225000000);

    ElevationConfiguration empty_geoid;
    // Calling the mutable accessor is enough to make the record present. Its fields stay absent,
    // so the text must equal that of a message without the record.
    empty_geoid.mutable_geoid_height();

    const std::string all_absent =
            "Pressure Bias: N/A, Geoid Height: N/A, Expiration Distance: N/A, Lat Deg E7: N/A, "
            "Lng Deg E7: N/A";
    ExpectCases({
            {"empty", ProtoDebugString(ElevationConfiguration()), all_absent},
            {"empty geoid record", ProtoDebugString(empty_geoid), all_absent},
            {"pressure bias only", ProtoDebugString(bias_only),
             "Pressure Bias: 1.5000 hPa, Geoid Height: N/A, Expiration Distance: N/A, "
             "Lat Deg E7: N/A, Lng Deg E7: N/A"},
            {"longitude 0", ProtoDebugString(zero_position),
             "Pressure Bias: N/A, Geoid Height: -23.2500 m, Expiration Distance: 10000.0000 m, "
             "Lat Deg E7: 0, Lng Deg E7: N/A"},
            {"all fields", ProtoDebugString(full),
             "Pressure Bias: -0.1235 hPa, Geoid Height: 47.0000 m, Expiration Distance: 0.0000 m, "
             "Lat Deg E7: 473977420, Lng Deg E7: -1225000000"},
    });
}

TEST(ProtoDebugStringTest, HeartRateNotificationParameters) {
    HeartRateNotificationParameters threshold_only;
    threshold_only.set_threshold_bpm(40);
    HeartRateNotificationParameters both;
    both.set_duration_s(0);  // present although 0
    // The largest uint32_t; a signed conversion would print -1 bpm.
    both.set_threshold_bpm(4294967295u);

    ExpectCases({
            {"empty", ProtoDebugString(HeartRateNotificationParameters()),
             "Duration: N/A, Threshold: N/A"},
            {"threshold only", ProtoDebugString(threshold_only),
             "Duration: N/A, Threshold: 40 bpm"},
            {"both", ProtoDebugString(both), "Duration: 0 seconds, Threshold: 4294967295 bpm"},
    });
}

TEST(ProtoDebugStringTest, MoveScoreUiTunableParams) {
    MoveScoreUiTunableParams light_only;
    // Four decimals round 0.00006 up to 0.0001. Anything below 0.00005 would print as 0.0000, the
    // same text as a rate set to 0.
    light_only.set_light_points_per_second(0.00006f);
    MoveScoreUiTunableParams both;
    both.set_mvpa_points_per_second(2.5f);
    both.set_light_points_per_second(0.0f);

    ExpectCases({
            {"empty", ProtoDebugString(MoveScoreUiTunableParams()),
             "MVPA Points Per Second: N/A, Light Points Per Second: N/A"},
            {"light only, rounded to 4 decimals", ProtoDebugString(light_only),
             "MVPA Points Per Second: N/A, Light Points Per Second: 0.0001"},
            {"both", ProtoDebugString(both),
             "MVPA Points Per Second: 2.5000, Light Points Per Second: 0.0000"},
    });
}

TEST(ProtoDebugStringTest, CustomHeartRateZoneConfig) {
    CustomHeartRateZoneConfig lower_only;
    lower_only.set_lower_bpm(60);
    CustomHeartRateZoneConfig upper_only;
    upper_only.set_upper_bpm(150);
    CustomHeartRateZoneConfig both;
    // A lower limit of 0 is present and prints as 0 bpm, not as N/A.
    both.set_lower_bpm(0);
    // The trailing blank belongs to a present upper limit: it follows "185 bpm" here, but is
    // missing where the upper limit is N/A.
    both.set_upper_bpm(185);

    ExpectCases({
            {"empty", ProtoDebugString(CustomHeartRateZoneConfig()), "Lower: N/A, Upper: N/A"},
            {"lower only", ProtoDebugString(lower_only), "Lower: 60 bpm, Upper: N/A"},
            {"upper only keeps its trailing blank", ProtoDebugString(upper_only),
             "Lower: N/A, Upper: 150 bpm "},
            {"both", ProtoDebugString(both), "Lower: 0 bpm, Upper: 185 bpm "},
    });
}

TEST(ProtoDebugStringTest, ThresholdConfig) {
    using ::orx_hal::threshold::ThresholdSensorType;

    // The entry exists, so the result is its single closing blank rather than the N/A of a
    // configuration without entries.
    ThresholdConfig no_sensor_type;
    // Debounce times without a sensor type are not printed.
    no_sensor_type.add_debounce_params()->set_gte_debounce_ms(500);

    ThresholdConfig type_only;
    type_only.add_debounce_params()->set_sensor_type(ThresholdSensorType::HEART_RATE);

    // Two typed entries with an empty one between them. The empty entry adds only its blank, so
    // two blanks in a row separate the typed ones.
    ThresholdConfig two_entries;
    auto* first = two_entries.add_debounce_params();
    first->set_sensor_type(ThresholdSensorType::STEP_COUNT_ALWAYS_ON);
    first->set_lte_debounce_ms(3000);
    // A debounce time of 0 counts as present and prints 0millis; an unset one prints NA, without
    // the slash used for an empty configuration.
    first->set_gte_debounce_ms(0);
    two_entries.add_debounce_params();
    auto* third = two_entries.add_debounce_params();
    // Setting the unspecified type explicitly makes it present, so its name and times are printed,
    // unlike in an entry where the type is unset.
    third->set_sensor_type(ThresholdSensorType::THRESHOLD_SENSOR_UNSPECIFIED);
    third->set_gte_debounce_ms(250);

    ExpectCases({
            {"empty", ProtoDebugString(ThresholdConfig()), "N/A"},
            {"entry without sensor type", ProtoDebugString(no_sensor_type), " "},
            {"sensor type only", ProtoDebugString(type_only),
             "Type: HEART_RATE, LTE Debounce: NA, GTE Debounce: NA "},
            {"entries in order", ProtoDebugString(two_entries),
             "Type: STEP_COUNT_ALWAYS_ON, LTE Debounce: 3000millis, GTE Debounce: 0millis "
             " "
             "Type: THRESHOLD_SENSOR_UNSPECIFIED, LTE Debounce: NA, GTE Debounce: 250millis "},
    });
}

TEST(ProtoDebugStringTest, MsaConfiguration) {
    // Means and deviations use the default float notation with up to six significant digits, so
    // 0.5 gets no padding zeros, unlike the four fixed decimals of the other messages.
    MsaConfiguration items;
    auto* full = items.add_norm_items();
    full->set_feature(MsaConfiguration::HRV_PNN30);
    full->set_z_score_mean(0.5f);
    full->set_z_score_stdev(1.25f);
    auto* wide = items.add_norm_items();
    wide->set_feature(MsaConfiguration::SKIN_TEMP_SLOPE_DEGC);
    // Six significant digits turn 123456789 into 1.23457e+08, and the tiny deviation below becomes
    // -1e-07; four fixed decimals would have reduced it to zero.
    wide->set_z_score_mean(123456789.0f);
    wide->set_z_score_stdev(-0.0000001f);
    auto* no_feature = items.add_norm_items();
    // Without a feature the mean is not printed either; the item leaves just a blank.
    no_feature->set_z_score_mean(3.0f);
    auto* feature_zero = items.add_norm_items();
    // This item leaves its mean unset, so NA appears inside an item that is otherwise printed
    // normally.
    feature_zero->set_feature(MsaConfiguration::HR_MEAN_DEFAULT);
    feature_zero->set_z_score_stdev(-3.0f);

    ExpectCases({
            {"empty", ProtoDebugString(MsaConfiguration()), "N/A"},
            {"items in default notation", ProtoDebugString(items),
             "Index: HRV_PNN30, Z-Score Mean: 0.5, Z-Score StDev: 1.25 "
             "Index: SKIN_TEMP_SLOPE_DEGC, Z-Score Mean: 1.23457e+08, Z-Score StDev: -1e-07 "
             " "
             "Index: HR_MEAN_DEFAULT, Z-Score Mean: NA, Z-Score StDev: -3 "},
    });
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
