// Wire checks of the nanoapp protocols and persisted files: every package encodes representative
// messages to exactly the bytes its peers expect (tags, wire types, zig-zag sint32, packed versus
// unpacked repeated fields, explicit presence of zero values), decodes them back unchanged, and
// treats an enum value outside its declared range as an absent field kept among the unknown
// fields.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "distance_elevation.pb.h"
#include "exercise_type.pb.h"
#include "hmo_msg.pb.h"
#include "orx_hal.pb.h"
#include "orx_hal_ar.pb.h"
#include "orx_hal_hr.pb.h"
#include "orx_hal_metrics_manager.pb.h"
#include "orx_hal_oem.pb.h"
#include "orx_hal_oem_cardio_load.pb.h"
#include "orx_hal_oem_heart_rate_zones.pb.h"
#include "orx_hal_oem_location.pb.h"
#include "orx_hal_oem_move_score.pb.h"
#include "orx_hal_oem_msa.pb.h"
#include "orx_hal_oem_nighttime_spo2.pb.h"
#include "orx_hal_oem_resting_heart_rate.pb.h"
#include "orx_hal_oem_sc.pb.h"
#include "orx_hal_oem_skin_temp.pb.h"
#include "orx_hal_oem_swim.pb.h"
#include "orx_hal_oem_threshold.pb.h"
#include "orx_hal_oem_trajectory.pb.h"
#include "orx_hal_oem_udpa.pb.h"
#include "orx_hal_rts.pb.h"
#include "orx_hal_threshold.pb.h"
#include "orx_hal_trovik.pb.h"
#include "orx_hal_water_detection_exercise_type.pb.h"

namespace {

// "0a 02 ff" -> the three bytes.
std::string Bytes(const std::string& hex) {
    // Digits are gathered first and paired afterwards, so the blanks that group fields in the
    // expected strings have no effect on the result.
    std::string out;
    std::string digits;
    for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    }
    // The bound needs a full pair: an odd last digit is dropped, and an empty string gives no
    // bytes.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        // The cast keeps the bit pattern, so "ff" becomes the byte 0xff whether char is signed or
        // not.
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Writes bytes as lower-case pairs with one blank between them. Passing an expected string through
// Bytes and then Hex therefore removes its wider grouping blanks, and both sides of a comparison
// have the same form.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // With a signed char, bytes from 0x80 up would be negative and b >> 4 would index before the
    // table.
    for (unsigned char b : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xf]);
    }
    return out;
}

// ---- Encoding --------------------------------------------------------------------------------

struct EncodingCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only letters and digits, which GoogleTest requires.
    std::string name;
    // Builds the message and serializes it when called, not when the case is listed.
    std::function<std::string()> encode;
    // Parses the bytes and serializes the result again.
    std::function<std::string(const std::string&)> reencode;
    // Hex digits in wire order; blanks are free and serve to separate the fields.
    std::string expected_hex;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

// M cannot be deduced from a lambda, so callers name it explicitly, and the auto& of their fill
// function then becomes M&. The fill function is captured by copy because the returned case
// outlives this call.
template <typename M>
EncodingCase Encode(std::string name, std::function<void(M&)> fill, std::string expected_hex) {
    // Aggregate initialization: the order must stay name, encode, reencode, expected_hex. Swapping
    // the two function members would not compile, but swapping the two strings would.
    return {std::move(name),
            [fill] {
                // A fresh message per call keeps repeated calls from adding to repeated fields
                // twice.
                M message;
                fill(message);
                return message.SerializeAsString();
            },
            [](const std::string& wire) {
                M message;
                // This text matches none of the expected byte strings, so a parse failure shows up
                // as a mismatch, even for the case that expects no bytes.
                if (!message.ParseFromString(wire)) return std::string("<parse failed>");
                return message.SerializeAsString();
            },
            std::move(expected_hex)};
}

// Float constants used below, little-endian IEEE 754: 0.5 = 00 00 00 3f, 1.0 = 00 00 80 3f,
// 1.5 = 00 00 c0 3f, 2.5 = 00 00 20 40, -1.0 = 00 00 80 bf, 60 = 00 00 70 42, 73 = 00 00 92 42,
// 150 = 00 00 16 43, 180.5 = 00 80 34 43.
std::vector<EncodingCase> EncodingCases() {
    namespace mm = orx_hal::metrics_manager;
    namespace de = distance_elevation;
    // To read the expected bytes: a tag is the field number times 8 plus the wire type, where 0 is
    // varint, 2 is length-delimited and 5 is fixed32. So 08 is field 1 as a varint, 12 is field 2
    // with a length, and 0d is field 1 as a float. Varints carry seven bits per byte, lowest group
    // first, and the high bit marks that more follow. Fields appear in order of number, not in the
    // order the setters are called.
    std::vector<EncodingCase> cases;

    // hmo.msg ------------------------------------------------------------------------------------
    cases.push_back(Encode<hmo::msg::SetTracking>(
            "HmoSetTrackingStart",
            [](auto& m) {
                // 303 = 2 * 128 + 47, so the low group 2f gets the continuation bit and becomes
                // af, followed by 02.
                m.set_canonical_type(hmo::msg::CANONICAL_TYPE_CALORIES);
                // Both derivations share one tag and one length because the field is packed;
                // compare the unpacked data_types of the cardio load request.
                m.add_derivations(hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL);
                m.add_derivations(hmo::msg::DATA_TYPE_DERIVATION_SEGMENT_TOTAL);
                m.set_command(hmo::msg::TRACKING_COMMAND_START);
                m.mutable_tracking_config()->set_exercise_type(exercise_type::RUNNING);
                m.mutable_tracking_config()->set_gps_control_enabled(true);
                m.mutable_tracking_config()->set_report_interval(1000);
                m.set_segment_id(0);
                // Field 30 gives the tag 30 * 8 = 240, which no longer fits seven bits and is
                // written f0 01.
                m.set_resume_time_ms(5000);
            },
            // canonical 303; derivations packed [21, 22]; command 1; tracking_config {2, true,
            // 1000}; segment_id 0 present; field 30 (two-byte tag) = 5000.
            "08 af 02  12 02 15 16  18 01  22 07 08 02 10 01 18 e8 07  28 00  f0 01 88 27"));
    cases.push_back(Encode<hmo::msg::SetGeoidHeight>(
            "HmoSetGeoidHeightZigZag",
            [](auto& m) {
                m.set_geoid_height_m(1.5f);
                m.set_expiration_distance_m(0.0f);
                // Zig-zag maps n to 2n, or to -2n - 1 when negative. -65 and 64 are the values
                // nearest zero on each side that need two bytes: -64 and 63 give 127 and 126,
                // which still fit one.
                m.set_lat_deg_e7(-65);
                m.set_lng_deg_e7(64);
            },
            // sint32 -65 -> 129, 64 -> 128.
            "0d 00 00 c0 3f  15 00 00 00 00  18 81 01  20 80 01"));
    cases.push_back(Encode<hmo::msg::DataUpdates>(
            "HmoDataUpdatesNegativeInt32",
            [](auto& m) {
                m.set_canonical_type(hmo::msg::CANONICAL_TYPE_STEPS);
                m.set_base_timestamp_us(1000);
                auto* update = m.add_updates();
                update->set_derivation(hmo::msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL);
                update->set_timestamp_delta_us(0);
                // The ten-byte value explains the length 0f of the update: 2 bytes for the
                // derivation, 2 for the zero delta, and 11 for this tag and value. A zig-zag field
                // would have needed a single byte for -1.
                update->set_int_value(-1);
            },
            // int32 -1 takes ten bytes (sign-extended varint).
            "08 ad 02  10 e8 07  1a 0f 08 14 18 00 28 ff ff ff ff ff ff ff ff ff 01"));

    // orx_hal.metrics_manager (with orx_hal.AggregationType, exercise_type) ---------------------
    cases.push_back(Encode<mm::Request>(
            "MetricsManagerStartWorkout",
            [](auto& m) {
                m.set_request_id(1);
                auto* providers = m.mutable_target_providers();
                providers->set_pace_speed(true);
                // A provider that is switched off is sent as an explicit 0, so the receiver can
                // tell it from one that was not mentioned. All five flags reach the wire, giving
                // the length 0a.
                providers->set_workout_duration(false);
                providers->set_steps_per_minute(false);
                providers->set_heartrate(true);
                providers->set_advanced_running(false);
                auto* duration = m.mutable_start_workout()->add_duration_configs();
                duration->set_active_duration_ns(0);
                duration->set_start_time_ns(5);
                duration->set_aggregation_type(orx_hal::AGGREGATION_TYPE_SEGMENT);
                auto* aggregation = m.mutable_start_workout()->add_aggregation_configs();
                // The workout aggregation type has the value 0 and still appears as 08 00, because
                // the field tracks presence.
                aggregation->set_aggregation_type(orx_hal::AGGREGATION_TYPE_WORKOUT);
                aggregation->set_exercise_type(exercise_type::RUNNING);
            },
            "08 01  12 0a 08 01 10 00 18 00 20 01 28 00"
            "  32 0e 0a 06 08 00 10 05 18 01 12 04 08 00 10 02"));
    cases.push_back(Encode<mm::Request>(
            "MetricsManagerSegmentTotalOffset",
            [](auto& m) {
                m.set_request_id(2);
                m.mutable_target_segment_providers()->set_steps(true);
                // The alternative's tag is 108 * 8 + 2 = 866, written e2 06; the value 1234 = 9 *
                // 128 + 82 becomes d2 09.
                m.mutable_set_initial_value()->mutable_steps()->set_value(1234);
            },
            // target_segment_providers field 10; set_initial_value alternative 108 (tag e2 06).
            "08 02  1a 02 50 01  22 06 e2 06 03 08 d2 09"));
    cases.push_back(Encode<mm::Response>(
            "MetricsManagerInstantPaceSpeed",
            [](auto& m) {
                auto* entry = m.add_instant_data();
                entry->set_timestamp_ns(10);
                // Both values are floats, so swapping the two field numbers would still decode
                // without an error and just exchange speed and pace. The different values 2.5 and
                // 0.5 make such a swap visible.
                entry->mutable_pace_speed()->set_speed(2.5f);
                entry->mutable_pace_speed()->set_pace(0.5f);
            },
            // Speed is field 1 and pace field 2 in the instant message.
            "1a 0e 08 0a 12 0a 0d 00 00 20 40 15 00 00 00 3f"));

    // orx_hal.hr --------------------------------------------------------------------------------
    cases.push_back(Encode<orx_hal::hr::HeartRateData>(
            "HrHeartRateData",
            [](auto& m) {
                m.set_heart_rate_bpm(60.0f);
                // High accuracy is the value 4; the out-of-range case for this field uses 5.
                m.set_accuracy(orx_hal::hr::HeartRateData::ACCURACY_HIGH);
            },
            "0d 00 00 70 42  10 04"));

    // orx_hal.threshold, orx_hal.oem.threshold --------------------------------------------------
    cases.push_back(Encode<orx_hal::threshold::Request>(
            "ThresholdSetGte",
            [](auto& m) {
                m.set_request_id(3);
                auto* set = m.mutable_set_threshold();
                set->set_sensor_type(orx_hal::threshold::HEART_RATE);
                set->set_gte_threshold(150.0f);
                // A parameter of 0 must appear as 20 00. The length 0b counts it: 2 + 5 + 2 + 2 =
                // 11 bytes.
                set->set_gte_param(0);
                set->set_gte_debounce_s(2);
            },
            "08 03  12 0b 08 08 15 00 00 16 43 20 00 30 02"));
    cases.push_back(Encode<orx_hal::threshold::Request>(
            "ThresholdClearSegmentTransition",
            [](auto& m) {
                m.set_request_id(4);
                // The transition flag is the only content here; no sensor type is sent along with
                // it.
                m.mutable_clear_threshold()->set_segment_transition(true);
            },
            "08 04  1a 02 20 01"));
    cases.push_back(Encode<orx_hal::oem::threshold::ThresholdConfig>(
            "OemThresholdDebounceParams",
            [](auto& m) {
                auto* first = m.add_debounce_params();
                first->set_sensor_type(orx_hal::threshold::HEART_RATE);
                first->set_gte_debounce_ms(2500);
                // The second entry has no sensor type and a zero time, and still becomes a record
                // of its own, 0a 02 18 00. Note that the "lte" time is field 3 and the "gte" time
                // field 2.
                m.add_debounce_params()->set_lte_debounce_ms(0);
            },
            "0a 05 08 08 10 c4 13  0a 02 18 00"));

    // distance_elevation (with exercise_type) ---------------------------------------------------
    cases.push_back(Encode<de::Request>(
            "DistanceElevationBatching",
            [](auto& m) {
                m.set_request_id(7);
                auto* data = m.mutable_request_data();
                data->set_counter_type(de::WORKOUT);
                // Batching is 3 in this package's own enum but 2 in orx_hal::DataDeliveryType, as
                // TrajectoryBatching shows, so the two must not be exchanged.
                data->set_delivery_type(de::Request::BATCHING);
                data->mutable_batching_configuration()->set_batching_period_s(2);
            },
            "08 07  1a 08 08 02 10 03 1a 02 08 02"));
    cases.push_back(Encode<de::Request>(
            "DistanceElevationCounterState",
            [](auto& m) {
                m.set_request_id(8);
                auto* state = m.mutable_push_configuration()->add_counter_states();
                // Three levels of nesting: the push configuration (0b bytes) holds one counter
                // state (09 bytes), which holds a distance message (05 bytes) with a single float.
                state->set_counter_type(de::ALWAYS_ON);
                state->mutable_distance()->set_distance_m(1.0f);
            },
            "08 08  12 0b 22 09 08 01 12 05 0d 00 00 80 3f"));
    cases.push_back(Encode<de::Request>(
            "DistanceElevationStartWorkout",
            [](auto& m) {
                m.set_request_id(9);
                auto* start = m.mutable_start_workout();
                start->set_workout_mode(de::WORKOUT_MODE_1);
                start->set_is_new_workout(true);
                start->set_gnss_enabled(true);
                // GNSS is switched on in two places, as the flag in field 3 and inside the nested
                // configuration in field 4; each is encoded independently of the other.
                start->mutable_gnss_configuration()->set_enabled(true);
                start->set_exercise_type(exercise_type::RUNNING);
            },
            "08 09  22 0c 08 01 10 01 18 01 22 02 10 01 38 02"));

    // orx_hal (the calibration file and the user profile) ---------------------------------------
    cases.push_back(Encode<orx_hal::NanoappCalibrations>(
            "CalibrationFile",
            [](auto& m) {
                auto* calories = m.mutable_calories_user_parameters();
                calories->set_height_cm(170);
                calories->set_weight_kg(73.0f);
                calories->set_age_years(30);
                // This enum gives GENDER_OTHER the value 0, so it is written as 20 00. UserProfile
                // numbers its genders differently: there 0 is out of range.
                calories->set_gender(
                        orx_hal::trovik::Request::CaloriesUserParameters::GENDER_OTHER);
                calories->set_resting_heart_rate_bpm(75);
                auto* elevation = m.mutable_elevation_configuration();
                elevation->set_pressure_bias_hpa(1.5f);
                // Only the latitude is set, so the geoid record holds one field; -1 becomes 1 in
                // zig-zag form.
                elevation->mutable_geoid_height()->set_lat_deg_e7(-1);
                auto* swim = m.mutable_swim_configuration();
                swim->set_pool_length(25);
                swim->set_pool_length_unit(
                        orx_hal::oem::swim::SwimConfiguration::POOL_LENGTH_UNIT_METERS);
                // The sections have widely spaced field numbers: 2 and 3 for calories and
                // elevation, 13 and 14 (tags 6a and 72) for swim and cardio load.
                m.mutable_cardio_load_user_parameters()->set_resting_heart_rate_bpm(58);
            },
            "12 0e 08 aa 01 15 00 00 92 42 18 1e 20 00 28 4b"
            "  1a 09 0d 00 00 c0 3f 12 02 18 01  6a 04 08 19 10 01  72 02 18 3a"));
    cases.push_back(Encode<orx_hal::UserProfile>(
            "UserProfile",
            [](auto& m) {
                m.set_gender(orx_hal::UserProfile::GENDER_FIRST);
                m.set_age_years(30);
                // Height is a float here, five bytes with its tag, but an integer varint in the
                // calories parameters of the calibration file.
                m.set_height_cm(180.5f);
                m.set_weight_kg(73.0f);
            },
            "08 01  10 1e  1d 00 80 34 43  25 00 00 92 42"));
    // The getters of an untouched profile return declared defaults such as age 30, yet none of
    // them is serialized: the result is empty.
    cases.push_back(Encode<orx_hal::UserProfile>(
            "UserProfileDefaultsNotWritten", [](auto&) {}, ""));

    // orx_hal.ar --------------------------------------------------------------------------------
    cases.push_back(Encode<orx_hal::ar::Request>(
            "ArPushConfiguration",
            [](auto& m) {
                m.set_request_id(1);
                auto* config = m.mutable_push_configuration();
                auto* entry = config->add_auto_start_configs();
                entry->set_exercise_type(exercise_type::RUNNING);
                // The zero latency and the false flag below are both sent, which gives the
                // auto-start entry its six bytes.
                entry->set_notification_latency_ms(0);
                entry->set_disabled(false);
                config->mutable_user_parameters()->set_age_years(30);
                config->mutable_user_parameters()->set_resting_heart_rate_bpm(60);
            },
            "08 01  12 0e 0a 06 08 02 10 00 18 00 12 04 08 1e 10 3c"));

    // orx_hal.oem.trajectory, orx_hal.oem.location ----------------------------------------------
    cases.push_back(Encode<orx_hal::oem::trajectory::Request>(
            "TrajectoryBatching",
            [](auto& m) {
                m.set_request_id(1);
                m.mutable_request_data()->set_delivery_type(orx_hal::BATCHING);
                // The batching period is field 2 in this package but field 1 in the
                // distance_elevation one.
                m.mutable_request_data()->mutable_batching_configuration()->set_batching_period_s(
                        5);
            },
            "08 01  12 06 08 02 12 02 10 05"));
    cases.push_back(Encode<orx_hal::oem::trajectory::Response>(
            "TrajectoryFix",
            [](auto& m) {
                auto* fix = m.add_locations();
                fix->set_timestamp(1000);
                fix->set_lat_deg_e7(-473);
                fix->set_lng_deg_e7(85);
                // The negative altitude is a float, so it has no zig-zag step; its sign is the top
                // bit of the last byte, bf.
                fix->set_altitude_m(-1.0f);
                fix->set_location_flag(
                        orx_hal::oem::trajectory::Response::GnssLocation::LOCATION_FLAG_2);
            },
            // sint32 -473 -> 945, 85 -> 170; altitude is fixed32 field 10 (tag 55).
            "1a 10 10 e8 07 18 b1 07 20 aa 01 55 00 00 80 bf 60 02"));
    cases.push_back(Encode<orx_hal::oem::location::LocationData>(
            "LocationData",
            [](auto& m) {
                // Same coordinates and encoding as in TrajectoryFix, but under fields 1 and 2
                // instead of 3 and 4, so the two records cannot be parsed as each other.
                m.set_lat_deg_e7(-473);
                m.set_lng_deg_e7(85);
                m.set_msl_altitude_m(2.5f);
            },
            "08 b1 07  10 aa 01  2d 00 00 20 40"));

    // orx_hal.oem.cardio_load (with orx_hal.DataDeliveryType) -----------------------------------
    cases.push_back(Encode<orx_hal::oem::cardio_load::Request>(
            "CardioLoadStopBothCounters",
            [](auto& m) {
                m.set_request_id(5);
                m.mutable_request_data()->set_delivery_type(orx_hal::STOP);
                // Entries keep the order in which they were added: 2 for the workout counter goes
                // out before 1 for the always-on one.
                m.mutable_request_data()->add_data_types(orx_hal::oem::cardio_load::WORKOUT);
                m.mutable_request_data()->add_data_types(orx_hal::oem::cardio_load::ALWAYS_ON);
            },
            // data_types is not packed: one tag per entry.
            "08 05  22 06 08 04 10 02 10 01"));
    cases.push_back(Encode<orx_hal::oem::cardio_load::Request>(
            "CardioLoadZeroWorkoutOffset",
            [](auto& m) {
                m.set_request_id(6);
                auto* workout =
                        m.mutable_set_initial_value()->mutable_init_data()->mutable_workout();
                // Zero floats that were set take their full five bytes each, so an offset of zero
                // remains distinguishable from no offset.
                workout->set_total_load(0.0f);
                workout->set_minute_load(0.0f);
            },
            "08 06  1a 0e 0a 0c 12 0a 0d 00 00 00 00 15 00 00 00 00"));

    // orx_hal.trovik ----------------------------------------------------------------------------
    cases.push_back(Encode<orx_hal::trovik::Request>(
            "TrovikUnspecifiedRequestData",
            [](auto& m) {
                m.set_request_id(1);
                m.mutable_request_data()->set_counter_type(
                        orx_hal::trovik::COUNTER_TYPE_UNSPECIFIED);
                m.mutable_request_data()->set_delivery_type(orx_hal::UNSPECIFIED);
                m.set_provider_id(orx_hal::trovik::PROVIDER_ID_DEFAULT);
            },
            // Both enums and provider id 0 are written explicitly; provider_id is field 10.
            "08 01  1a 04 08 00 10 00  50 00"));
    cases.push_back(Encode<orx_hal::trovik::Request>(
            "TrovikLowHeartRateAlert",
            [](auto& m) {
                m.set_request_id(2);
                auto* alert = m.mutable_push_configuration()->mutable_low_heart_rate_alert_params();
                // 600 = 4 * 128 + 88 is written d8 04, and the threshold 40 fits one byte, 28.
                alert->set_duration_s(600);
                alert->set_threshold_bpm(40);
                m.set_provider_id(orx_hal::trovik::PROVIDER_ID_DEFAULT);
            },
            "08 02  12 07 1a 05 08 d8 04 10 28  50 00"));

    // orx_hal.oem shared messages ---------------------------------------------------------------
    cases.push_back(Encode<orx_hal::oem::EffortBandMinutesData>(
            "OemEffortBandMinutesData",
            [](auto& m) {
                // 2^32 does not fit 32 bits, so it shows that the field is 64 bits wide: four
                // empty groups cover 28 bits, and 10 hex in the fifth adds 16 * 2^28.
                m.set_ebm_value_1(uint64_t{1} << 32);
                m.set_ebm_value_2(0);
                m.set_ebm_value_3(1);
                // 127 is the largest value that fits a single varint byte.
                m.set_ebm_value_4(127);
            },
            "08 80 80 80 80 10  10 00  18 01  20 7f"));
    cases.push_back(Encode<orx_hal::oem::OpaqueData>(
            "OemOpaqueData", [](auto& m) { m.set_payload(std::string("\x01\x02", 2)); },
            "0a 02 01 02"));

    // orx_hal.oem.nighttime_spo2, skin_temp, udpa -----------------------------------------------
    cases.push_back(Encode<orx_hal::oem::nighttime_spo2::Request>(
            "NighttimeSpo2BootTime",
            [](auto& m) {
                m.set_request_id(1);
                m.mutable_push_configuration()->set_host_boot_timestamp_ns(1);
            },
            "08 01  1a 02 08 01"));
    cases.push_back(Encode<orx_hal::oem::nighttime_spo2::Response>(
            "NighttimeSpo2OpaqueData",
            [](auto& m) {
                auto* entry = m.add_data();
                entry->set_timestamp_ns(9);
                // A byte above 7f is carried as it is, behind its length 01.
                entry->mutable_opaque_data()->set_payload("\xab");
            },
            "12 07 08 09 12 03 0a 01 ab"));
    cases.push_back(Encode<orx_hal::oem::skin_temp::Request>(
            "SkinTempBatching",
            [](auto& m) {
                m.set_request_id(3);
                // Batching is requested without a batching configuration, so the delivery type is
                // the sole content of request_data.
                m.mutable_request_data()->set_delivery_type(orx_hal::BATCHING);
            },
            "08 03  12 02 08 02"));
    cases.push_back(Encode<orx_hal::oem::udpa::Response>(
            "UdpaData",
            [](auto& m) {
                auto* entry = m.add_data();
                entry->set_timestamp_ns(1);
                auto* udpa = entry->mutable_udpa_data();
                udpa->mutable_heart_beat()->set_value_1(5);
                udpa->mutable_heart_beat()->set_value_2(6);
                // The segment sets only its second value, so it holds a single float of 05 bytes.
                // With the heart beat's 6 bytes and its own 7, including tags and lengths, the
                // record reaches 0d.
                udpa->add_ppg_segments()->set_value_2(1.0f);
            },
            "12 11 08 01 12 0d 0a 04 08 05 10 06 1a 05 15 00 00 80 3f"));

    // orx_hal.water_detection_exercise_type, orx_hal.rts ----------------------------------------
    cases.push_back(Encode<orx_hal::water_detection_exercise_type::Request>(
            "WaterDetectionStart",
            [](auto& m) {
                m.set_request_id(1);
                // PREPARING is 95 (5f); the value after it, 96, is the one the out-of-range case
                // uses.
                m.mutable_start_workout()->set_exercise_type(exercise_type::PREPARING);
            },
            "08 01  12 02 08 5f"));
    cases.push_back(Encode<orx_hal::water_detection_exercise_type::Request>(
            "WaterDetectionStop",
            [](auto& m) {
                m.set_request_id(2);
                // Touching the empty message is what selects it: it goes out as a tag with length
                // 0. Without this call only the request id would be sent.
                m.mutable_stop_workout();
            },
            "08 02  1a 00"));
    cases.push_back(Encode<orx_hal::rts::Request>(
            "RtsStartStreaming",
            [](auto& m) {
                auto* start = m.mutable_start_streaming();
                // 20482 = 1 * 16384 + 32 * 128 + 2, hence the groups 82 a0 01. The OEM types have
                // their own field, 2, so their numbers are kept apart from these.
                start->add_data_types(orx_hal::rts::DATA_TYPE_HEART_RATE_BPM);
                start->add_data_types(orx_hal::rts::DATA_TYPE_PASSIVE_STEP_COUNT);
                start->add_oem_data_types(orx_hal::oem::OEM_METRIC_DATA_TYPE_EBM_PASSIVE);
            },
            // 20482 and 65537 as varints, each entry with its own tag; no request id.
            "0a 0a 08 82 a0 01 08 01 10 81 80 04"));
    // The stop command has no content of its own; the presence of the empty message is the whole
    // request.
    cases.push_back(Encode<orx_hal::rts::Request>(
            "RtsStopStreaming", [](auto& m) { m.mutable_stop_streaming(); }, "12 00"));

    // Settings messages of the calibration store ------------------------------------------------
    cases.push_back(Encode<orx_hal::oem::move_score::NanoappPersistentData>(
            "MoveScorePersistentDataPacked",
            [](auto& m) {
                m.add_persistent_values_1(1);
                // 300 takes two bytes (ac 02), so the packed length is 3 although there are two
                // values.
                m.add_persistent_values_1(300);
            },
            "0a 03 01 ac 02"));
    cases.push_back(Encode<orx_hal::oem::move_score::MoveScoreUiTunableParams>(
            "MoveScoreUiTunableParams",
            [](auto& m) {
                // The two rates sit in fields 4 and 5, which gives the fixed32 tags 25 and 2d.
                m.set_mvpa_points_per_second(1.0f);
                m.set_light_points_per_second(0.5f);
            },
            "25 00 00 80 3f  2d 00 00 00 3f"));
    cases.push_back(Encode<orx_hal::oem::move_score::MoveScoreGoal>(
            "MoveScoreGoal", [](auto& m) { m.set_threshold(1.5f); }, "0d 00 00 c0 3f"));
    cases.push_back(Encode<orx_hal::oem::heart_rate_zones::CustomHeartRateZoneConfig>(
            "CustomHeartRateZone",
            [](auto& m) {
                // Upper is field 2 and lower field 3, so the upper limit comes first on the wire.
                m.set_upper_bpm(180);
                m.set_lower_bpm(100);
            },
            "10 b4 01  18 64"));
    cases.push_back(Encode<orx_hal::oem::msa::MsaConfiguration>(
            "MsaConfiguration",
            [](auto& m) {
                auto* item = m.add_norm_items();
                // RR_MEAN is the value 10 (0a), and the two floats follow in fields 2 and 3.
                item->set_feature(orx_hal::oem::msa::MsaConfiguration::RR_MEAN);
                item->set_z_score_mean(1.0f);
                item->set_z_score_stdev(0.5f);
            },
            "0a 0c 08 0a 15 00 00 80 3f 1d 00 00 00 3f"));
    cases.push_back(Encode<orx_hal::oem::swim::SwimData>(
            "SwimData",
            [](auto& m) {
                m.set_lap_count(3);
                // The three zeros are set on purpose: each takes two bytes, where unset fields
                // would leave only 08 03.
                m.set_swim_value_2(0);
                m.set_swim_value_3(0);
                m.set_swim_value_4(0);
            },
            "08 03  10 00  18 00  20 00"));
    cases.push_back(Encode<orx_hal::oem::resting_heart_rate::RestingHeartRate>(
            "RestingHeartRate", [](auto& m) { m.set_resting_heart_rate_bpm(58); }, "08 3a"));

    // orx_hal.oem.sc with the msa and ceda records ----------------------------------------------
    cases.push_back(Encode<orx_hal::oem::sc::StressCueData>(
            "StressCueRecords",
            [](auto& m) {
                // Field 19 needs a two-byte tag, 19 * 8 = 152 written 98 01, so this one-field
                // record is three bytes long.
                m.add_msa_minute_records()->set_value_19(1);
                m.add_msa_window_records()->set_value_4(true);
                // A plain int32 again: -2 is sign-extended to ten bytes, and with its tag the
                // record has 0b bytes.
                m.add_ceda_minute_records()->set_value_2(-2);
            },
            "0a 03 98 01 01  12 02 20 01  1a 0b 10 fe ff ff ff ff ff ff ff ff 01"));

    return cases;
}

class ProtoEncodingTest : public testing::TestWithParam<EncodingCase> {};

TEST_P(ProtoEncodingTest, EncodesToExpectedBytesAndDecodesBack) {
    const EncodingCase& c = GetParam();
    // Comparing hex text instead of raw strings makes a failure readable byte by byte.
    EXPECT_EQ(Hex(c.encode()), Hex(Bytes(c.expected_hex)));
    // Decoding keeps every field, zero values included, so the bytes come out the same.
    EXPECT_EQ(Hex(c.reencode(Bytes(c.expected_hex))), Hex(Bytes(c.expected_hex)));
}

// ValuesIn copies the list when the tests are registered, and the lambda turns the name of each
// case into the test's suffix, so a single case can be selected with a filter.
INSTANTIATE_TEST_SUITE_P(Packages, ProtoEncodingTest, testing::ValuesIn(EncodingCases()),
                         [](const testing::TestParamInfo<EncodingCase>& info) {
                             return info.param.name;
                         });

// ---- Enum values outside their range --------------------------------------------------------

struct OutOfRangeCase {
    // Used as the test's name suffix, with the same limits as in EncodingCase: unique, letters and
    // digits only.
    std::string name;
    // Holds raw wire bytes, so a value the enum does not declare can be given directly.
    std::string wire_hex;
    // Parses the bytes and checks the result.
    std::function<void(const std::string&)> check;
};

// GoogleTest finds this overload by argument type, so it has to stay in the same namespace as the
// struct.
void PrintTo(const OutOfRangeCase& c, std::ostream* os) { *os << c.name; }

// Wraps a typed check into one that takes raw bytes, so cases for different message types fit one
// list. As with Encode, the caller names M.
template <typename M>
OutOfRangeCase OutOfRange(std::string name, std::string wire_hex,
                          std::function<void(const M&)> check) {
    return {std::move(name), std::move(wire_hex), [check](const std::string& wire) {
                M message;
                // An undeclared enum value must not make parsing fail. If it does, ASSERT leaves
                // this lambda and the check does not run on a half-filled message; this works
                // because the lambda returns void.
                ASSERT_TRUE(message.ParseFromString(wire));
                check(message);
            }};
}

std::vector<OutOfRangeCase> OutOfRangeCases() {
    namespace mm = orx_hal::metrics_manager;
    namespace de = distance_elevation;
    // In most cases a valid neighbour or an enclosing message is checked as well, to show that
    // only the undeclared value is set aside and the rest of the message is still read.
    std::vector<OutOfRangeCase> cases;

    // Accuracy 9 is undeclared. Its tag and value stay together in the unknown fields, so
    // serializing the message again would not lose them.
    cases.push_back(
            OutOfRange<hmo::msg::DataUpdate>("HmoMetricAccuracy", "18 05 20 09", [](const auto& m) {
                EXPECT_EQ(m.timestamp_delta_us(), 5);
                EXPECT_FALSE(m.has_metric_accuracy());
                EXPECT_EQ(Hex(m.unknown_fields()), "20 09");
            }));
    // The packed values are 20, 99 and 21. Only 99 is taken out; the other two close up and keep
    // their order, so an index into the parsed list need not match the position on the wire.
    cases.push_back(OutOfRange<hmo::msg::SetTracking>(
            "HmoPackedDerivations", "12 03 14 63 15", [](const auto& m) {
                ASSERT_EQ(m.derivations_size(), 2);
                EXPECT_EQ(m.derivations(0), hmo::msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL);
                EXPECT_EQ(m.derivations(1), hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL);
                EXPECT_FALSE(m.unknown_fields().empty());
            }));
    // The unknown bytes stay with the nested message that contained them, not with the outer
    // response.
    cases.push_back(OutOfRange<mm::Response>(
            "MetricsManagerAggregationType", "22 08 08 01 12 04 08 02 10 03", [](const auto& m) {
                const auto& aggregation = m.counter_data().aggregation();
                EXPECT_FALSE(aggregation.has_aggregation_type());
                EXPECT_EQ(aggregation.segment_id(), 3u);
                EXPECT_EQ(Hex(aggregation.unknown_fields()), "08 02");
            }));
    // The request_data message counts as present although its only field was set aside, so its
    // presence alone does not prove that there is a usable delivery type.
    cases.push_back(
            OutOfRange<mm::Request>("MetricsManagerDeliveryType", "2a 02 08 06", [](const auto& m) {
                ASSERT_TRUE(m.has_request_data());
                EXPECT_FALSE(m.request_data().has_delivery_type());
            }));
    cases.push_back(OutOfRange<orx_hal::hr::HeartRateData>(
            "HrAccuracy", "10 05", [](const auto& m) { EXPECT_FALSE(m.has_accuracy()); }));
    // 2f is 47, one past SWIM_LAP_COUNT (46), the last named sensor type in the name test below.
    cases.push_back(OutOfRange<orx_hal::threshold::Response>(
            "ThresholdCrossedSensorType", "1a 04 08 2f 20 01", [](const auto& m) {
                EXPECT_FALSE(m.threshold_crossed().has_sensor_type());
                EXPECT_TRUE(m.threshold_crossed().segment_transition());
            }));
    // The same undeclared sensor type 47, reached through the OEM package that reuses the enum.
    // The entry stays in the list with its debounce time.
    cases.push_back(OutOfRange<orx_hal::oem::threshold::ThresholdConfig>(
            "OemThresholdSensorType", "0a 04 08 2f 18 01", [](const auto& m) {
                ASSERT_EQ(m.debounce_params_size(), 1);
                EXPECT_FALSE(m.debounce_params(0).has_sensor_type());
                EXPECT_EQ(m.debounce_params(0).lte_debounce_ms(), 1u);
            }));
    cases.push_back(
            OutOfRange<de::Response>("DistanceElevationCounterType", "18 03", [](const auto& m) {
                EXPECT_FALSE(m.has_counter_type());
                EXPECT_EQ(Hex(m.unknown_fields()), "18 03");
            }));
    // The auto-pause alternative (field 11, tag 5a) remains selected even though its state 3 is
    // not usable, so has_auto_pause() must not be taken as proof of a state.
    cases.push_back(OutOfRange<de::Response>(
            "DistanceElevationAutoPauseState", "22 06 08 05 5a 02 08 03", [](const auto& m) {
                ASSERT_EQ(m.timestamped_data_size(), 1);
                ASSERT_TRUE(m.timestamped_data(0).has_auto_pause());
                EXPECT_FALSE(m.timestamped_data(0).auto_pause().has_state());
            }));
    // The getter falls back to the declared default, so code that must tell "other" from "not
    // understood" has to ask has_gender(). The age 40 on the wire replaces its default of 30.
    cases.push_back(
            OutOfRange<orx_hal::UserProfile>("UserProfileGender", "08 00 10 28", [](const auto& m) {
                EXPECT_FALSE(m.has_gender());
                EXPECT_EQ(m.gender(), orx_hal::UserProfile::GENDER_OTHER);
                EXPECT_EQ(m.age_years(), 40u);
            }));
    // State 4 is undeclared three levels down; the exercise type beside it and the timestamp
    // outside the event are still read.
    cases.push_back(OutOfRange<orx_hal::ar::Response>(
            "ArAutoStartState", "12 0a 0a 06 12 04 08 04 10 02 10 07", [](const auto& m) {
                const auto& auto_start = m.timestamped_data().event().auto_start();
                EXPECT_TRUE(m.timestamped_data().event().has_auto_start());
                EXPECT_FALSE(auto_start.has_state());
                EXPECT_EQ(auto_start.exercise_type(), exercise_type::RUNNING);
                EXPECT_EQ(m.timestamped_data().timestamp(), 7u);
            }));
    cases.push_back(OutOfRange<orx_hal::oem::trajectory::Response>(
            "TrajectoryLocationFlag", "1a 02 60 03", [](const auto& m) {
                ASSERT_EQ(m.locations_size(), 1);
                EXPECT_FALSE(m.locations(0).has_location_flag());
            }));
    cases.push_back(OutOfRange<orx_hal::oem::cardio_load::Response>(
            "CardioLoadDataType", "08 01 10 03", [](const auto& m) {
                EXPECT_EQ(m.request_id(), 1u);
                EXPECT_FALSE(m.has_data_type());
            }));
    cases.push_back(OutOfRange<orx_hal::trovik::Response>(
            "TrovikProviderId", "20 05", [](const auto& m) { EXPECT_FALSE(m.has_provider_id()); }));
    // The undeclared state 4 leaves the classifier entry in place with no second sleep state.
    cases.push_back(OutOfRange<orx_hal::trovik::Response>(
            "TrovikSleepState", "1a 06 08 01 32 02 10 04", [](const auto& m) {
                ASSERT_EQ(m.data_size(), 1);
                ASSERT_TRUE(m.data(0).has_sleep_classifier());
                EXPECT_FALSE(m.data(0).sleep_classifier().has_sleep_state_2());
            }));
    cases.push_back(OutOfRange<orx_hal::oem::nighttime_spo2::Request>(
            "NighttimeSpo2DeliveryType", "12 02 08 06", [](const auto& m) {
                ASSERT_TRUE(m.has_request_data());
                EXPECT_FALSE(m.request_data().has_delivery_type());
            }));
    cases.push_back(OutOfRange<orx_hal::oem::skin_temp::Request>(
            "SkinTempDeliveryType", "12 02 08 07", [](const auto& m) {
                ASSERT_TRUE(m.has_request_data());
                EXPECT_FALSE(m.request_data().has_delivery_type());
            }));
    cases.push_back(OutOfRange<orx_hal::oem::udpa::Request>(
            "UdpaDeliveryType", "12 02 08 09", [](const auto& m) {
                ASSERT_TRUE(m.has_request_data());
                EXPECT_FALSE(m.request_data().has_delivery_type());
            }));
    // 60 is 96, one past PREPARING, the value the encoding case above sends.
    cases.push_back(OutOfRange<orx_hal::water_detection_exercise_type::Request>(
            "WaterDetectionExerciseType", "12 02 08 60", [](const auto& m) {
                ASSERT_TRUE(m.has_start_workout());
                EXPECT_FALSE(m.start_workout().has_exercise_type());
            }));
    // Both lists are unpacked and hold one undeclared value each: 5, and 65536, which is one below
    // the first OEM type used above. Undeclared entries vanish from the lists, so a start request
    // can arrive with nothing to stream.
    cases.push_back(OutOfRange<orx_hal::rts::Request>(
            "RtsDataTypes", "0a 06 08 05 10 80 80 04", [](const auto& m) {
                ASSERT_TRUE(m.has_start_streaming());
                EXPECT_EQ(m.start_streaming().data_types_size(), 0);
                EXPECT_EQ(m.start_streaming().oem_data_types_size(), 0);
            }));
    // 10 is 16, one past SKIN_TEMP_SLOPE_DEGC (15). The item itself remains, without a feature.
    cases.push_back(OutOfRange<orx_hal::oem::msa::MsaConfiguration>(
            "MsaFeature", "0a 02 08 10", [](const auto& m) {
                ASSERT_EQ(m.norm_items_size(), 1);
                EXPECT_FALSE(m.norm_items(0).has_feature());
            }));
    // Unit 3 is undeclared, but the pool length 25 (19 hex) is kept, so a length can be present
    // without its unit.
    cases.push_back(OutOfRange<orx_hal::oem::swim::SwimConfiguration>(
            "SwimPoolLengthUnit", "08 19 10 03", [](const auto& m) {
                EXPECT_EQ(m.pool_length(), 25u);
                EXPECT_FALSE(m.has_pool_length_unit());
            }));
    cases.push_back(OutOfRange<hmo::msg::Profile>(
            "HmoProfileGender", "20 03", [](const auto& m) { EXPECT_FALSE(m.has_gender()); }));

    return cases;
}

class ProtoOutOfRangeEnumTest : public testing::TestWithParam<OutOfRangeCase> {};

TEST_P(ProtoOutOfRangeEnumTest, ValueReadsAsAbsent) {
    // Only decoding is tested here; the expectations are in the check function of each case.
    GetParam().check(Bytes(GetParam().wire_hex));
}

INSTANTIATE_TEST_SUITE_P(Packages, ProtoOutOfRangeEnumTest, testing::ValuesIn(OutOfRangeCases()),
                         [](const testing::TestParamInfo<OutOfRangeCase>& info) {
                             return info.param.name;
                         });

// ---- Declared defaults and name tables ------------------------------------------------------

TEST(ProtoDefaultsTest, UserProfileReadsItsDeclaredDefaults) {
    const orx_hal::UserProfile profile;
    // The getters below return non-zero values although nothing is set; has_gender() is what tells
    // a default from a stored value.
    EXPECT_FALSE(profile.has_gender());
    EXPECT_EQ(profile.gender(), orx_hal::UserProfile::GENDER_OTHER);
    EXPECT_EQ(profile.age_years(), 30u);
    EXPECT_FLOAT_EQ(profile.height_cm(), 170.0f);
    EXPECT_FLOAT_EQ(profile.weight_kg(), 73.0f);
}

TEST(ProtoNamesTest, NameTablesNameKnownValuesAndGiveEmptyTextOtherwise) {
    // Holds strings rather than references, so each name is copied out of the table when the list
    // is built.
    struct NameCase {
        std::string actual;
        std::string expected;
    };
    // Unnamed numbers are tried both past an end, such as 47, 96 and 16, and in gaps: 498 lies
    // between the named 303 and 999. Callers get empty text for them and have to supply their own
    // fallback.
    const NameCase cases[] = {
            {hmo::msg::CanonicalType_Name(303), "CANONICAL_TYPE_CALORIES"},
            {hmo::msg::CanonicalType_Name(999), "CANONICAL_TYPE_OPAQUE_OEM_END"},
            {hmo::msg::CanonicalType_Name(498), ""},
            {orx_hal::threshold::ThresholdSensorType_Name(46), "SWIM_LAP_COUNT"},
            {orx_hal::threshold::ThresholdSensorType_Name(47), ""},
            {orx_hal::oem::OemMetricDataType_Name(131079),
             "OEM_METRIC_DATA_TYPE_CARDIO_LOAD_ACTIVE_TOTAL"},
            {orx_hal::oem::OemMetricDataType_Name(65536), ""},
            {exercise_type::ExerciseType_Name(95), "PREPARING"},
            {exercise_type::ExerciseType_Name(96), ""},
            {orx_hal::oem::msa::MsaConfiguration::MsaInputFeatIndex_Name(15),
             "SKIN_TEMP_SLOPE_DEGC"},
            {orx_hal::oem::msa::MsaConfiguration::MsaInputFeatIndex_Name(16), ""},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

}  // namespace
