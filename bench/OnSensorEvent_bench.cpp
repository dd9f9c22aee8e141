// CPU and allocations of the data path from a client's report to the update waiting in the batch.
//
// Reports events per second and allocations per event. The batch reserves room for 10000
// updates once, so appending must not reallocate in ordinary use: what remains per event is the
// mapping's own result list.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "HealthServices.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Counting replacements of the global allocation functions; they pair malloc with free, which
// the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

void BM_OnSensorEventIntoBatch(benchmark::State& state) {
    const auto events_per_call = static_cast<size_t>(state.range(0));
    auto service = ndk::SharedRefBase::make<HealthServices>();
    if (!service->InitializeWithClientsManager(SensorClientsManager::CreateForTest({}))) {
        state.SkipWithError("initialise failed");
        return;
    }
    std::vector<SensorEvent> events;
    for (size_t i = 0; i < events_per_call; ++i) {
        events.push_back({{SensorDataType::kHeartRate, 0, false}, i, SensorAccuracy::kHigh, 70.0f});
    }
    // No listener: every 9999 updates the batch is sent nowhere and emptied, as a full batch
    // would be, so the loop measures appending, not the listener.
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = g_allocations.load(std::memory_order_relaxed);
        service->OnSensorEvent(SensorEventType::kMetricDataEvent, events);
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    const double total_events = static_cast<double>(state.iterations() * events_per_call);
    state.counters["events_per_s"] = benchmark::Counter(total_events, benchmark::Counter::kIsRate);
    state.counters["allocs_per_event"] = static_cast<double>(allocations) / total_events;
}
BENCHMARK(BM_OnSensorEventIntoBatch)->Arg(1)->Arg(25)->Arg(250);

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation

BENCHMARK_MAIN();
