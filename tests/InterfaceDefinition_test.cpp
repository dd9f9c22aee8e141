// Holds the host build of the interface package (platform/healthservices) against the interface
// definition in aidl/: every enumeration value and name, every parcelable and union field in order
// with its type and default, every operation of both interfaces in transaction order with its
// argument and result types. Either side changed alone fails here.
#include <aidl/vendor/tolvar_vesperine/healthservices/AchievedGoal.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationCapabilities.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationConfig.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationConfigWithStartInfo.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationInfo.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationTransitionConfig.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AutoExerciseEvent.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AutoStartCapabilities.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AutoStartConfig.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AutoStartEvent.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AvailabilityUpdate.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ConnectedDevicesCapabilities.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataTypeGoal.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataTypeOffset.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataUpdate.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseEvent.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/Gender.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/GolfShotDetectionParams.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/HealthEvent.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/HrAlertParams.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServicesCallback.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/LocationData.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricData.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricOffset.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricValue.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricsMapping.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/StatsData.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/StatsOffset.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/StatsValue.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/TrackingConfig.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/AidlReader.h"

namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
using ::testing::IsEmpty;
using testing_support::AidlDeclaration;
using testing_support::AidlKind;
using testing_support::AidlPackage;

// The package name in dotted form. It is checked against each file's package line, used as the
// prefix of allowed imports, and joined with an interface's name to give the expected descriptor.
// AidlDirectory() spells the same name as path components, so a rename has to touch both places.
constexpr char kPackage[] = "vendor.tolvar_vesperine.healthservices";

// Takes the path the compiler was given for this source and goes up two levels, so
// "/src/tests/InterfaceDefinition_test.cpp" gives "/src". The result holds only while this file
// sits exactly one directory below the root; if the compiler was given a relative path, the result
// is relative to the working directory too.
std::filesystem::path SourceRoot() {
    return std::filesystem::path(__FILE__).parent_path().parent_path();
}

std::filesystem::path AidlDirectory() {
    return SourceRoot() / "aidl" / "vendor" / "tolvar_vesperine" / "healthservices";
}

// ---- The host build, described from its own code ----------------------------------------------

// The interface name of each enumeration; parcelables and unions name themselves in their text
// form, interfaces in their descriptor.
template <typename E>
constexpr const char* kEnumName = nullptr;
// The primary template stays nullptr, which AidlTypeOf turns into a compile error for an
// enumeration without a specialisation here. The text must be the simple name used in the
// definition, because it serves both as the key for AidlPackage::Find and as the type name
// compared with fields and arguments.
template <>
constexpr const char* kEnumName<hal::DataType> = "DataType";
template <>
constexpr const char* kEnumName<hal::ExerciseType> = "ExerciseType";
template <>
constexpr const char* kEnumName<hal::AggregationType> = "AggregationType";
template <>
constexpr const char* kEnumName<hal::Gender> = "Gender";
// For an enumeration nested in other types only the last part of the name is given. The reader
// stores the qualified name on the declaration, but lookups and field types work with the simple
// one.
template <>
constexpr const char*
        kEnumName<hal::AvailabilityUpdate::DataTypeAvailability::DataTypeAvailabilityStatus> =
                "DataTypeAvailabilityStatus";
template <>
constexpr const char*
        kEnumName<hal::AvailabilityUpdate::LocationAvailability::LocationAvailabilityStatus> =
                "LocationAvailabilityStatus";

// These three traits pick the container branches of AidlTypeOf. They match the bare type only: a
// const or reference-qualified vector would fall through to false, which is why callers strip
// qualifiers with std::remove_cvref_t first.
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// "a.b.C" gives "C", and a name without a dot comes back whole. It reduces interface descriptors
// to type names, and qualified enumerator defaults to the bare name that the text form prints.
std::string LastPart(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The interface type that the host build's C++ type stands for, in the reader's normalised form.
template <typename T>
std::string AidlTypeOf() {
    // The chain is decided at compile time and the branches not taken are never instantiated. That
    // lets the last branch call toString() on a default value although bool, numbers and vectors
    // have no such member.
    if constexpr (std::is_same_v<T, bool>) {
        return "boolean";
    } else if constexpr (std::is_same_v<T, int8_t>) {
        return "byte";
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return "int";
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return "long";
    } else if constexpr (std::is_same_v<T, float>) {
        return "float";
    } else if constexpr (std::is_same_v<T, double>) {
        return "double";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "String";
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
        // The byte array has to be tested before the general vector branch. There the element type
        // uint8_t would be looked up by itself, match none of the scalar branches (a single byte
        // is int8_t) and end in the last branch, which cannot compile for it.
        return "byte[]";
    } else if constexpr (IsVector<T>::value) {
        // Recursion names the element first, so a vector of int32_t gives "int[]" and a vector of
        // a parcelable gives that parcelable's name followed by "[]".
        return AidlTypeOf<typename T::value_type>() + "[]";
    } else if constexpr (IsOptional<T>::value) {
        // The prefix goes in front of the complete inner type: an optional vector of int32_t
        // becomes "@nullable int[]". ZeroText, ndk_form and check_type look for exactly this
        // prefix, including its trailing space.
        return "@nullable " + AidlTypeOf<typename T::value_type>();
    } else if constexpr (IsSharedPtr<T>::value) {
        // An interface is recognised by its shared pointer and named from its descriptor. A shared
        // pointer does not tell whether the definition marked the type nullable, so
        // CompareInterfaces drops that mark on its side before comparing.
        return LastPart(T::element_type::descriptor);
    } else if constexpr (std::is_enum_v<T>) {
        // Without this check a missing specialisation would build a std::string from a null
        // pointer at run time; here it stops the build and says where to add the name.
        static_assert(kEnumName<T> != nullptr, "name the enumeration in kEnumName");
        return kEnumName<T>;
    } else {
        // Parcelables and unions are named by their own text form: a default value printing
        // "MetricOffset{dataType: ...}" yields "MetricOffset". The type must be
        // default-constructible for this.
        const std::string text = T{}.toString();
        return text.substr(0, text.find('{'));
    }
}

// A parcelable's or union's text form split into its fields: "T{a: 1, b: U{c: 2}}" gives
// {{"a", "1"}, {"b", "U{c: 2}"}}.
std::vector<std::pair<std::string, std::string>> PrintedFields(const std::string& text) {
    // The result keeps the printed order, which CompareRecords relies on when it matches fields by
    // index.
    std::vector<std::pair<std::string, std::string>> fields;
    const size_t open = text.find('{');
    // Text that is not of the form "Name{...}" yields no fields. An empty text has no brace
    // either, so the first test ends the condition before back() could be called on it.
    if (open == std::string::npos || text.back() != '}') return fields;
    // Drops the name and the outer braces. For "T{a: 1}" the size is 7 and the brace is at 1, so 7
    // - 1 - 2 = 4 characters remain: "a: 1".
    const std::string body = text.substr(open + 1, text.size() - open - 2);
    int depth = 0;
    size_t start = 0;
    // The loop runs one step past the last character on purpose: the final field has no separator
    // after it and is only stored in that extra step.
    for (size_t i = 0; i <= body.size(); ++i) {
        if (i < body.size()) {
            const char c = body[i];
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') --depth;
            // A comma ends a field only outside nested braces and brackets. In "a: 1, b: U{c: 2,
            // d: 3}" the first comma is at depth 0 and splits, while the second is at depth 1 and
            // stays inside the value of b.
            if (!(depth == 0 && body.compare(i, 2, ", ") == 0)) continue;
        }
        const std::string field = body.substr(start, i - start);
        // An empty body, as in "AutoStartEvent{}", reaches this point once with an empty piece.
        // Skipping it makes a type without members come out with zero fields rather than one
        // nameless field.
        if (!field.empty()) {
            // Splitting at the first ": " leaves colons of nested records in the value. A piece
            // without one becomes a name with an empty value, since substr(0, npos) takes the
            // whole piece.
            const size_t colon = field.find(": ");
            fields.emplace_back(field.substr(0, colon),
                                colon == std::string::npos ? "" : field.substr(colon + 2));
        }
        // Steps over the two characters of ", " so that the next field starts at its name. After
        // the final step the value is not used again.
        start = i + 2;
    }
    return fields;
}

// An enumeration of the host build with its C++ type erased. Values travel as int64_t, so
// enumerations with different backing types fit in one list and go through the same comparison
// loop.
struct StandInEnum {
    std::string name;
    std::string backing;
    // CompareEnums clamps its search for unnamed values to this range, so that a probe is not
    // converted to a different value when it is cast back to the enumeration.
    int64_t min = 0;  // the backing type's range
    int64_t max = 0;
    std::function<std::string(int64_t)> text_of;
};

// Collects what CompareEnums needs while the C++ type is still known: its name, the name of its
// backing type, the limits of that type (-128 to 127 for int8_t) and a function that prints a
// value.
template <typename E>
StandInEnum Enum() {
    using Backing = std::underlying_type_t<E>;
    // The unqualified toString call is resolved through the enumeration's own namespace, so the
    // same lambda works for top-level and nested enumerations. It captures nothing and can safely
    // outlive this function.
    return {kEnumName<E>, AidlTypeOf<Backing>(), std::numeric_limits<Backing>::min(),
            std::numeric_limits<Backing>::max(),
            [](int64_t value) { return toString(static_cast<E>(value)); }};
}

// One member of a parcelable or one alternative of a union. The type is held as text in the
// reader's normalised form, so that comparing it with the definition is a plain string comparison.
struct StandInField {
    std::string name;  // the member's name in the code
    std::string type;
    // Stays -1 for parcelable members, because FIELD does not set it; CompareRecords looks at it
    // for unions only.
    int tag = -1;  // unions: the alternative's tag value
};

// A parcelable or union as the code has it, described from two sources: the member list written in
// DescribeStandIn, and what toString() prints. CompareRecords holds them against each other as
// well as against the definition, so a member forgotten in the list shows up.
struct StandInRecord {
    std::string name;
    AidlKind kind = AidlKind::kParcelable;
    std::vector<StandInField> fields;
    // The text form of a default-constructed value (parcelables) or the alternative names that
    // the text form prints for each alternative, in the order of `fields` (unions).
    std::vector<std::pair<std::string, std::string>> printed;
};

// Makes the name and the type from the same token, so the two cannot drift apart. A member that
// was renamed or removed in the code fails to compile here, while a changed type passes through
// into the text and is reported by CompareRecords.
#define FIELD(T, member) \
    StandInField { #member, AidlTypeOf < std::remove_cvref_t < decltype(T::member)>>() }

// Describes a parcelable from its hand-listed members, which must be given in declaration order
// because they are matched by index later. An empty list is valid for types without members.
template <typename T>
StandInRecord Parcelable(std::vector<StandInField> fields) {
    // Printing a default-constructed value supplies the names and order used by the text form and
    // also the default values, which CompareRecords checks against the initialisers in the
    // definition.
    return {AidlTypeOf<T>(), AidlKind::kParcelable, std::move(fields),
            PrintedFields(T{}.toString())};
}

// One alternative of union U: its name in the code, its tag value, its type, and the name that
// the text form prints for a value holding it.
#define ALTERNATIVE(U, alternative)                                                          \
    std::make_pair(                                                                          \
            StandInField{#alternative,                                                       \
                         AidlTypeOf<std::remove_cvref_t<                                     \
                                 decltype(std::declval<const U&>()                           \
                                                  .template get<U::Tag::alternative>())>>(), \
                         static_cast<int>(U::Tag::alternative)},                             \
            U::template make<U::Tag::alternative>().toString())

// Unpacks the pairs made by ALTERNATIVE into the two parallel lists of a record. Afterwards
// `printed` is one entry longer than `fields`, the extra entry being the one for the default
// value.
template <typename U>
StandInRecord Union(std::vector<std::pair<StandInField, std::string>> alternatives) {
    StandInRecord record{AidlTypeOf<U>(), AidlKind::kUnion, {}, {}};
    for (auto& [field, text] : alternatives) {
        record.fields.push_back(field);
        const auto printed = PrintedFields(text);
        // A value holding one alternative prints exactly that one, so the first pair is the one
        // wanted. If the text does not parse, an empty name is stored in its place; that keeps the
        // indices aligned and makes CompareRecords report a name mismatch.
        record.printed.push_back(printed.empty() ? std::make_pair(std::string(), text)
                                                 : printed.front());
    }
    // The default value holds the first alternative, as the definition's default does.
    const auto printed_default = PrintedFields(U{}.toString());
    // This entry must come last: CompareRecords reads it with back(), and entries before it have
    // to share their index with `fields`. Its second part holds the name of the alternative, not a
    // value.
    record.printed.emplace_back(
            "(default)", printed_default.empty() ? std::string() : printed_default.front().first);
    return record;
}

// One interface operation, taken apart from the signature of its C++ member function. The result
// type and the argument types are kept separate, as in the definition, although C++ passes both as
// parameters.
struct StandInOperation {
    std::string name;
    uint32_t code = 0;
    // "void" also serves as the sign that no result pointer has been met yet; AddArgument depends
    // on this starting value.
    std::string return_type = "void";
    std::vector<std::string> argument_types;
    // Turns false when a parameter follows the result pointer, which CompareInterfaces then
    // reports.
    bool out_pointer_last = true;
};

// Files one C++ parameter under result or argument. The NDK form of an operation returns a status
// and delivers its result through a trailing pointer, so (const std::string&,
// std::vector<int32_t>*) is recorded as one "String" argument and the result "int[]". It must be
// called in parameter order.
template <typename A>
void AddArgument(StandInOperation* operation) {
    if constexpr (std::is_pointer_v<A>) {
        operation->return_type = AidlTypeOf<std::remove_pointer_t<A>>();
    } else {
        // An argument after the result pointer would not be generated code.
        if (operation->return_type != "void") operation->out_pointer_last = false;
        // Object arguments arrive as const references; stripping the qualifiers gives AidlTypeOf
        // the bare type that its traits and comparisons match.
        operation->argument_types.push_back(AidlTypeOf<std::remove_cvref_t<A>>());
    }
}

// The member-function pointer is never called. It is passed only so that the compiler deduces the
// parameter types, which makes the description follow the real signature. A function that does not
// return ndk::ScopedAStatus does not match and fails to compile.
template <typename I, typename... Args>
StandInOperation Operation(const char* name, uint32_t code, ndk::ScopedAStatus (I::*)(Args...)) {
    // Starts as an operation without result or arguments. The comma fold below then runs
    // AddArgument from left to right, an order the language guarantees and which the check on the
    // result pointer needs.
    StandInOperation operation{name, code, "void", {}, true};
    (AddArgument<Args>(&operation), ...);
    return operation;
}

// One token supplies the printed name, the transaction constant and the member function, so an
// entry in the list cannot pair the name of one operation with the code of another.
#define OPERATION(I, op) Operation(#op, I::TRANSACTION_##op, &I::op)

// An interface of the host build. Its operations may be listed in any order, as CompareInterfaces
// sorts them by transaction code before matching them with the definition.
struct StandInInterface {
    std::string name;
    std::string descriptor;
    int32_t version = 0;
    std::vector<StandInOperation> operations;
};

// The complete description of the host build, in the same terms as AidlPackage. The comparisons
// take it by const reference, so one instance can serve the whole suite.
struct StandIn {
    std::vector<StandInEnum> enums;
    std::vector<StandInRecord> records;
    std::vector<StandInInterface> interfaces;
};

// Lists by hand the types and interfaces of the host build. C++ cannot enumerate them, so a new
// type has to be added here; until then, a type present in the definition is reported as having no
// code. The aliases only shorten nested names and do not reach the messages, since names are taken
// from kEnumName, toString() or the descriptor.
StandIn DescribeStandIn() {
    using hal::AutoExerciseEvent;
    using hal::AvailabilityUpdate;
    using DataTypeAvailability = AvailabilityUpdate::DataTypeAvailability;
    using LocationAvailability = AvailabilityUpdate::LocationAvailability;
    using GoalThreshold = hal::DataTypeGoal::GoalThreshold;
    using IntStatsValue = hal::StatsValue::IntStatsValue;
    using FloatStatsValue = hal::StatsValue::FloatStatsValue;
    using AutoPauseEvent = AutoExerciseEvent::AutoPauseEvent;
    using AutoStopEvent = AutoExerciseEvent::AutoStopEvent;
    using AutoStartDetectedEvent = AutoExerciseEvent::AutoStartDetectedEvent;
    using Entry = hal::AutoStartCapabilities::Entry;
    using hal::IHealthServices;
    using hal::IHealthServicesCallback;

    StandIn stand_in;
    // An enumeration needs its kEnumName specialisation as well as an entry here. The
    // specialisation lets it be used as a field type; the entry is what has its values compared.
    stand_in.enums = {
            Enum<hal::DataType>(),
            Enum<hal::ExerciseType>(),
            Enum<hal::AggregationType>(),
            Enum<hal::Gender>(),
            Enum<DataTypeAvailability::DataTypeAvailabilityStatus>(),
            Enum<LocationAvailability::LocationAvailabilityStatus>(),
    };
    // The order of the records is free, as they are looked up by name. The order of the members
    // inside a record matters: index i here is compared with field i of the definition, and for a
    // union also with its tag.
    stand_in.records = {
            Parcelable<hal::TrackingConfig>({FIELD(hal::TrackingConfig, exerciseType),
                                             FIELD(hal::TrackingConfig, enableGpsControl),
                                             FIELD(hal::TrackingConfig, maxReportLatencyMs),
                                             FIELD(hal::TrackingConfig, configFlag)}),
            Union<hal::DataTypeOffset>({ALTERNATIVE(hal::DataTypeOffset, metricOffset),
                                        ALTERNATIVE(hal::DataTypeOffset, statsOffset)}),
            Parcelable<hal::MetricOffset>(
                    {FIELD(hal::MetricOffset, dataType), FIELD(hal::MetricOffset, offsetValue)}),
            Union<hal::MetricValue>({ALTERNATIVE(hal::MetricValue, intValue),
                                     ALTERNATIVE(hal::MetricValue, floatValue),
                                     ALTERNATIVE(hal::MetricValue, byteValue)}),
            Parcelable<hal::StatsOffset>({FIELD(hal::StatsOffset, dataType),
                                          FIELD(hal::StatsOffset, numSampleDataPoints),
                                          FIELD(hal::StatsOffset, activeTrackingDurationMs),
                                          FIELD(hal::StatsOffset, offsetValues)}),
            Union<hal::StatsValue>({ALTERNATIVE(hal::StatsValue, intStatsValue),
                                    ALTERNATIVE(hal::StatsValue, floatStatsValue)}),
            Parcelable<IntStatsValue>({FIELD(IntStatsValue, minimumValue),
                                       FIELD(IntStatsValue, maximumValue),
                                       FIELD(IntStatsValue, averageValue)}),
            Parcelable<FloatStatsValue>({FIELD(FloatStatsValue, minimumValue),
                                         FIELD(FloatStatsValue, maximumValue),
                                         FIELD(FloatStatsValue, averageValue)}),
            Parcelable<hal::AggregationInfo>({FIELD(hal::AggregationInfo, aggregationType),
                                              FIELD(hal::AggregationInfo, id)}),
            Parcelable<hal::DataTypeGoal>(
                    {FIELD(hal::DataTypeGoal, dataType), FIELD(hal::DataTypeGoal, threshold),
                     FIELD(hal::DataTypeGoal, goalKind), FIELD(hal::DataTypeGoal, id),
                     FIELD(hal::DataTypeGoal, goalField3), FIELD(hal::DataTypeGoal, goalField4),
                     FIELD(hal::DataTypeGoal, aggregationInfo)}),
            Union<GoalThreshold>({ALTERNATIVE(GoalThreshold, floatValue),
                                  ALTERNATIVE(GoalThreshold, intValue),
                                  ALTERNATIVE(GoalThreshold, byteValue)}),
            Parcelable<hal::AchievedGoal>({FIELD(hal::AchievedGoal, goal),
                                           FIELD(hal::AchievedGoal, timestampNanos),
                                           FIELD(hal::AchievedGoal, goalId)}),
            Parcelable<hal::AggregationConfig>(
                    {FIELD(hal::AggregationConfig, dataTypes),
                     FIELD(hal::AggregationConfig, offsets),
                     FIELD(hal::AggregationConfig, aggregationType),
                     FIELD(hal::AggregationConfig, optionalSegmentExerciseType)}),
            Parcelable<hal::AggregationConfigWithStartInfo>(
                    {FIELD(hal::AggregationConfigWithStartInfo, id),
                     FIELD(hal::AggregationConfigWithStartInfo, elapsedTimeSinceBootNanos),
                     FIELD(hal::AggregationConfigWithStartInfo, aggregationConfig)}),
            Parcelable<hal::AggregationTransitionConfig>(
                    {FIELD(hal::AggregationTransitionConfig, goal),
                     FIELD(hal::AggregationTransitionConfig, nextAggregationConfig)}),
            Parcelable<hal::AggregationCapabilities>(
                    {FIELD(hal::AggregationCapabilities, supportedAggregationTypes)}),
            Parcelable<hal::ConnectedDevicesCapabilities>(
                    {FIELD(hal::ConnectedDevicesCapabilities, supportedCapabilities)}),
            Parcelable<hal::MetricsMapping>({FIELD(hal::MetricsMapping, exerciseTypes),
                                             FIELD(hal::MetricsMapping, dataTypes)}),
            Parcelable<hal::AutoStartConfig>({FIELD(hal::AutoStartConfig, exerciseType),
                                              FIELD(hal::AutoStartConfig, latencyMs)}),
            Parcelable<hal::AutoStartEvent>({}),
            Parcelable<hal::AutoStartCapabilities>({FIELD(hal::AutoStartCapabilities, entries)}),
            Parcelable<Entry>({FIELD(Entry, exerciseType), FIELD(Entry, dataTypes)}),
            Parcelable<hal::HrAlertParams>({FIELD(hal::HrAlertParams, alertType),
                                            FIELD(hal::HrAlertParams, durationSeconds),
                                            FIELD(hal::HrAlertParams, thresholdBpm)}),
            Parcelable<hal::GolfShotDetectionParams>({}),
            Union<AvailabilityUpdate>({ALTERNATIVE(AvailabilityUpdate, dataTypeAvailability),
                                       ALTERNATIVE(AvailabilityUpdate, locationAvailability)}),
            Parcelable<DataTypeAvailability>(
                    {FIELD(DataTypeAvailability, dataType),
                     FIELD(DataTypeAvailability, dataTypeAvailabilityStatus),
                     FIELD(DataTypeAvailability, elapsedTimeSinceBootNanos)}),
            Parcelable<LocationAvailability>(
                    {FIELD(LocationAvailability, locationAvailabilityStatus),
                     FIELD(LocationAvailability, elapsedTimeSinceBootNanos)}),
            Union<hal::DataUpdate>({ALTERNATIVE(hal::DataUpdate, metricData),
                                    ALTERNATIVE(hal::DataUpdate, locationData),
                                    ALTERNATIVE(hal::DataUpdate, statsData),
                                    ALTERNATIVE(hal::DataUpdate, healthEvent),
                                    ALTERNATIVE(hal::DataUpdate, autoExerciseEvent),
                                    ALTERNATIVE(hal::DataUpdate, exerciseEvent)}),
            Parcelable<hal::MetricData>(
                    {FIELD(hal::MetricData, dataType), FIELD(hal::MetricData, timestampNanos),
                     FIELD(hal::MetricData, value), FIELD(hal::MetricData, accuracy),
                     FIELD(hal::MetricData, aggregationInfo)}),
            Parcelable<hal::LocationData>(
                    {FIELD(hal::LocationData, latitude), FIELD(hal::LocationData, longitude),
                     FIELD(hal::LocationData, timestampNanos), FIELD(hal::LocationData, gnssField5),
                     FIELD(hal::LocationData, gnssField8)}),
            Parcelable<hal::StatsData>(
                    {FIELD(hal::StatsData, dataType), FIELD(hal::StatsData, timestampNanos),
                     FIELD(hal::StatsData, value), FIELD(hal::StatsData, aggregationInfo)}),
            Parcelable<hal::HealthEvent>({FIELD(hal::HealthEvent, timestampNanos),
                                          FIELD(hal::HealthEvent, type),
                                          FIELD(hal::HealthEvent, heartRateSamples)}),
            Union<AutoExerciseEvent>({ALTERNATIVE(AutoExerciseEvent, autoPause),
                                      ALTERNATIVE(AutoExerciseEvent, autoStop),
                                      ALTERNATIVE(AutoExerciseEvent, autoStart)}),
            Parcelable<AutoPauseEvent>(
                    {FIELD(AutoPauseEvent, timestampNanos), FIELD(AutoPauseEvent, stateFlag)}),
            Parcelable<AutoStopEvent>({FIELD(AutoStopEvent, timestampNanos)}),
            Parcelable<AutoStartDetectedEvent>({FIELD(AutoStartDetectedEvent, timestampNanos),
                                                FIELD(AutoStartDetectedEvent, exerciseType),
                                                FIELD(AutoStartDetectedEvent, detectionState)}),
            Parcelable<hal::ExerciseEvent>({}),
    };
    // The first text is the name looked up in the definition; the descriptor comes from the code
    // and is checked on its own. An operation that is added to an interface needs a line here,
    // otherwise the number of operations differs.
    stand_in.interfaces = {
            {"IHealthServices",
             IHealthServices::descriptor,
             IHealthServices::version,
             {
                     OPERATION(IHealthServices, getSupportedGoals),
                     OPERATION(IHealthServices, getSupportedMetrics),
                     OPERATION(IHealthServices, getAutoStartCapabilities),
                     OPERATION(IHealthServices, getAutoPauseAndResumeEnabledExerciseTypes),
                     OPERATION(IHealthServices, getAutoStopEnabledExerciseTypes),
                     OPERATION(IHealthServices, startAutomaticExerciseDetection),
                     OPERATION(IHealthServices, stopAutomaticExerciseDetection),
                     OPERATION(IHealthServices, startTracking),
                     OPERATION(IHealthServices, pauseTracking),
                     OPERATION(IHealthServices, resumeTracking),
                     OPERATION(IHealthServices, stopTracking),
                     OPERATION(IHealthServices, flush),
                     OPERATION(IHealthServices, updateTrackingConfig),
                     OPERATION(IHealthServices, resetDataTypeOffsets),
                     OPERATION(IHealthServices, addGoal),
                     OPERATION(IHealthServices, removeGoal),
                     OPERATION(IHealthServices, setDataListener),
                     OPERATION(IHealthServices, setHeartRateAlertParams),
                     OPERATION(IHealthServices, setProfile),
                     OPERATION(IHealthServices, setSwimmingPoolLength),
                     OPERATION(IHealthServices, setGolfShotDetectionParams),
                     OPERATION(IHealthServices, setOemCustomConfiguration),
                     OPERATION(IHealthServices, setTestMode),
                     OPERATION(IHealthServices, getSupportedMetricsMapping),
                     OPERATION(IHealthServices, startTrackingWithAggregations),
                     OPERATION(IHealthServices, startNewAggregations),
                     OPERATION(IHealthServices, setSwimmingPoolLengthMeters),
                     OPERATION(IHealthServices, removeGoalById),
                     OPERATION(IHealthServices, scheduleAggregationTransition),
                     OPERATION(IHealthServices, cancelScheduledAggregationTransition),
                     OPERATION(IHealthServices, getConnectedDevicesCapabilities),
                     OPERATION(IHealthServices, getAggregationCapabilities),
             }},
            {"IHealthServicesCallback",
             IHealthServicesCallback::descriptor,
             IHealthServicesCallback::version,
             {
                     OPERATION(IHealthServicesCallback, onAvailabilityUpdate),
                     OPERATION(IHealthServicesCallback, onDataUpdate),
                     OPERATION(IHealthServicesCallback, onFlushCompleted),
                     OPERATION(IHealthServicesCallback, onGoalsAchieved),
                     OPERATION(IHealthServicesCallback, onAggregationsStarted),
             }},
    };
    return stand_in;
}

// ---- The comparisons: each returns one line per difference --------------------------------------

using Differences = std::vector<std::string>;

// The numeric types whose zero prints as "0" in the text form. "boolean" is left out because it
// prints "false", which ZeroText handles separately.
bool IsPrimitiveNumber(const std::string& type) {
    static const std::set<std::string> kNumbers = {"byte", "int", "long", "float", "double"};
    return kNumbers.count(type) != 0;
}

// Compares in both directions. Enumerators of the definition must print under their own name,
// values the definition leaves unnamed must print as plain numbers, and finally enumerations of
// the definition that the code lacks are listed.
Differences CompareEnums(const AidlPackage& aidl, const StandIn& stand_in) {
    Differences differences;
    std::set<std::string> described;
    for (const StandInEnum& standin_enum : stand_in.enums) {
        described.insert(standin_enum.name);
        const AidlDeclaration* declaration = aidl.Find(standin_enum.name);
        if (declaration == nullptr || declaration->kind != AidlKind::kEnum) {
            differences.push_back(standin_enum.name + ": no such enumeration in the definition");
            // The rest of the loop body dereferences the declaration, which may be null here, so a
            // missing enumeration yields this one line and nothing further.
            continue;
        }
        if (declaration->backing != standin_enum.backing) {
            differences.push_back(standin_enum.name + ": backed by " + declaration->backing +
                                  " in the definition, " + standin_enum.backing + " in the code");
        }
        // An ordered map, because the first and last keys give the bounds of the scan below. If
        // two enumerators share a value, the later one overwrites the earlier in the map, but both
        // have already been compared with the printed name.
        std::map<int64_t, std::string> named;
        for (const auto& enumerator : declaration->enumerators) {
            named[enumerator.value] = enumerator.name;
            const std::string printed = standin_enum.text_of(enumerator.value);
            if (printed != enumerator.name) {
                differences.push_back(standin_enum.name + "." + enumerator.name + " = " +
                                      std::to_string(enumerator.value) + ": the code names " +
                                      std::to_string(enumerator.value) + " '" + printed + "'");
            }
        }
        // An enumeration without enumerators gives no lowest or highest value to scan around, and
        // begin() of an empty map must not be dereferenced.
        if (named.empty()) continue;
        // A value the definition does not name must print as its number: an enumerator the code
        // has beyond the definition shows up here.
        const int64_t low = std::max(standin_enum.min, named.begin()->first - 256);
        // The scan reaches 256 beyond the named values on either side, clamped to the backing
        // type. With int backing and names for 0 to 2 it covers -256 to 258; with byte backing it
        // is cut to -128 to 127, which is the whole type.
        const int64_t high = std::min(standin_enum.max, named.rbegin()->first + 256);
        for (int64_t value = low; value <= high; ++value) {
            if (named.count(value) != 0) continue;
            const std::string printed = standin_enum.text_of(value);
            // An unnamed value is expected to print as digits. If the last enumerator of Gender is
            // dropped from the definition, 2 becomes unnamed while the code still prints 'OTHER'
            // for it, and that is reported here.
            if (printed != std::to_string(value)) {
                differences.push_back(standin_enum.name + ": the code names " +
                                      std::to_string(value) + " '" + printed +
                                      "', the definition does not");
            }
        }
    }
    // The opposite direction. `described` holds simple names, while a nested declaration carries a
    // qualified one such as "T.Kind", so both forms are tried before the enumeration counts as
    // missing.
    for (const AidlDeclaration& declaration : aidl.declarations) {
        if (declaration.kind == AidlKind::kEnum && described.count(declaration.name) == 0 &&
            described.count(declaration.SimpleName()) == 0) {
            differences.push_back(declaration.name + ": the code has no such enumeration");
        }
    }
    return differences;
}

// What the code's default value must print for a field without an initialiser in the definition
// (empty: not checked here; parcelables and unions are checked as records of their own).
std::string ZeroText(const std::string& type, const StandIn& stand_in) {
    // Has to be tested before the array suffix: "@nullable int[]" ends in "[]" too, but its
    // default is an absent value, printed as "(null)".
    if (type.rfind("@nullable ", 0) == 0) return "(null)";
    if (type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0) return "[]";
    if (type == "boolean") return "false";
    if (IsPrimitiveNumber(type)) return "0";
    for (const StandInEnum& standin_enum : stand_in.enums) {
        // An enumeration member without initialiser holds 0, which prints as the enumerator's
        // name, or as "0" if no enumerator has that value. Asking the code for the text covers
        // both.
        if (standin_enum.name == type) return standin_enum.text_of(0);
    }
    // The caller takes the empty text as "nothing to compare". Strings and nested parcelables or
    // unions end up here.
    return "";
}

// Compares an initialiser as written in the definition with the default as printed by the code.
// Numbers are compared by value, so "1.0f" equals "1.000000"; anything else is compared as text
// after dropping the qualifier, so "DataType.PASSIVE_DISTANCE" equals "PASSIVE_DISTANCE".
bool SameDefault(const std::string& declared, const std::string& printed) {
    char* end_declared = nullptr;
    char* end_printed = nullptr;
    std::string number = declared;
    // strtod stops in front of a literal suffix, so "0.5f" would not count as fully read. Only the
    // copy is shortened; `declared` stays complete for the text comparison at the end.
    if (!number.empty() && (number.back() == 'f' || number.back() == 'L')) number.pop_back();
    const double declared_value = std::strtod(number.c_str(), &end_declared);
    const double printed_value = std::strtod(printed.c_str(), &end_printed);
    // Both texts must be numbers from start to end. The tests for emptiness are needed because
    // strtod on an empty string also leaves its end pointer at the terminator, which would make an
    // empty text look like a valid 0.
    if (!number.empty() && *end_declared == '\0' && !printed.empty() && *end_printed == '\0') {
        return declared_value == printed_value;
    }
    return LastPart(declared) == printed;
}

// Matches parcelables and unions by name and their members by position. One wrong member does not
// stop the loop, so a single run lists the remaining differences of a record as well.
Differences CompareRecords(const AidlPackage& aidl, const StandIn& stand_in) {
    Differences differences;
    std::set<std::string> described;
    for (const StandInRecord& record : stand_in.records) {
        described.insert(record.name);
        const AidlDeclaration* declaration = aidl.Find(record.name);
        const bool is_union = record.kind == AidlKind::kUnion;
        // A type that changed from parcelable to union, or back, counts as missing: the members
        // could still look alike, but the two kinds are encoded differently.
        if (declaration == nullptr || declaration->kind != record.kind) {
            differences.push_back(record.name + ": no such " + (is_union ? "union" : "parcelable") +
                                  " in the definition");
            continue;
        }
        const auto& fields = declaration->fields;
        if (fields.size() != record.fields.size()) {
            differences.push_back(record.name + ": " + std::to_string(fields.size()) +
                                  " fields in the definition, " +
                                  std::to_string(record.fields.size()) + " in the code");
        }
        // The code's text form is its own word on its field names and order.
        if (!is_union && record.printed.size() != record.fields.size()) {
            // Both numbers come from the code, so this points at the list in DescribeStandIn or at
            // toString(), not at the definition. Unions are exempt because their printed list has
            // the extra "(default)" entry.
            differences.push_back(record.name + ": the text form prints " +
                                  std::to_string(record.printed.size()) + " fields, the type has " +
                                  std::to_string(record.fields.size()));
        }
        // Only the positions both sides have are compared; the surplus has already been reported
        // by the count above.
        for (size_t i = 0; i < std::min(fields.size(), record.fields.size()); ++i) {
            const auto& field = fields[i];
            const StandInField& code = record.fields[i];
            // Gives messages a beginning such as "LocationData field 3 ". The test that changes
            // the definition searches for these texts, so a new wording here has to be carried
            // over to its cases.
            const std::string where = record.name + " field " + std::to_string(i) + " ";
            if (field.name != code.name || field.type != code.type) {
                differences.push_back(where + field.type + " " + field.name +
                                      " in the definition, " + code.type + " " + code.name +
                                      " in the code");
            }
            // The tag says which alternative a transmitted union holds, so its number must equal
            // the position in the definition, counted from 0. Matching names and types alone would
            // not reveal a reordered tag enumeration.
            if (is_union && code.tag != static_cast<int>(i)) {
                differences.push_back(where + code.name + ": tag " + std::to_string(code.tag) +
                                      " in the code");
            }
            if (i < record.printed.size() && record.printed[i].first != code.name) {
                differences.push_back(where + code.name + ": the text form calls it '" +
                                      record.printed[i].first + "'");
            }
            // The remaining checks concern default values. For a union the printed text comes from
            // values built for one alternative at a time, so its default is checked after the loop
            // instead. The second condition protects the index used next.
            if (is_union || i >= record.printed.size()) continue;
            const std::string& printed = record.printed[i].second;
            if (!field.default_value.empty()) {
                if (!SameDefault(field.default_value, printed)) {
                    differences.push_back(where + field.name + ": defaults to " +
                                          field.default_value + " in the definition, prints " +
                                          printed + " in the code");
                }
            } else {
                // Without an initialiser in the definition the code must start from the zero value
                // of the type. An int member that the code initialises to 5 would be reported here
                // as "(0), prints 5".
                const std::string zero = ZeroText(field.type, stand_in);
                if (!zero.empty() && zero != printed) {
                    differences.push_back(where + field.name +
                                          ": no initialiser in the "
                                          "definition (" +
                                          zero + "), prints " + printed + " in the code");
                }
            }
        }
        // The last printed entry names the alternative that a default-constructed union holds.
        // Union() adds this entry in any case, so back() is valid for a union record, and the test
        // on `fields` guards front().
        if (is_union && !fields.empty() && record.printed.back().second != fields.front().name) {
            differences.push_back(record.name + ": a default value holds " +
                                  record.printed.back().second + ", the definition's holds " +
                                  fields.front().name);
        }
    }
    // Looks for types that only the definition has. Records are described by simple name, so a
    // nested declaration is reduced to its last part before the lookup.
    for (const AidlDeclaration& declaration : aidl.declarations) {
        const bool record =
                declaration.kind == AidlKind::kParcelable || declaration.kind == AidlKind::kUnion;
        if (record && described.count(declaration.SimpleName()) == 0) {
            differences.push_back(declaration.name + ": the code has no such type");
        }
    }
    return differences;
}

// Matches operations by transaction order, not by name, since the code number is what travels
// between the two sides of a binder call. Names, results and arguments are then compared pair by
// pair.
Differences CompareInterfaces(const AidlPackage& aidl, const StandIn& stand_in) {
    Differences differences;
    std::set<std::string> interface_names;
    // The names must be known before the comparison starts, as an operation may take an interface
    // that is declared later in the list. The set is used again at the end to find interfaces the
    // code lacks.
    for (const AidlDeclaration& declaration : aidl.declarations) {
        if (declaration.kind == AidlKind::kInterface) interface_names.insert(declaration.name);
    }
    // The NDK hands every interface over as a shared pointer, nullable or not.
    const auto ndk_form = [&](std::string type) {
        const std::string nullable = "@nullable ";
        // The prefix is removed only in front of an interface name: "@nullable
        // IHealthServicesCallback" loses it, whereas a nullable parcelable keeps it, because the
        // C++ side shows that one as an optional.
        if (type.rfind(nullable, 0) == 0 &&
            interface_names.count(type.substr(nullable.size())) != 0) {
            type.erase(0, nullable.size());
        }
        return type;
    };
    std::set<std::string> described;
    for (const StandInInterface& code : stand_in.interfaces) {
        described.insert(code.name);
        const AidlDeclaration* declaration = aidl.Find(code.name);
        if (declaration == nullptr || declaration->kind != AidlKind::kInterface) {
            differences.push_back(code.name + ": no such interface in the definition");
            continue;
        }
        // The descriptor identifies the interface across processes, so the full dotted name has to
        // agree and not just the last part.
        if (code.descriptor != std::string(kPackage) + "." + declaration->name) {
            differences.push_back(code.name + ": descriptor " + code.descriptor);
        }
        // A copy, because the description is const and shared by the tests. After sorting, index i
        // stands for the i-th transaction, whatever the order in DescribeStandIn.
        std::vector<StandInOperation> operations = code.operations;
        std::sort(operations.begin(), operations.end(),
                  [](const auto& a, const auto& b) { return a.code < b.code; });
        const auto& methods = declaration->methods;
        if (methods.size() != operations.size()) {
            differences.push_back(code.name + ": " + std::to_string(methods.size()) +
                                  " operations in the definition, " +
                                  std::to_string(operations.size()) + " in the code");
        }
        for (size_t i = 0; i < std::min(methods.size(), operations.size()); ++i) {
            const auto& method = methods[i];
            const StandInOperation& operation = operations[i];
            const std::string where = code.name + " operation " + std::to_string(i) + " ";
            // AIDL numbers operations without gaps in the order of declaration, starting at
            // FIRST_CALL_TRANSACTION, which is 1. Operation 8 therefore has code 9. A gap in the
            // code's numbering shifts the operations after it, and they are reported too.
            if (operation.code != FIRST_CALL_TRANSACTION + i) {
                differences.push_back(where + operation.name + ": transaction code " +
                                      std::to_string(operation.code));
            }
            if (method.name != operation.name) {
                differences.push_back(where + "is " + method.name + " in the definition, " +
                                      operation.name + " in the code");
                // With different names the two signatures belong to different operations, and
                // comparing them would only add noise to the real finding.
                continue;
            }
            if (!operation.out_pointer_last) {
                differences.push_back(where + method.name + ": result pointer not last");
            }
            if (ndk_form(method.return_type) != operation.return_type) {
                differences.push_back(where + method.name + ": returns " + method.return_type +
                                      " in the definition, " + operation.return_type +
                                      " in the code");
            }
            std::vector<std::string> declared;
            for (const auto& argument : method.arguments) {
                // The NDK passes an out or inout argument as a pointer, which AddArgument would
                // take for the result. The description can therefore express in arguments only,
                // and the definition is held to that. An argument without a direction passes as
                // well.
                if (argument.direction == "out" || argument.direction == "inout") {
                    differences.push_back(where + method.name + ": " + argument.name +
                                          " is not an in argument");
                }
                declared.push_back(ndk_form(argument.type));
            }
            // Comparing whole lists also catches a missing, an extra or a swapped argument, so the
            // count needs no check of its own.
            if (declared != operation.argument_types) {
                differences.push_back(
                        where + method.name + ": arguments (" + ::testing::PrintToString(declared) +
                        ") in the definition, (" +
                        ::testing::PrintToString(operation.argument_types) + ") in the code");
            }
        }
    }
    for (const std::string& name : interface_names) {
        if (described.count(name) == 0) {
            differences.push_back(name + ": the code has no such interface");
        }
    }
    return differences;
}

// Joins the three comparisons for the test that changes the definition, where it does not matter
// which of them notices. The order of the result is enumerations, records, interfaces.
Differences CompareAll(const AidlPackage& aidl, const StandIn& stand_in) {
    Differences all;
    for (const auto& compare : {CompareEnums, CompareRecords, CompareInterfaces}) {
        const Differences differences = compare(aidl, stand_in);
        all.insert(all.end(), differences.begin(), differences.end());
    }
    return all;
}

// ---- Tests
// ---------------------------------------------------------------------------------------

class InterfaceDefinitionTest : public ::testing::Test {
  protected:
    // Read once for the suite; the cases only look.
    static void SetUpTestSuite() {
        // The outcome is only stored here and asserted in SetUp(), so that a definition that
        // cannot be read fails each test of the suite with the reader's message instead of leaving
        // them to run on an empty package.
        read_ok_ =
                testing_support::ReadAidlDirectory(AidlDirectory().string(), &aidl_, &read_error_);
        stand_in_ = DescribeStandIn();
    }
    // A fatal failure in SetUp() keeps the test body from running, so the bodies may assume that
    // the package was read completely.
    void SetUp() override { ASSERT_TRUE(read_ok_) << read_error_; }

    // Shared by the tests of the suite, in whatever order they run. A test that wants to modify
    // the definition must work on its own copy, otherwise the ones after it would see the change.
    static inline AidlPackage aidl_;
    static inline StandIn stand_in_;
    static inline bool read_ok_ = false;
    static inline std::string read_error_;
};

TEST_F(InterfaceDefinitionTest, EveryFileHoldsOneVintfStableTypeOfThePackage) {
    // With no files the loops below would have nothing to check and the test would pass without
    // looking at anything.
    ASSERT_FALSE(aidl_.files.empty());
    // Filled in a pass of its own before the imports are checked, since a file may import a type
    // whose file comes later in the list.
    std::set<std::string> top_level;
    for (const auto& file : aidl_.files) top_level.insert(file.top_level);
    std::set<std::string> simple_names;
    for (const auto& file : aidl_.files) {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(file.package, kPackage);
        // The file name without its extension must be the name of the type inside: a type DataType
        // belongs in DataType.aidl.
        EXPECT_EQ(std::filesystem::path(file.path).stem().string(), file.top_level);
        for (const std::string& imported : file.imports) {
            const std::string prefix = std::string(kPackage) + ".";
            // An import has to start with the package name and a dot, and the rest must be a
            // top-level type that was actually read. An import from another package fails on the
            // first condition.
            EXPECT_TRUE(imported.rfind(prefix, 0) == 0 &&
                        top_level.count(imported.substr(prefix.size())) != 0)
                    << "import " << imported << " names no type of the package";
        }
    }
    for (const AidlDeclaration& declaration : aidl_.declarations) {
        SCOPED_TRACE(declaration.name);
        EXPECT_TRUE(declaration.HasAnnotation("VintfStability"));
        // insert() reports false for a name already present. Uniqueness matters because lookups
        // and type comparisons in this test use the simple name, so two nested types of the same
        // name could not be told apart.
        EXPECT_TRUE(simple_names.insert(declaration.SimpleName()).second)
                << "two types share the name " << declaration.SimpleName();
        if (declaration.kind == AidlKind::kEnum) {
            EXPECT_FALSE(declaration.backing.empty());
        }
    }
    // Every type used is a primitive or declared in the package.
    static const std::set<std::string> kPrimitives = {"void", "boolean", "byte",   "int",
                                                      "long", "float",   "double", "String"};
    // Takes the type by value because it is trimmed in place: first the nullable prefix, then one
    // array suffix, so "@nullable DataUpdate[]" is looked up as "DataUpdate". A single suffix is
    // removed, so an array of arrays would count as unknown.
    const auto check_type = [&](std::string type, const std::string& where) {
        // 10 is the length of "@nullable " with its trailing space.
        if (type.rfind("@nullable ", 0) == 0) type.erase(0, 10);
        if (type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0)
            type.resize(type.size() - 2);
        EXPECT_TRUE(kPrimitives.count(type) != 0 || simple_names.count(type) != 0)
                << where << ": unknown type " << type;
    };
    // A second pass over the declarations, since simple_names is complete only after the first
    // one. Checking during that pass would reject references to types declared further on.
    for (const AidlDeclaration& declaration : aidl_.declarations) {
        for (const auto& field : declaration.fields) {
            check_type(field.type, declaration.name + "." + field.name);
        }
        for (const auto& method : declaration.methods) {
            check_type(method.return_type, declaration.name + "." + method.name);
            for (const auto& argument : method.arguments) {
                check_type(argument.type, declaration.name + "." + method.name);
            }
        }
    }
}

// The three comparisons are asserted separately, so a failure shows which part differs, and one
// that fails does not hide the results of the others.
TEST_F(InterfaceDefinitionTest, HostBuildMatchesTheDefinition) {
    EXPECT_THAT(CompareEnums(aidl_, stand_in_), IsEmpty());
    EXPECT_THAT(CompareRecords(aidl_, stand_in_), IsEmpty());
    EXPECT_THAT(CompareInterfaces(aidl_, stand_in_), IsEmpty());
}

// The comparison itself must notice a definition that moved away from the code: each case changes
// one thing in a copy of the definition as read and expects that difference to be reported.
TEST_F(InterfaceDefinitionTest, EveryKindOfChangeToTheDefinitionIsReported) {
    // Returns a pointer into the package that was passed in, so that a case edits the copy
    // directly. If the name is missing the test is marked as failed, and the first declaration is
    // returned to give the caller something valid to dereference.
    const auto find = [](AidlPackage& package, const std::string& name) {
        for (AidlDeclaration& declaration : package.declarations) {
            if (declaration.SimpleName() == name) return &declaration;
        }
        ADD_FAILURE() << "no " << name;
        return &package.declarations.front();
    };
    // `apply` makes one change and `reported` is a piece of text that must occur in one of the
    // resulting lines.
    struct Case {
        const char* change;
        std::function<void(AidlPackage&)> apply;
        const char* reported;
    };
    // Indices and expected texts refer to the definition as it stands: enumerators[3] of DataType
    // must be PASSIVE_FLOORS and methods[19] of IHealthServices must be setSwimmingPoolLength.
    // Inserting something in front of them means adapting the case.
    const std::vector<Case> cases = {
            {"enumerator value",
             [&](AidlPackage& p) { find(p, "DataType")->enumerators[3].value = 8; },
             "DataType.PASSIVE_FLOORS = 8"},
            {"enumerator name",
             [&](AidlPackage& p) { find(p, "ExerciseType")->enumerators[96].name = "MULTISPORT"; },
             "ExerciseType.MULTISPORT = 96"},
            {"enumerator removed",
             [&](AidlPackage& p) { find(p, "Gender")->enumerators.pop_back(); },
             "the code names 2 'OTHER'"},
            {"enumeration backing",
             [&](AidlPackage& p) { find(p, "AggregationType")->backing = "int"; },
             "AggregationType: backed by int"},
            {"field type",
             [&](AidlPackage& p) { find(p, "LocationData")->fields[3].type = "double"; },
             "LocationData field 3 double gnssField5"},
            {"field order",
             [&](AidlPackage& p) {
                 // After the swap the definition has goalId at position 1, where the code still
                 // has timestampNanos. Names, types and count of the members are unchanged, so
                 // only the comparison by position can notice.
                 auto& fields = find(p, "AchievedGoal")->fields;
                 std::swap(fields[1], fields[2]);
             },
             "AchievedGoal field 1 int goalId"},
            {"field added",
             [&](AidlPackage& p) {
                 // The new member comes last, so the existing positions still agree and the
                 // difference appears in the count alone: 4 against 3.
                 find(p, "HrAlertParams")->fields.push_back({"int", "x", ""});
             },
             "HrAlertParams: 4 fields in the definition, 3 in the code"},
            {"field made nullable",
             [&](AidlPackage& p) {
                 find(p, "DataTypeGoal")->fields[1].type = "@nullable GoalThreshold";
             },
             "DataTypeGoal field 1 @nullable GoalThreshold threshold"},
            {"field default",
             [&](AidlPackage& p) {
                 find(p, "MetricData")->fields[0].default_value = "DataType.PASSIVE_DISTANCE";
             },
             "defaults to DataType.PASSIVE_DISTANCE"},
            {"union alternative order",
             [&](AidlPackage& p) {
                 // The code keeps its tags, so the pair at position 0 no longer agrees: the
                 // definition now has floatValue there and the code intValue.
                 auto& fields = find(p, "MetricValue")->fields;
                 std::swap(fields[0], fields[1]);
             },
             "MetricValue field 0 float floatValue"},
            {"union alternative removed",
             [&](AidlPackage& p) { find(p, "DataUpdate")->fields.pop_back(); },
             "DataUpdate: 5 fields in the definition, 6 in the code"},
            {"type without code",
             [&](AidlPackage& p) {
                 // The declaration is copied before it is appended. find() returns a pointer into
                 // the vector, and push_back may move the elements, after which such a pointer
                 // would be invalid.
                 AidlDeclaration extra = *find(p, "AutoStartEvent");
                 extra.name = "AutoStopConfig";
                 p.declarations.push_back(extra);
             },
             "AutoStopConfig: the code has no such type"},
            {"operation order",
             [&](AidlPackage& p) {
                 // Exchanges pauseTracking and resumeTracking. Both have the positions of
                 // neighbours, and the transaction codes on the code's side stay as they were, so
                 // the names at index 8 and 9 disagree.
                 auto& methods = find(p, "IHealthServices")->methods;
                 std::swap(methods[8], methods[9]);
             },
             "IHealthServices operation 8 is resumeTracking in the definition"},
            {"operation argument type",
             [&](AidlPackage& p) {
                 find(p, "IHealthServices")->methods[19].arguments[0].type = "float";
             },
             "setSwimmingPoolLength: arguments"},
            {"operation result",
             [&](AidlPackage& p) { find(p, "IHealthServices")->methods[1].return_type = "int[]"; },
             "getSupportedMetrics: returns int[]"},
            {"callback operation added",
             [&](AidlPackage& p) {
                 find(p, "IHealthServicesCallback")
                         ->methods.push_back({"onPing", "void", {}, false});
             },
             "IHealthServicesCallback: 6 operations in the definition, 5 in the code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // A fresh copy for each case keeps the changes from adding up and leaves the shared
        // package as it was read.
        AidlPackage changed = aidl_;
        c.apply(changed);
        const Differences differences = CompareAll(changed, stand_in_);
        // One change can produce several lines, a swap for example touches two positions, so it is
        // enough that one of them contains the expected text.
        EXPECT_THAT(differences, ::testing::Contains(::testing::HasSubstr(c.reported)));
    }
}

// Tries the reader on small texts with known content, independent of the real definition. It fixes
// the normal forms on which the comparisons above depend: simple type names, the "@nullable "
// prefix and untouched default texts.
TEST(AidlReaderTest, ReadsNestedTypesDefaultsAndArguments) {
    // Both texts are read into the same package, so the test also shows that a second call adds to
    // the declarations instead of replacing them.
    AidlPackage package;
    std::string error;
    ASSERT_TRUE(testing_support::ReadAidlText("T.aidl", R"(
        package a.b;
        import a.b.U;
        /** A doc comment with { braces } and "quotes". */
        @VintfStability
        parcelable T {
            @nullable U.Inner first;  // trailing comment
            int[] second = {};
            @VintfStability @Backing(type="byte") enum Kind { A, B = 5, C, D = -2, }
        }
    )",
                                              &package, &error))
            << error;
    ASSERT_TRUE(testing_support::ReadAidlText("I.aidl", R"(
        package a.b;
        @VintfStability
        interface I {
            T[] get();
            oneway void set(in @nullable T t, int n, in byte[] raw);
        }
    )",
                                              &package, &error))
            << error;
    const AidlDeclaration* t = package.Find("T");
    ASSERT_NE(t, nullptr);
    // Two, although the body has three entries: the nested enumeration becomes a declaration of
    // its own and is not counted as a field. The fatal assertion also protects the indexing that
    // follows.
    ASSERT_EQ(t->fields.size(), 2u);
    // The qualifier of "U.Inner" is dropped and the annotation kept, which matches what AidlTypeOf
    // produces for an optional member.
    EXPECT_EQ(t->fields[0].type, "@nullable Inner");
    EXPECT_EQ(t->fields[1].type, "int[]");
    EXPECT_EQ(t->fields[1].default_value, "{}");
    // A nested type is found by its simple name, while its declaration carries the qualified one.
    // CompareEnums and CompareRecords look up nested types this way.
    const AidlDeclaration* kind = package.Find("Kind");
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->name, "T.Kind");
    EXPECT_EQ(kind->backing, "byte");
    std::vector<std::pair<std::string, int64_t>> enumerators;
    for (const auto& e : kind->enumerators) enumerators.emplace_back(e.name, e.value);
    // An enumerator without a value continues from the one before it: A starts at 0, B is set to
    // 5, C follows with 6, and D is set back to -2. The comma after the last enumerator is
    // accepted.
    EXPECT_EQ(enumerators, (std::vector<std::pair<std::string, int64_t>>{
                                   {"A", 0}, {"B", 5}, {"C", 6}, {"D", -2}}));
    const AidlDeclaration* i = package.Find("I");
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(i->methods.size(), 2u);
    EXPECT_EQ(i->methods[0].return_type, "T[]");
    EXPECT_TRUE(i->methods[1].oneway);
    ASSERT_EQ(i->methods[1].arguments.size(), 3u);
    EXPECT_EQ(i->methods[1].arguments[0].direction, "in");
    EXPECT_EQ(i->methods[1].arguments[0].type, "@nullable T");
    // A missing direction is kept as an empty text and not replaced by "in", so code that looks at
    // directions has to accept both, as CompareInterfaces does.
    EXPECT_EQ(i->methods[1].arguments[1].direction, "");
    EXPECT_EQ(i->methods[1].arguments[2].type, "byte[]");
}

// The reader must refuse a construct it does not support rather than skip it, because a skipped
// part would make the comparisons pass without having seen it. Messages carry the file name and
// the line, so most cases expect both.
TEST(AidlReaderTest, RefusesWhatItDoesNotReadWithTheLine) {
    const std::vector<std::pair<const char*, const char*>> cases = {
            {"package a;\nparcelable P {\n  List<int> l;\n}", "T.aidl:3: generic types"},
            {"package a;\ninterface I {\n  const int X = 1;\n}", "T.aidl:3: constants"},
            {"package a;\ninterface I {\n  void f() = 5;\n}", "T.aidl:3: explicit transaction"},
            {"package a;\nenum E { A = B }", "T.aidl:2: expected an integer"},
            {"package a;\n@Backing(type=\"int\") parcelable P {}", "@Backing outside"},
            {"package a;\nparcelable P {}\nparcelable Q {}", "T.aidl:3: one top-level"},
            {"package a;\nparcelable P {\n  int x;\n", "T.aidl:4: unterminated declaration"},
            {"package a;\n/* open", "unterminated comment"},
            {"parcelable P {}", "T.aidl:1: expected 'package'"},
    };
    for (const auto& [text, expected] : cases) {
        // A new package and a new error text for each case, so that a message left over from the
        // previous one cannot satisfy the check.
        AidlPackage package;
        std::string error;
        EXPECT_FALSE(testing_support::ReadAidlText("T.aidl", text, &package, &error)) << text;
        EXPECT_THAT(error, ::testing::HasSubstr(expected)) << text;
    }
}

}  // namespace
