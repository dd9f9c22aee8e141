/*
 * Keeps a record of what the host tells a nanoapp that only listens, together with the little
 * state needed to follow it. OnMessage hands each payload to one of two handlers, chosen by the
 * kind fixed at construction; the handler parses it, notes breaches in requests_, adds a line to
 * heard_ and switches the workout or the stream on or off. Tick moves the simulated time on and
 * credits swimming to a running workout. OnMessage, Tick and ResetState bump changes_ while they
 * still hold mutex_, which is what lets WaitUntil try its condition again.
 */
#include "sim/WorkoutFollowerNanoapp.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "NanoappIds.h"
#include "exercise_type.pb.h"
#include "orx_hal_oem.pb.h"
#include "orx_hal_rts.pb.h"
#include "orx_hal_water_detection_exercise_type.pb.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace wd = ::orx_hal::water_detection_exercise_type;
namespace rts = ::orx_hal::rts;

namespace {

// An enumeration value's name, or its number when it has none.
template <typename NameOf>
std::string Named(int value, NameOf name_of) {
    // Protobuf's generated name functions return an empty string for a number the enumeration
    // lacks; such a value is then recorded as its digits, 999 as "999".
    const std::string name = name_of(value);
    return name.empty() ? std::to_string(value) : name;
}

}  // namespace

uint64_t WorkoutFollowerNanoapp::AppIdOf(Kind kind) {
    return implementation::MakeNanoappId(kind == Kind::kWaterDetection
                                                 ? implementation::kWaterDetectionAppNumber
                                                 : implementation::kOffloadingAppNumber);
}

const char* WorkoutFollowerNanoapp::NameOf(Kind kind) {
    return kind == Kind::kWaterDetection ? "water detection" : "offloading";
}

WorkoutFollowerNanoapp::WorkoutFollowerNanoapp(Kind kind)
    : WorkoutFollowerNanoapp(kind, PersonModel(), Options{}) {}

// The base class is built before kind_ is set, so the static AppIdOf works from the parameter and
// not from the member.
WorkoutFollowerNanoapp::WorkoutFollowerNanoapp(Kind kind, PersonModel person, Options options)
    : SimulatedNanoapp(AppIdOf(kind)),
      kind_(kind),
      person_(std::move(person)),
      options_(options),
      requests_(NameOf(kind)) {}

// The ticking thread calls Tick on this object, so it is stopped before any member goes away.
WorkoutFollowerNanoapp::~WorkoutFollowerNanoapp() { StopTicking(); }

void WorkoutFollowerNanoapp::OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                                       uint16_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kind_ == Kind::kWaterDetection) {
        HandleWaterDetectionLocked(payload, message_type);
    } else {
        HandleOffloadingLocked(payload, message_type);
    }
    // Bumped even when the request was refused, since a waiting condition may be looking at
    // ProtocolErrors.
    changes_.Bump();
}

void WorkoutFollowerNanoapp::HandleWaterDetectionLocked(const std::vector<uint8_t>& payload,
                                                        uint32_t message_type) {
    wd::Request request;
    // A message that Parse refuses ends here: its id is not checked, Heard gets no entry and the
    // workout stays as it was.
    if (!requests_.Parse(message_type, payload, kRequestMessageType, &request)) return;
    // Checked before the kind is looked at, so the id of a request without a kind counts too.
    requests_.CheckId(request.has_request_id(), request.request_id());
    switch (request.request_case()) {
        case wd::Request::kStartWorkout: {
            const auto& start = request.start_workout();
            if (!start.has_exercise_type()) {
                requests_.Error("a start_workout without an exercise type");
                heard_.push_back("start_workout");
                // The workout still counts as running, with type 0 in place of the absent one:
                // Tick tests only whether a value is present, so time in water is counted for it
                // as well.
                workout_exercise_type_ = 0;
                break;
            }
            heard_.push_back("start_workout " + Named(start.exercise_type(), [](int value) {
                                 return ::exercise_type::ExerciseType_Name(
                                         static_cast<::exercise_type::ExerciseType>(value));
                             }));
            workout_exercise_type_ = start.exercise_type();
            break;
        }
        case wd::Request::kStopWorkout:
            heard_.push_back("stop_workout");
            // Without a running workout this changes nothing, but the stop_workout is in Heard all
            // the same.
            workout_exercise_type_.reset();
            break;
        default:
            requests_.Error("a request without a kind");
            break;
    }
}

void WorkoutFollowerNanoapp::HandleOffloadingLocked(const std::vector<uint8_t>& payload,
                                                    uint32_t message_type) {
    rts::Request request;
    if (!requests_.Parse(message_type, payload, kRequestMessageType, &request)) return;
    switch (request.request_case()) {
        case rts::Request::kStartStreaming: {
            const auto& start = request.start_streaming();
            std::string text = "start_streaming";
            std::vector<int> seen;
            // Adds one type to the recorded text. A repeated type is reported as an error and
            // still added, so Heard shows the request as the host sent it, and the stream starts
            // regardless.
            const auto add = [&](int value, const std::string& name) {
                if (std::find(seen.begin(), seen.end(), value) != seen.end()) {
                    requests_.Error("a start_streaming naming " + name + " twice");
                }
                seen.push_back(value);
                text += " " + name;
            };
            // The platform's types by the platform's names (without the enumeration's prefix).
            for (int type : start.data_types()) {
                add(type, Named(type, [](int value) {
                        std::string name = rts::DataType_Name(static_cast<rts::DataType>(value));
                        constexpr std::string_view kPrefix = "DATA_TYPE_";
                        // Searching backwards from position 0 can match only at the very start, so
                        // this is a prefix test. A number without a name stays empty here, and
                        // Named turns it into digits.
                        if (name.rfind(kPrefix, 0) == 0) name.erase(0, kPrefix.size());
                        return name;
                    }));
            }
            for (int type : start.oem_data_types()) {
                add(type, Named(type, [](int value) {
                        return ::orx_hal::oem::OemMetricDataType_Name(
                                static_cast<::orx_hal::oem::OemMetricDataType>(value));
                    }));
            }
            heard_.push_back(text);
            streaming_ = true;
            break;
        }
        case rts::Request::kStopStreaming:
            heard_.push_back("stop_streaming");
            streaming_ = false;
            break;
        default:
            requests_.Error("a request without a kind");
            break;
    }
}

void WorkoutFollowerNanoapp::Tick(uint32_t samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < samples; ++i) {
        // The clock moves first, so the person's state at the end of a sample decides for the
        // whole of it: with 1000 ms samples, swimming at 5000 ms credits the full second from 4000
        // to 5000. The clock also runs while no workout does.
        elapsed_ms_ += options_.sample_period_ms;
        if (workout_exercise_type_ && person_.StateAt(elapsed_ms_).pursuit == Pursuit::kSwimming) {
            in_water_ms_ += options_.sample_period_ms;
        }
    }
    // One bump covers all the samples; the lock is held throughout, so no accessor sees a state
    // halfway through.
    changes_.Bump();
}

void WorkoutFollowerNanoapp::StartTicking(std::chrono::milliseconds interval) {
    ticking_.Start(interval, [this] { Tick(); });
}

// Takes no lock, because the ticking thread itself needs mutex_ in Tick; waiting for it with the
// lock held could block both.
void WorkoutFollowerNanoapp::StopTicking() { ticking_.Stop(); }

// The person's time and the time in water go on as well, so a workout started after the reset adds
// to the earlier total.
void WorkoutFollowerNanoapp::ResetState() {
    std::lock_guard<std::mutex> lock(mutex_);
    workout_exercise_type_.reset();
    streaming_ = false;
    changes_.Bump();
}

// Returns a copy made under the lock, which the caller can read while further requests arrive.
std::vector<std::string> WorkoutFollowerNanoapp::Heard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
}

std::vector<std::string> WorkoutFollowerNanoapp::ProtocolErrors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.errors();
}

std::optional<int32_t> WorkoutFollowerNanoapp::WorkoutExerciseType() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return workout_exercise_type_;
}

uint64_t WorkoutFollowerNanoapp::InWaterMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_water_ms_;
}

bool WorkoutFollowerNanoapp::Streaming() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streaming_;
}

bool WorkoutFollowerNanoapp::WaitUntil(const std::function<bool()>& condition,
                                       std::chrono::milliseconds timeout) const {
    // The mutex goes along unlocked: the accessors a condition calls lock it themselves, and it is
    // not recursive.
    return changes_.WaitUntil(mutex_, condition, timeout);
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
