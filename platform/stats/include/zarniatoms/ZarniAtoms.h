// Host stand-in for the maker's vendor atom definitions: the atoms this daemon reports.
#pragma once

#include <cstdint>

namespace android::hardware::tolvar::zarni::vendor {

// Atom ids.
constexpr int32_t kOrxHalRequestFailed = 100206;

// Field values of OrxHalRequestFailed.
enum OrxHalRequestFailed_ErrorCode : int32_t {
    // Zero is a real code here, so a value-initialised field reads as the unspecified error.
    OrxHalRequestFailed_ErrorCode_UNSPECIFIED_ERROR = 0,
    OrxHalRequestFailed_ErrorCode_OPERATION_FAILED = 1,
    OrxHalRequestFailed_ErrorCode_INVALID_ARGUMENT = 2,
    // The numbering goes from 2 to 4; a code cannot be found by counting enumerators.
    OrxHalRequestFailed_ErrorCode_UNSUPPORTED_OPERATION = 4,
};

// Starts at 1, so a zeroed field matches no request type. Every number is written out, which means
// that moving a line or inserting one leaves the reported values of the others unchanged.
enum OrxHalRequestFailed_RequestType : int32_t {
    OrxHalRequestFailed_RequestType_START_TRACKING = 1,
    OrxHalRequestFailed_RequestType_PAUSE_TRACKING = 2,
    OrxHalRequestFailed_RequestType_RESUME_TRACKING = 3,
    OrxHalRequestFailed_RequestType_STOP_TRACKING = 4,
    OrxHalRequestFailed_RequestType_UPDATE_TRACKING_CONFIG = 5,
    OrxHalRequestFailed_RequestType_FLUSH = 6,
    OrxHalRequestFailed_RequestType_START_AUTOMATIC_EXERCISE_DETECTION = 7,
    OrxHalRequestFailed_RequestType_STOP_AUTOMATIC_EXERCISE_DETECTION = 8,
    OrxHalRequestFailed_RequestType_RESET_DATA_TYPE_OFFSETS = 9,
    OrxHalRequestFailed_RequestType_ADD_GOAL = 10,
    OrxHalRequestFailed_RequestType_REMOVE_GOAL = 11,
    OrxHalRequestFailed_RequestType_SET_HEART_RATE_ALERT_PARAMS = 12,
    OrxHalRequestFailed_RequestType_SET_PROFILE = 13,
    OrxHalRequestFailed_RequestType_SET_OEM_CUSTOM_CONFIGURATION = 14,
    OrxHalRequestFailed_RequestType_START_TRACKING_WITH_AGGREGATIONS = 15,
    OrxHalRequestFailed_RequestType_START_NEW_AGGREGATIONS = 16,
    OrxHalRequestFailed_RequestType_MSL_CONVERSION = 17,
    OrxHalRequestFailed_RequestType_REMOVE_GOAL_BY_ID = 18,
    OrxHalRequestFailed_RequestType_SET_SWIMMING_POOL_LENGTH_METERS = 19,
    OrxHalRequestFailed_RequestType_SET_GOLF_SHOT_DETECTION_PARAMS = 20,
    // 21 and 22 have no name in this enum, so a loop from the first to the last value would pass
    // through numbers that stand for no enumerator.
    OrxHalRequestFailed_RequestType_DATA_DELIVERY = 23,
};

}  // namespace android::hardware::tolvar::zarni::vendor
