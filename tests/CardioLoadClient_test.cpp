/*
 * Drives a cardio load client against a fake nanoapp connection and checks what goes out and what
 * comes back. Operations on the client end up as serialized requests in the fake, which the
 * fixture parses and turns into short strings that the tests compare in order. In the other
 * direction, built responses are wrapped as nanoapp messages and handed to the client, and the
 * resulting events, flush completions and dump text are examined. The last always-on value also
 * reaches a file through a process-wide background writer, so tests wait for that writer to go
 * idle before they read or alter the file. The client is a single instance too, and making a new
 * one stands for a process restart.
 */
#include "clients/cardio_load/CardioLoadClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CalibrationManager.h"
#include "NanoappIds.h"
#include "PersistentFile.h"
#include "PersistentFileWriter.h"
#include "host_messages_generated.h"
#include "mapping/TimeUtils.h"
#include "support/DumpText.h"
#include "support/FakeNanoappConnection.h"
#include "support/RecordingClientCallback.h"
#include "support/TempHostRoot.h"
#include "support/SensorRecords.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using testing_support::Offset;

namespace cl = ::orx_hal::oem::cardio_load;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing_support::FakeNanoappConnection;
using testing_support::RecordingClientCallback;
using testing_support::TempHostRoot;
using T = SensorDataType;

// Used in both directions: requests must be addressed to this id, and responses count as the
// nanoapp's own when they carry it.
const uint64_t kCardioLoadId = MakeNanoappId(kCardioLoadAppNumber);
// Upper bound for waiting on the background writer, so a stuck write shows up as a failed
// expectation.
constexpr auto kWriteLimit = std::chrono::seconds(5);
// Path as the client knows it. The persistent file helpers take it unchanged, while direct file
// system calls need root_.Path(kFile) to reach the same file under the temporary root.
constexpr char kFile[] = "/data/vendor/orxhal/last_cardio_load_always_on.data";

// Passing nullopt for minute leaves the field absent, which is not the same as zero: an offset
// without a minute load is refused, while one carrying 0.5 is accepted.
cl::CardioLoadData Load(float total, std::optional<float> minute = 0.5f) {
    cl::CardioLoadData data;
    data.set_total_load(total);
    if (minute) data.set_minute_load(*minute);
    return data;
}

// Offsets carry a serialized message as a byte vector, whereas protobuf serializes into a string.
std::vector<uint8_t> Bytes(const std::string& content) { return {content.begin(), content.end()}; }

// One timestamped entry of a response. Without data it still has its timestamp but no load
// message, a form the client has to skip.
struct Entry {
    uint64_t timestamp;
    std::optional<cl::CardioLoadData> data;
};

// Leaves the request id unset, so the result is a plain sample delivery. A test that needs the
// response tied to a request sets the id afterwards.
cl::Response Samples(cl::DataType type, const std::vector<Entry>& entries) {
    cl::Response response;
    response.set_data_type(type);
    for (const Entry& entry : entries) {
        cl::Response::TimestampedData* added = response.add_timestamped_data();
        added->set_timestamp(entry.timestamp);
        if (entry.data) *added->mutable_data() = *entry.data;
    }
    return response;
}

// The latency decides the delivery type: the cases here expect STREAMING for 0 and 1000 ms, and
// BATCHING for 60000 and 300000 ms. An exercise type is filled in although the expected workout
// requests carry none, so forwarding it would change the described text and fail the comparison.
SensorTrackingConfig Config(uint32_t latency_ms = 0) {
    SensorTrackingConfig config;
    config.workout_mode = 1;
    config.hal_exercise_type = 5;
    config.max_report_latency_ms = latency_ms;
    return config;
}

// A request in a short text form: its kind and every field it carries (the id aside).
std::string Describe(const cl::Request& request) {
    // %g drops trailing zeros, so 42.0 and 1.5 give "(42,1.5)". An absent field reads as its
    // default and prints as 0, so this text can't tell a missing minute load from a zero one.
    const auto load = [](const cl::CardioLoadData& data) {
        char text[64];
        snprintf(text, sizeof(text), "(%g,%g)", data.total_load(), data.minute_load());
        return std::string(text);
    };
    switch (request.request_case()) {
        case cl::Request::kPushConfiguration: {
            const auto& push = request.push_configuration();
            std::string text = "push_configuration";
            // User parameters and boot time are described separately because a push may carry
            // either part. A change of parameters on a live connection gives the user part without
            // "boot".
            if (push.has_user_parameters()) {
                const auto& user = push.user_parameters();
                text += " user(" + std::to_string(user.gender()) + "," +
                        std::to_string(user.age_years()) + "," +
                        std::to_string(user.resting_heart_rate_bpm()) +
                        (user.has_cardio_param_4() ? ",4" : "") + ")";
            }
            // Records presence alone, since the timestamp differs between runs and can't be part
            // of a fixed expected string. The parameter test compares the value itself within a
            // tolerance.
            if (push.has_timestamp_configuration()) text += " boot";
            return text;
        }
        case cl::Request::kSetInitialValue: {
            const auto& init = request.set_initial_value().init_data();
            std::string text = "initial";
            if (init.has_always_on()) text += " always_on" + load(init.always_on());
            if (init.has_workout()) text += " workout" + load(init.workout());
            return text;
        }
        case cl::Request::kRequestData: {
            const auto& data = request.request_data();
            std::string text =
                    "request_data " + ::orx_hal::DataDeliveryType_Name(data.delivery_type());
            // Types are appended in message order, so a reordered or additional type changes the
            // text.
            for (int type : data.data_types()) text += " " + cl::DataType_Name(type);
            return text;
        }
        case cl::Request::kStartWorkout:
            return request.start_workout().has_exercise_type() ? "start_workout with type"
                                                               : "start_workout";
        case cl::Request::kStopWorkout:
            return "stop_workout";
        case cl::Request::kResumeWorkout:
            return request.resume_workout().has_exercise_type() ? "resume_workout with type"
                                                                : "resume_workout";
        case cl::Request::kPauseWorkout:
            return "pause_workout";
        // A kind not described above, or a request with none set, still gives a string, so it
        // fails a comparison instead of going unnoticed.
        default:
            return "other";
    }
}

// Holds everything the client is given by pointer or reference, plus helpers that read its output.
// Creation order matters: the calibration store must be initialized before a client is made from
// it.
class CardioLoadClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store_ = std::make_unique<CalibrationManager>(lock_,
                                                      CalibrationManager::kCalibrationFilePath);
        ASSERT_TRUE(store_->Init());
        client_ = MakeClient();
    }
    void TearDown() override {
        // The client goes first because it was given callback_, lock_ and the store, which are
        // destroyed with the fixture after this method. The writer is shared by the whole process,
        // so it is reset here to keep one test's pending writes out of the next.
        CardioLoadClient::ResetInstanceForTest();
        EXPECT_TRUE(PersistentFileWriter::Instance().ResetForTest(kWriteLimit));
    }

    // A client as a new process makes it, connected to its nanoapp; the connection's pushes
    // are forgotten.
    CardioLoadClient* MakeClient() {
        // Ends the previous instance before making another, so a pointer from an earlier call must
        // not be used again; callers store the result in client_. The callback recorder is not
        // cleared, so events gathered under an earlier client remain in it.
        CardioLoadClient::ResetInstanceForTest();
        CardioLoadClient* client =
                CardioLoadClient::MakeInstance(&callback_, lock_, *store_, kFile);
        client->OnNanoappConnected();
        // Dropping what the connection itself caused lets a test's expected list start with its
        // own first operation.
        connection_.Clear();
        return client;
    }

    // Sends the response through the same serialized form a nanoapp message has, so parsing is
    // exercised too. The defaults make a valid message; overriding the id or type produces one the
    // client should ignore. The message lives only for the duration of the call.
    void Deliver(const cl::Response& response, uint64_t app_id = kCardioLoadId,
                 uint32_t type = CardioLoadPbBuilder::kResponseMessageType) {
        const std::string bytes = response.SerializeAsString();
        ::chre::fbs::NanoappMessageT message;
        message.app_id = app_id;
        message.message_type = type;
        message.message.assign(bytes.begin(), bytes.end());
        client_->OnSensorData(&message);
    }

    // Every request sent since the last Clear, checked for its address, type and id sequence.
    std::vector<cl::Request> Requests() {
        // Reading does not clear the record, so calling this twice returns the same requests.
        std::vector<cl::Request> requests;
        for (const auto& message : connection_.Sent()) {
            EXPECT_EQ(message.nanoapp_id, kCardioLoadId);
            EXPECT_EQ(message.message_type, CardioLoadPbBuilder::kRequestMessageType);
            cl::Request request;
            // EXPECT is needed here: a fatal ASSERT returns without a value and doesn't compile in
            // a function that returns one.
            EXPECT_TRUE(request.ParseFromString(message.bytes));
            if (!requests.empty()) {
                // Compares neighbours within the current record. The first id has no predecessor
                // to compare with, so a sequence that must hold across an event, such as a
                // reconnection, needs that event to happen without a Clear in between.
                EXPECT_EQ(request.request_id(), requests.back().request_id() + 1);
            }
            requests.push_back(request);
        }
        return requests;
    }
    // Goes through Requests(), so each textual comparison also verifies address, message type and
    // id order.
    std::vector<std::string> Described() {
        std::vector<std::string> described;
        for (const cl::Request& request : Requests()) described.push_back(Describe(request));
        return described;
    }

    // The value in the file once every write handed over is done.
    std::optional<cl::CardioLoadData> FileValue() {
        // Writes happen in the background, so reading before the writer is idle could see the
        // previous content or no file at all.
        EXPECT_TRUE(PersistentFileWriter::Instance().WaitIdle(kWriteLimit));
        const std::optional<std::string> content = ReadPersistentFile(kFile);
        // No file gives nullopt, which tests use to show that nothing was saved. A file that
        // exists but does not parse is a failure instead.
        if (!content) return std::nullopt;
        cl::CardioLoadData data;
        EXPECT_TRUE(data.ParseFromString(*content));
        return data;
    }

    // (type, timestamp, payload) of every event reported, in order.
    struct Event {
        T type;
        uint64_t timestamp;
        std::string payload;
        // Lets whole vectors of events be compared with one EXPECT_EQ.
        bool operator==(const Event&) const = default;
    };
    // Flattens the batches into one list, so batch boundaries are not visible in the result. The
    // kind and accuracy of each event are checked on the way.
    std::vector<Event> Events() const {
        std::vector<Event> events;
        for (const auto& [kind, batch] : callback_.EventCalls()) {
            EXPECT_EQ(kind, SensorEventType::kMetricDataEvent);
            for (const SensorEvent& event : batch) {
                EXPECT_EQ(event.accuracy, SensorAccuracy::kUnknown);
                // std::get throws if the payload holds another alternative, so an event with a
                // non-byte payload ends the test as a failure.
                const auto& bytes = std::get<std::vector<uint8_t>>(event.payload);
                events.push_back({event.data_type.data_type, event.timestamp_ns,
                                  std::string(bytes.begin(), bytes.end())});
            }
        }
        return events;
    }

    // The dump is written to a file descriptor, and the helper returns what arrived there as text.
    std::string Dump() const {
        return testing_support::WrittenText(
                [&](int fd) { client_->DumpDebugInfo(fd, nullptr, 0); });
    }

    // Declared first so that it is constructed before the other members and destroyed after them;
    // the store and the client's file both live under it.
    TempHostRoot root_;
    GlobalLock lock_;
    FakeNanoappConnection connection_;
    RecordingClientCallback callback_;
    std::unique_ptr<CalibrationManager> store_;
    // Not owned by the fixture: the instance is ended through ResetInstanceForTest, never deleted
    // here.
    CardioLoadClient* client_ = nullptr;
};

// ---- Requests ----------------------------------------------------------------------------------

TEST_F(CardioLoadClientTest, EachOperationSendsItsRequestsInOrder) {
    struct Case {
        const char* name;
        // Brings the client into the state the operation needs; null when a freshly connected
        // client is enough.
        std::function<void(CardioLoadClient*)> before;  // requests of this part are not checked
        std::function<bool(CardioLoadClient*)> operation;
        std::vector<std::string> expected;
    };
    // ASSERT_TRUE in a lambda returns from the lambda alone, so a failed preparation is reported
    // but the case still runs on.
    const auto start = [](CardioLoadClient* c) {
        ASSERT_TRUE(c->StartWorkoutTracking(Config(), {T::kCardioLoadWorkout}, 0, 0, false));
    };
    const auto start_always_on = [](CardioLoadClient* c) {
        ASSERT_TRUE(c->StartAlwaysOnTracking(Config(), {T::kCardioLoadAlwaysOn}));
    };
    // The order within each pair is the point. Starting and resuming send the workout command
    // before asking for data, while pausing and stopping first end the data delivery and then send
    // the workout command.
    const Case cases[] = {
            {"always-on streaming",
             nullptr,
             [](CardioLoadClient* c) {
                 return c->StartAlwaysOnTracking(Config(1000), {T::kCardioLoadAlwaysOn});
             },
             {"request_data STREAMING ALWAYS_ON"}},
            {"always-on batching, no period",
             nullptr,
             [](CardioLoadClient* c) {
                 return c->StartAlwaysOnTracking(Config(300000), {T::kCardioLoadAlwaysOn});
             },
             {"request_data BATCHING ALWAYS_ON"}},
            {"always-on stop",
             start_always_on,
             [](CardioLoadClient* c) { return c->StopAlwaysOnTracking({T::kCardioLoadAlwaysOn}); },
             {"request_data STOP ALWAYS_ON"}},
            {"workout start, batched every 60 s",
             nullptr,
             [](CardioLoadClient* c) {
                 return c->StartWorkoutTracking(Config(60000), {T::kCardioLoadWorkout}, 0, 0,
                                                false);
             },
             {"start_workout", "request_data BATCHING WORKOUT"}},
            {"workout pause",
             start,
             [](CardioLoadClient* c) { return c->PauseWorkoutTracking(1000); },
             {"request_data PAUSE WORKOUT", "pause_workout"}},
            {"workout resume",
             [&](CardioLoadClient* c) {
                 // Resuming needs a workout that was started and then paused, so both steps are
                 // done here and their requests are cleared before the check.
                 start(c);
                 ASSERT_TRUE(c->PauseWorkoutTracking(1000));
             },
             [](CardioLoadClient* c) { return c->ResumeWorkoutTracking(2000); },
             {"resume_workout", "request_data STREAMING WORKOUT"}},
            {"workout stop",
             start,
             [](CardioLoadClient* c) { return c->StopWorkoutTracking({T::kCardioLoadWorkout}); },
             {"request_data STOP WORKOUT", "stop_workout"}},
            {"flush",
             start,
             [](CardioLoadClient* c) { return c->Flush({T::kCardioLoadWorkout}); },
             {"request_data FLUSH WORKOUT"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets its own client, so tracking left running by one case can't influence the
        // requests of the next.
        client_ = MakeClient();
        if (test.before) test.before(client_);
        // Has to come after the preparation, which sends requests of its own.
        connection_.Clear();
        EXPECT_TRUE(test.operation(client_));
        EXPECT_EQ(Described(), test.expected);
    }
}

TEST_F(CardioLoadClientTest, RequestIdsRiseByOneFromOneAcrossReconnections) {
    ASSERT_TRUE(client_->StartWorkoutTracking(Config(), {T::kCardioLoadWorkout}, 0, 0, false));
    client_->OnNanoappDisconnected();
    client_->OnNanoappConnected();
    // Nothing clears the record between the start and the reconnection, so the neighbour check
    // covers ids on both sides of the disconnection.
    const std::vector<cl::Request> requests = Requests();  // checks the sequence
    // The start accounts for two requests, start_workout and request_data, so at least two more
    // must have followed the reconnection for the check to mean anything.
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(client_->GetRequestCounter(), requests.back().request_id());
}

TEST_F(CardioLoadClientTest, FailedFirstRequestSkipsTheSecond) {
    ASSERT_TRUE(client_->StartWorkoutTracking(Config(), {T::kCardioLoadWorkout}, 0, 0, false));
    connection_.Clear();
    // The fake still records a message it reports as failed, which is how the attempted first
    // requests can be seen below.
    connection_.SetSendResult(false);
    // Pausing normally sends two requests; when the data request fails, pause_workout must not
    // follow. The stop after it shows the same rule and that a failed pause does not prevent a
    // stop attempt.
    EXPECT_FALSE(client_->PauseWorkoutTracking(1000));
    EXPECT_FALSE(client_->StopWorkoutTracking({T::kCardioLoadWorkout}));
    EXPECT_EQ(Described(), (std::vector<std::string>{"request_data PAUSE WORKOUT",
                                                     "request_data STOP WORKOUT"}));
}

// ---- Responses ---------------------------------------------------------------------------------

TEST_F(CardioLoadClientTest, AlwaysOnBatchBuildsAnEventPerEntryAndSavesOnlyTheLast) {
    // Four entries with one lacking data give three events: 200 is skipped and the timestamps 100,
    // 300 and 400 keep their order. The file ends with the values of the entry at 400, total 3.5
    // and minute 0.25.
    Deliver(Samples(
            cl::ALWAYS_ON,
            {{100, Load(1.0f)}, {200, std::nullopt}, {300, Load(2.0f)}, {400, Load(3.5f, 0.25f)}}));
    EXPECT_EQ(Events(),
              (std::vector<Event>{
                      {T::kCardioLoadAlwaysOn, 100, Load(1.0f).SerializeAsString()},
                      {T::kCardioLoadAlwaysOn, 300, Load(2.0f).SerializeAsString()},
                      {T::kCardioLoadAlwaysOn, 400, Load(3.5f, 0.25f).SerializeAsString()}}));
    // Processed whether or not always-on tracking runs, and announced as available.
    ASSERT_EQ(callback_.AvailabilityCalls().size(), 1u);
    const std::optional<cl::CardioLoadData> saved = FileValue();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->SerializeAsString(), Load(3.5f, 0.25f).SerializeAsString());
    struct stat info {};
    ASSERT_EQ(stat(root_.Path(kFile).c_str(), &info), 0);
    // The mask keeps the permission bits of the mode and drops the file type; 0600 means read and
    // write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The counter follows entries that carried data, so it is 3 rather than 4, within a single
    // batch.
    EXPECT_THAT(Dump(), HasSubstr("Total Always-On batches: 1, Samples: 3\n"));
}

TEST_F(CardioLoadClientTest, ResponsesWithoutSamplesBuildAndSaveNothing) {
    struct Case {
        const char* name;
        cl::Response response;
        uint64_t app_id = kCardioLoadId;
        uint32_t type = CardioLoadPbBuilder::kResponseMessageType;
    };
    // Starts from a response that would be accepted and changes just its data type, so nothing
    // else can be the reason it yields no event.
    cl::Response unspecified = Samples(cl::ALWAYS_ON, {{100, Load(1.0f)}});
    unspecified.set_data_type(cl::DATA_TYPE_UNSPECIFIED);
    const Case cases[] = {
            {"data type without entries", Samples(cl::ALWAYS_ON, {})},
            {"entries without data", Samples(cl::ALWAYS_ON, {{100, std::nullopt}})},
            {"data type 0", unspecified},
            {"another nanoapp", Samples(cl::ALWAYS_ON, {{100, Load(1.0f)}}),
             MakeNanoappId(kDistanceAppNumber)},
            {"a request's message type", Samples(cl::ALWAYS_ON, {{100, Load(1.0f)}}), kCardioLoadId,
             CardioLoadPbBuilder::kRequestMessageType},
    };
    // All cases share one client and the expectations come after the loop, so a single response
    // that got through would fail them.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Deliver(test.response, test.app_id, test.type);
    }
    client_->OnSensorData(nullptr);
    EXPECT_THAT(callback_.EventCalls(), IsEmpty());
    EXPECT_FALSE(FileValue().has_value());
    // Having no value to push counts as success: the call returns true and sends nothing.
    EXPECT_TRUE(client_->PushAlwaysOnOffsetIfNeeded());
    EXPECT_THAT(Requests(), IsEmpty());
}

TEST_F(CardioLoadClientTest, WorkoutResultIsKeptInMemoryOnlyAndDumped) {
    ASSERT_TRUE(client_->StartWorkoutTracking(Config(), {T::kCardioLoadWorkout}, 0, 0, false));
    // Checked before any result arrives, so the line found later must come from the delivered
    // response.
    EXPECT_THAT(Dump(), Not(HasSubstr("last received workout CardioLoad")));
    Deliver(Samples(cl::WORKOUT, {{500, Load(12.5f, 0.75f)}}));
    EXPECT_EQ(Events(), (std::vector<Event>{{T::kCardioLoadWorkout, 500,
                                             Load(12.5f, 0.75f).SerializeAsString()}}));
    // Unlike an always-on value, a workout result is not written to the file.
    EXPECT_FALSE(FileValue().has_value());
    EXPECT_THAT(Dump(), HasSubstr("last received workout CardioLoad: total load=12.50 minute "
                                  "load=0.75\n"));

    // A reconnection continues the workout from it; a stop forgets it.
    connection_.Clear();
    client_->OnNanoappDisconnected();
    client_->OnNanoappConnected();
    // Contains is used because a reconnection sends other requests as well, whose order is not the
    // subject here.
    EXPECT_THAT(Described(), testing::Contains("initial workout(12.5,0.75)"));
    ASSERT_TRUE(client_->StopWorkoutTracking({T::kCardioLoadWorkout}));
    EXPECT_THAT(Dump(), Not(HasSubstr("last received workout CardioLoad")));
}

TEST_F(CardioLoadClientTest, OnlyTheBareAcknowledgementCompletesTheFlush) {
    ASSERT_TRUE(client_->StartWorkoutTracking(Config(), {T::kCardioLoadWorkout}, 0, 0, false));
    connection_.Clear();
    ASSERT_TRUE(client_->Flush({T::kCardioLoadWorkout}));
    // The flush is the last request sent, and its id is what the acknowledgement has to repeat.
    const uint64_t flush_id = Requests().back().request_id();

    cl::Response other;
    // One below the flush id, so it belongs to an earlier request and must not complete the flush.
    other.set_request_id(flush_id - 1);
    Deliver(other);
    cl::Response with_data = Samples(cl::WORKOUT, {{600, Load(1.0f)}});
    with_data.set_request_id(flush_id);
    Deliver(with_data);  // samples, not the acknowledgement
    EXPECT_THAT(callback_.FlushCalls(), IsEmpty());

    cl::Response ack;
    ack.set_request_id(flush_id);
    Deliver(ack);
    // The nested matcher demands exactly one completion call, holding exactly the one flushed
    // type.
    EXPECT_THAT(callback_.FlushCalls(), ElementsAre(ElementsAre(T::kCardioLoadWorkout)));
}

// ---- Offsets -----------------------------------------------------------------------------------

TEST_F(CardioLoadClientTest, OffsetsAreTakenOnlyAsCardioLoadBytesWithAMinuteLoad) {
    struct Case {
        const char* name;
        SensorDataOffset offset;
        bool accepted;
    };
    // Each refused case breaks one condition: the value must be bytes, the type must be a cardio
    // load type, the bytes must parse, and a minute load must be present. The last case meets them
    // all.
    const Case cases[] = {
            {"float value", Offset(T::kCardioLoadWorkout, 4.0f), false},
            {"no value", Offset(T::kCardioLoadWorkout, std::nullopt), false},
            {"another data type", Offset(T::kDistanceWorkout, Bytes(Load(1).SerializeAsString())),
             false},
            {"without minute load",
             Offset(T::kCardioLoadWorkout, Bytes(Load(1, std::nullopt).SerializeAsString())),
             false},
            {"not a message", Offset(T::kCardioLoadWorkout, Bytes("\xff\xff\xff")), false},
            {"workout", Offset(T::kCardioLoadWorkout, Bytes(Load(7, 0.5f).SerializeAsString())),
             true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(client_->SetDataOffset(test.offset, std::nullopt), test.accepted);
    }
}

TEST_F(CardioLoadClientTest, EmptyWorkoutOffsetIsPushedAsZero) {
    // Zero bytes are a valid protobuf message with no fields set. Although it lacks a minute load,
    // the client takes it as a start from zero, unlike a non-empty message without that field.
    ASSERT_TRUE(client_->SetDataOffset(Offset(T::kCardioLoadWorkout, std::vector<uint8_t>{}),
                                       std::nullopt));
    ASSERT_TRUE(client_->PushWorkoutOffsetIfNeeded({T::kCardioLoadWorkout}));
    EXPECT_THAT(Described(), ElementsAre("initial workout(0,0)"));
    EXPECT_FALSE(FileValue().has_value());
}

// ---- The last always-on value ------------------------------------------------------------------

TEST_F(CardioLoadClientTest, RestartedProcessContinuesFromTheSavedValue) {
    // Setting an always-on offset also saves it, which is the sole source of the value after the
    // restart below.
    ASSERT_TRUE(client_->SetDataOffset(
            Offset(T::kCardioLoadAlwaysOn, Bytes(Load(42.0f, 1.5f).SerializeAsString())),
            std::nullopt));
    ASSERT_TRUE(PersistentFileWriter::Instance().WaitIdle(kWriteLimit));
    // Together with the new client this leaves the file as the carrier of the value.
    ASSERT_TRUE(PersistentFileWriter::Instance().ResetForTest(kWriteLimit));

    client_ = MakeClient();
    // Tracking has to be active, because a connection with nothing tracked pushes nothing.
    ASSERT_TRUE(client_->StartAlwaysOnTracking(Config(), {T::kCardioLoadAlwaysOn}));
    client_->OnNanoappDisconnected();
    // Cleared between disconnection and connection so that the list holds exactly what the
    // reconnection sends: configuration, then the starting value, then the data request. No
    // profile was set, hence the zeros in the user part.
    connection_.Clear();
    client_->OnNanoappConnected();
    EXPECT_EQ(Described(), (std::vector<std::string>{"push_configuration user(0,0,0) boot",
                                                     "initial always_on(42,1.5)",
                                                     "request_data STREAMING ALWAYS_ON"}));
}

// A file that is not exactly what this client writes is refused, whatever it holds.
TEST_F(CardioLoadClientTest, DamagedFileIsRefused) {
    std::string with_unknown = Load(5).SerializeAsString();
    // 0x18 is the tag of field 3 as a varint, (3 << 3) | 0, and 0x01 is its value. The message
    // still parses, so a successful parse can't be enough to accept the file.
    with_unknown += std::string("\x18\x01", 2);  // field 3
    // Protobuf merges concatenated messages with the later value winning, so this would parse as a
    // total of 9. It is refused because the client never writes a field twice.
    const std::string twice = Load(5).SerializeAsString() + Load(9).SerializeAsString();
    // In the case without a total, a float field takes one tag byte and four value bytes, so
    // substr(5) removes the total and leaves the minute load. The number cases parse well but hold
    // values no load can have: NaN, infinity or below zero.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
            {"empty", ""},
            {"not a message", "\xff\xff\xff\xff"},
            {"no total", Load(0).SerializeAsString().substr(5)},
            {"not a number", Load(std::numeric_limits<float>::quiet_NaN()).SerializeAsString()},
            {"infinite", Load(std::numeric_limits<float>::infinity()).SerializeAsString()},
            {"negative", Load(-3).SerializeAsString()},
            {"negative minute", Load(3, -1.0f).SerializeAsString()},
            {"unknown field", with_unknown},
            {"fields twice", twice},
            {"long", std::string(1 << 16, '\0')},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(WritePersistentFile(kFile, test.content));
        // A new client is needed for each content because the file matters to a client that holds
        // no value yet.
        client_ = MakeClient();
        EXPECT_TRUE(client_->PushAlwaysOnOffsetIfNeeded());
        EXPECT_THAT(Requests(), IsEmpty());
    }
    // A file without a minute load is accepted and pushed as zero, although an offset lacking it
    // is refused. It also shows that the same path and steps do lead to a push when the content is
    // good.
    ASSERT_TRUE(WritePersistentFile(kFile, Load(3, std::nullopt).SerializeAsString()));
    client_ = MakeClient();
    EXPECT_TRUE(client_->PushAlwaysOnOffsetIfNeeded());
    EXPECT_THAT(Described(), ElementsAre("initial always_on(3,0)"));
}

// The file is for a new process: while the client holds a value, a missing, unreadable or
// older file never takes it back.
TEST_F(CardioLoadClientTest, FileNeverTakesBackTheValueInMemory) {
    const struct {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
            {"missing", [&] { std::filesystem::remove(root_.Path(kFile)); }},
            {"unreadable", [&] { ASSERT_TRUE(WritePersistentFile(kFile, "\xff\xff")); }},
            {"older",
             [&] { ASSERT_TRUE(WritePersistentFile(kFile, Load(10).SerializeAsString())); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Ends the client that still holds the value of the previous case, so each case starts
        // from its own delivery.
        client_ = MakeClient();
        Deliver(Samples(cl::ALWAYS_ON, {{100, Load(40.0f, 2.0f)}}));
        // The damage must come after the pending write, which would otherwise replace it and hide
        // what is being tested.
        ASSERT_TRUE(PersistentFileWriter::Instance().WaitIdle(kWriteLimit));
        test.damage();
        connection_.Clear();
        EXPECT_TRUE(client_->PushAlwaysOnOffsetIfNeeded());
        EXPECT_THAT(Described(), ElementsAre("initial always_on(40,2)"));
    }
}

// A disk that refuses the write (the file size limit) leaves the previous whole file, and the
// value stays in memory for the nanoapp.
TEST_F(CardioLoadClientTest, RefusedWriteLeavesThePreviousFile) {
    Deliver(Samples(cl::ALWAYS_ON, {{100, Load(20.0f, 1.0f)}}));
    ASSERT_TRUE(PersistentFileWriter::Instance().WaitIdle(kWriteLimit));
    // The writer outlives single tests, so the count is compared with its earlier value rather
    // than with zero.
    const uint64_t failed_before = PersistentFileWriter::Instance().FailedWrites();

    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Beyond the limit a write fails with EFBIG instead of raising SIGXFSZ.
    const auto previous_handler = signal(SIGXFSZ, SIG_IGN);
    // Lowers just the soft limit. Keeping the hard limit allows the soft one to be raised again
    // without privileges.
    const rlimit full{0, previous.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    Deliver(Samples(cl::ALWAYS_ON, {{200, Load(21.0f, 1.0f)}}));
    // Kept in a variable and asserted later, because a fatal assertion here would leave the test
    // with the process-wide limit and signal handler still changed.
    const bool idle = PersistentFileWriter::Instance().WaitIdle(kWriteLimit);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
    signal(SIGXFSZ, previous_handler);
    ASSERT_TRUE(idle);

    EXPECT_EQ(PersistentFileWriter::Instance().FailedWrites(), failed_before + 1);
    const std::optional<std::string> content = ReadPersistentFile(kFile);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(*content, Load(20.0f, 1.0f).SerializeAsString());
    // A failed write must not leave its temporary file beside the real one.
    for (const auto& entry :
         std::filesystem::directory_iterator(root_.Path("/data/vendor/orxhal"))) {
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".tmp-")));
    }
    EXPECT_TRUE(client_->PushAlwaysOnOffsetIfNeeded());
    // Memory has moved on to 21 while the file still holds 20, so the pushed value shows that the
    // client does not depend on the write.
    EXPECT_THAT(Described(), ElementsAre("initial always_on(21,1)"));
}

// ---- Parameters --------------------------------------------------------------------------------

TEST_F(CardioLoadClientTest, ParametersArePushedWholeAfterAConnectionThenOnlyOnChange) {
    ::orx_hal::UserProfile profile;
    profile.set_gender(::orx_hal::UserProfile::GENDER_SECOND);
    profile.set_age_years(41);
    // Profile and heart rate are stored separately but arrive at the nanoapp in one request,
    // user(1,41,55).
    ASSERT_TRUE(store_->SetUserProfile(profile));
    ASSERT_TRUE(store_->SetRestingHeartRate(55));
    auto params = store_->calibrations().cardio_load_user_parameters();
    // A precondition for the expected strings: with this field set, the description would carry an
    // extra ",4".
    ASSERT_FALSE(params.has_cardio_param_4());

    client_->OnNanoappDisconnected();
    client_->OnNanoappConnected();  // nothing tracked: nothing pushed yet
    ASSERT_TRUE(client_->PushCalibrationIfNeeded());
    const std::vector<cl::Request> first = Requests();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Describe(first[0]), "push_configuration user(1,41,55) boot");
    // EXPECT_NEAR works on doubles, which round a 64-bit nanosecond count by about a microsecond
    // at most, far below the allowed 5e6 ns, or 5 ms.
    EXPECT_NEAR(static_cast<double>(first[0].push_configuration()
                                            .timestamp_configuration()
                                            .host_boot_timestamp_ns()),
                static_cast<double>(GetHostBootTimestampNano()), 5e6);

    connection_.Clear();
    // Parameters unchanged since the last successful push are not sent again, and the call still
    // reports success.
    ASSERT_TRUE(client_->PushCalibrationIfNeeded());
    EXPECT_THAT(Requests(), IsEmpty());

    ASSERT_TRUE(store_->SetRestingHeartRate(60));
    ASSERT_TRUE(client_->PushCalibrationIfNeeded());
    // On the same connection a change resends all user parameters, not just the heart rate, but
    // leaves out the boot time.
    EXPECT_THAT(Described(), ElementsAre("push_configuration user(1,41,60)"));

    // A push that could not be sent is made again by the next one.
    connection_.Clear();
    ASSERT_TRUE(store_->SetRestingHeartRate(62));
    connection_.SetSendResult(false);
    EXPECT_FALSE(client_->PushCalibrationIfNeeded());
    connection_.SetSendResult(true);
    // Removes the failed attempt, which the fake has recorded, so that the list shows the retry
    // alone.
    connection_.Clear();
    ASSERT_TRUE(client_->PushCalibrationIfNeeded());
    EXPECT_THAT(Described(), ElementsAre("push_configuration user(1,41,62)"));

    connection_.Clear();
    // A new connection needs the whole configuration again even though no parameter changed, so
    // the boot time returns with the same user values.
    client_->OnNanoappDisconnected();
    client_->OnNanoappConnected();
    ASSERT_TRUE(client_->PushCalibrationIfNeeded());
    EXPECT_THAT(Described(), ElementsAre("push_configuration user(1,41,62) boot"));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
