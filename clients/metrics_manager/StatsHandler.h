// The statistics handlers of the metrics manager client: one per running metric (pace, speed,
// steps per minute, heart rate, ground contact time and balance, stride length, vertical
// oscillation and ratio). Each turns a statistics message of the nanoapp into a SensorEvent,
// remembers the last statistics of the whole workout and of the current segment, accepts
// statistics offsets from the platform, and holds what the client pushes back to the nanoapp as
// offsets after a reconnection or at a new segment.
//
// The nine handlers share one implementation, StatsHandler<T>; what sets them apart (event data
// type, which statistics of a message they read, how an offset is stored, their dump lines) is
// the StatsHandlerTraits row each passes to it.
//
// Threads and lock: the handlers take no lock and send nothing. They are owned by the metrics
// manager client and called only under the GlobalLock the client holds (binder threads for
// requests, the context hub receive thread for nanoapp messages); that lock guards their state.
#pragma once

#include <cstdint>
#include <optional>

#include "clients/metrics_manager/AggregateStats.h"
#include "mapping/SensorClientConfig.h"
#include "mapping/SensorEvent.h"
#include "orx_hal_metrics_manager.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

// The operations every statistics handler offers, whatever the type of its values, so that the
// client can walk all nine handlers alike.
class StatsHandlerBase {
  public:
    virtual ~StatsHandlerBase() = default;

    // The event for one statistics message: the handler's statistics of `msg` (zeros when the
    // message does not carry them) with the message's timestamp, marked as a segment value when
    // the message's aggregation is complete and not the whole workout. The statistics are also
    // remembered as the last of that span.
    virtual SensorEvent GetStatsSensorEvent(
            const ::orx_hal::metrics_manager::Response::TimestampedStatsData& msg) = 0;
    // Adds the number of instant entries of `response` to the sample count of each span that is
    // present (unsigned 32-bit addition, wrapping).
    virtual void IncrementNumSampleDataPoints(
            const ::orx_hal::metrics_manager::Response& response) = 0;
    // Stores a statistics offset in the workout span, or the segment span when the offset's data
    // type is marked is_segment, with timestamp 1 so that it is valid at once. False for an absent
    // offset and for a value that is not the handler's statistics alternative.
    [[nodiscard]] virtual bool ValidateAndSaveStatsOffset(
            const std::optional<SensorDataOffset>& offset) = 0;
    // Both spans present with every field 0.
    virtual void InitializeLastReceivedStats() = 0;
    // The segment span present with every field 0.
    virtual void InitializeLastReceivedSegmentStats() = 0;
    // Both spans absent.
    virtual void ResetLastReceivedStats() = 0;
    // Present with a timestamp other than 0.
    [[nodiscard]] virtual bool IsLastReceivedStatsValid() const = 0;
    [[nodiscard]] virtual bool IsLastReceivedSegmentStatsValid() const = 0;
    // One line about the workout span: empty, invalid or its values.
    virtual void HandleDebugDump(int fd, const char** args, uint32_t count) const = 0;
};

// The three statistics of a message; absent fields read as 0.
inline Stats<int32_t> StatsFromMessage(const ::orx_hal::metrics_manager::StatsDataInt& message) {
    return {message.minimum(), message.maximum(), message.average()};
}
inline Stats<float> StatsFromMessage(const ::orx_hal::metrics_manager::StatsDataFloat& message) {
    return {message.minimum(), message.maximum(), message.average()};
}

// What an accepted statistics offset stores besides its timestamp and statistics.
enum class StatsOffsetCounts {
    kZero,        // sample count and active duration both 0
    kKeep,        // neither touched
    kFromOffset,  // the offset's sample count; the active duration untouched
};

// One handler's row: everything in which the nine handlers differ.
template <typename T>
struct StatsHandlerTraits {
    SensorDataType event_data_type;
    // The handler's statistics in a statistics message; zeros when the message lacks them.
    Stats<T> (*read_stats)(const ::orx_hal::metrics_manager::Response::TimestampedStatsData& msg);
    // Make the offset's target span present before its value is checked, so that even a refused
    // offset leaves it present (and not valid); otherwise a refused offset touches nothing.
    bool initialize_span_before_offset_check;
    StatsOffsetCounts offset_counts;
    const char* empty_line;
    const char* invalid_line;
    // printf format: timestamp (%llu), sample count (%u), the active duration (%llu) when
    // `value_line_has_duration`, then minimum, maximum and average.
    const char* value_line;
    bool value_line_has_duration;
};

// T is int32_t or float; the event payload and the offset value are the Stats<T> alternatives.
template <typename T>
class StatsHandler : public StatsHandlerBase {
  public:
    explicit StatsHandler(const StatsHandlerTraits<T>& traits) : traits_(traits) {}

    SensorEvent GetStatsSensorEvent(
            const ::orx_hal::metrics_manager::Response::TimestampedStatsData& msg) override;
    void IncrementNumSampleDataPoints(
            const ::orx_hal::metrics_manager::Response& response) override;
    [[nodiscard]] bool ValidateAndSaveStatsOffset(
            const std::optional<SensorDataOffset>& offset) override;
    void InitializeLastReceivedStats() override;
    void InitializeLastReceivedSegmentStats() override;
    void ResetLastReceivedStats() override;
    [[nodiscard]] bool IsLastReceivedStatsValid() const override;
    [[nodiscard]] bool IsLastReceivedSegmentStatsValid() const override;
    void HandleDebugDump(int fd, const char** args, uint32_t count) const override;

    // The whole workout's and the current segment's statistics, for the offsets the client
    // pushes back to the nanoapp.
    const std::optional<AggregateStats<T>>& last_received_stats() const {
        return last_received_stats_;
    }
    const std::optional<AggregateStats<T>>& last_received_segment_stats() const {
        return last_received_segment_stats_;
    }
    const StatsHandlerTraits<T>& traits() const { return traits_; }

  private:
    StatsHandlerTraits<T> traits_;
    std::optional<AggregateStats<T>> last_received_stats_;
    std::optional<AggregateStats<T>> last_received_segment_stats_;
};

extern template class StatsHandler<float>;
extern template class StatsHandler<int32_t>;

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
