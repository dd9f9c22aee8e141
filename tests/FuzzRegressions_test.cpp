// Replays every input kept in fuzz/ (the crashes the fuzzers found, under fuzz/regressions/, and
// the seeds kept in git, under fuzz/seeds/) through the fuzz targets' own bodies, and checks that
// the nanoapp message target really reaches the clients and the listener, so that a harness that
// quietly drops every input cannot pass for a clean fuzz run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clients/distance_elevation/DistanceElevationPbBuilder.h"
#include "NanoappIds.h"
#include "distance_elevation.pb.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/NanoappMessageInput.h"
#include "hmo_msg.pb.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::fuzz {
namespace {

namespace fs = std::filesystem;
namespace impl = ::vendor::tolvar_vesperine::healthservices::implementation;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files kept for `target` under fuzz/<kind>/<target>/, in name order.
std::vector<fs::path> KeptInputs(const std::string& kind, const std::string& target) {
    std::vector<fs::path> inputs;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator(fs::path(HEALTHSERVICES_FUZZ_DIR) / kind / target, error)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

int Replay(const FuzzTarget& target, const std::string& bytes) {
    return target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(FuzzRegressionsTest, EveryKeptInputReplaysCleanly) {
    testing_support::TempHostRoot root;
    for (const FuzzTarget& target : AllFuzzTargets()) {
        size_t replayed = 0;
        for (const char* kind : {"regressions", "seeds"}) {
            for (const fs::path& input : KeptInputs(kind, target.name)) {
                SCOPED_TRACE(input.string());
                EXPECT_EQ(Replay(target, ReadAll(input)), 0);
                ++replayed;
            }
        }
        // Every target has at least the protocol examples kept in git.
        EXPECT_GT(replayed, 0u) << target.name;
    }
}

// One workout distance sample and one heart rate value, as their nanoapps send them.
std::string DistanceSample() {
    ::distance_elevation::Response response;
    response.set_counter_type(::distance_elevation::WORKOUT);
    auto* sample = response.add_timestamped_data();
    sample->set_timestamp(43'200'000'000'000);
    sample->mutable_distance()->set_distance_m(4321.5f);
    return response.SerializeAsString();
}

std::string HeartRateUpdate() {
    ::hmo::msg::DataUpdates batch;
    batch.set_canonical_type(::hmo::msg::CANONICAL_TYPE_HEART_RATE);
    batch.set_base_timestamp_us(43'200'000'000);
    auto* update = batch.add_updates();
    update->set_derivation(::hmo::msg::DATA_TYPE_DERIVATION_INSTANTANEOUS);
    update->set_timestamp_delta_us(0);
    update->set_float_value(131.0f);
    update->set_metric_accuracy(::hmo::msg::METRIC_ACCURACY_HIGH);
    return batch.SerializeAsString();
}

TEST(FuzzRegressionsTest, NanoappMessagesReachTheListenerThroughTheirClients) {
    testing_support::TempHostRoot root;
    const uint64_t distance = impl::MakeNanoappId(impl::kDistanceAppNumber);
    const uint64_t publisher = impl::MakeNanoappId(impl::kSensorPublisherAppNumber);
    // The index list is the nanoapps of the device's clients.
    const std::vector<uint64_t> listed = NanoappsByIndex(0);
    EXPECT_NE(std::find(listed.begin(), listed.end(), distance), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), publisher), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(),
                        impl::MakeNanoappId(impl::kMoveScoreAppNumber)),
              listed.end());
    const std::string heart_rate = HeartRateUpdate();
    // Half of it first, as a chunk: the reassembly joins it with the rest.
    const std::string first = heart_rate.substr(0, heart_rate.size() / 2);
    const std::string rest = heart_rate.substr(heart_rate.size() / 2);

    struct Case {
        const char* name;
        std::vector<uint64_t> listed;  // the ids the input picks by index (empty: by raw id)
        bool reconnect;
        size_t least_updates;
    } cases[] = {
            {"raw ids", {}, false, 2},
            {"ids by index", listed, false, 2},
            // A message for a nanoapp nobody uses, then a reconnection before the data.
            {"after a reconnection", {}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NanoappMessageInput input(0, c.listed);
        if (c.reconnect) {
            input.AddMessage(impl::MakeNanoappId(0x00FFFF), 1, "\x08\x01");
            input.AddReconnect();
        }
        input.AddMessage(distance, impl::DistanceElevationPbBuilder::kResponseMessageType,
                         DistanceSample());
        input.AddMessage(publisher, ::hmo::msg::HMO_MSG_DATA_UPDATES_CHUNK, first);
        input.AddMessage(publisher, ::hmo::msg::HMO_MSG_DATA_UPDATES_END, rest);
        const std::string& bytes = input.bytes();
        const ListenerCounts counts = RunNanoappMessages(
                reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_GE(counts.updates, c.least_updates);
        // The batch went out through a flush completion.
        EXPECT_GE(counts.flushes, 1u);
    }

    // The same messages cut off in the middle of a payload deliver what came before the cut.
    NanoappMessageInput truncated(0, {});
    truncated.AddMessage(distance, impl::DistanceElevationPbBuilder::kResponseMessageType,
                         DistanceSample());
    truncated.AddMessage(publisher, ::hmo::msg::HMO_MSG_DATA_UPDATES_END, heart_rate);
    const std::string cut = truncated.bytes().substr(0, truncated.bytes().size() - 3);
    const ListenerCounts counts =
            RunNanoappMessages(reinterpret_cast<const uint8_t*>(cut.data()), cut.size());
    EXPECT_GE(counts.updates, 1u);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::fuzz
