// The watch's context hub in a process of its own, so that no thread of the simulator shares the
// process of the daemon being measured. The hub serves the socket under the current host root
// (HEALTHSERVICES_HOST_ROOT, read when Start forks) with every nanoapp a device of type 2 talks
// to: the simulated peers of the distance, elevation and hmo nanoapps, which produce one sample
// per sample period of real time from the default person model once the daemon is connected, and
// silent stand-ins for the nanoapps that have no simulated peer yet.
//
// Owns the child process and the two pipes to it: closing the control pipe tells the child to
// end; the child writes one status byte when it listens ('R') and when the daemon has connected
// and asked for the nanoapp list ('C'), and its end of the status pipe closes when it exits. The
// child also ends when this process dies.
//
// Threads: one owner thread. Start forks, so call it while the process has no other thread
// (fork copies only the caller, and a lock held by another thread would stay held in the child).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "NanoappIds.h"
#include "bench/SilentNanoapp.h"
#include "hmo_msg.pb.h"
#include "sim/ContextHubSimulator.h"
#include "sim/DistanceElevationNanoapp.h"
#include "sim/HmoNanoapp.h"
#include "sim/PersonModel.h"

namespace vendor::tolvar_vesperine::healthservices::bench {

class HubProcess {
  public:
    explicit HubProcess(std::chrono::milliseconds sample_period = std::chrono::seconds(1))
        : sample_period_(sample_period) {}
    ~HubProcess() { Stop(); }
    HubProcess(const HubProcess&) = delete;
    HubProcess& operator=(const HubProcess&) = delete;

    // Forks the hub and returns once it listens on the socket. False (and no child left) when
    // it cannot be started within `limit`.
    [[nodiscard]] bool Start(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        if (pid_ > 0) return false;
        int control[2];
        int status[2];
        if (pipe2(control, O_CLOEXEC) != 0) return false;
        if (pipe2(status, O_CLOEXEC) != 0) {
            close(control[0]);
            close(control[1]);
            return false;
        }
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            close(control[1]);
            close(status[0]);
            // Ends with this process, even when it is killed.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(1);
            RunChild(control[0], status[1], sample_period_);
        }
        close(control[0]);
        close(status[1]);
        control_fd_ = control[1];
        status_fd_ = status[0];
        if (pid_ < 0) {
            Stop();
            return false;
        }
        if (!WaitForStatus('R', limit)) {
            Stop();
            return false;
        }
        return true;
    }

    // Waits until the daemon has connected and asked for the nanoapp list.
    [[nodiscard]] bool WaitUntilConnected(std::chrono::milliseconds limit) {
        return WaitForStatus('C', limit);
    }

    // Tells the child to end and reaps it; kills it when it has not ended within 3 s.
    void Stop() {
        if (control_fd_ >= 0) close(control_fd_);
        control_fd_ = -1;
        if (pid_ > 0) {
            // The status pipe reads end-of-file once the child has exited.
            bool ended = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!ended && status_fd_ >= 0) {
                char byte;
                if (!Readable(deadline)) break;
                const ssize_t n = read(status_fd_, &byte, 1);
                ended = n == 0 || (n < 0 && errno != EINTR);
            }
            if (!ended) kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
        if (status_fd_ >= 0) close(status_fd_);
        status_fd_ = -1;
    }

  private:
    // The child's whole life: serve until the control pipe closes, then exit.
    [[noreturn]] static void RunChild(int control_fd, int status_fd,
                                      std::chrono::milliseconds sample_period) {
        namespace msg = ::hmo::msg;
        using implementation::MakeNanoappId;
        using sim::DistanceElevationNanoapp;
        // Simulated time runs at the pace of real time.
        const auto period_ms = static_cast<uint64_t>(sample_period.count());
        DistanceElevationNanoapp::Options distance_options;
        distance_options.sample_period_ms = period_ms;
        sim::HmoNanoapp::Options hmo_options;
        hmo_options.sample_period_ms = period_ms;

        sim::ContextHubSimulator hub;
        std::vector<std::function<void()>> start_ticking;
        std::vector<std::function<void()>> stop_ticking;
        bool added = true;
        auto add_peer = [&](auto nanoapp) {
            added = hub.AddNanoapp(nanoapp) && added;
            start_ticking.push_back(
                    [nanoapp, sample_period] { nanoapp->StartTicking(sample_period); });
            stop_ticking.push_back([nanoapp] { nanoapp->StopTicking(); });
        };
        auto add_hmo = [&](uint32_t app_number, std::vector<msg::CanonicalType> types) {
            add_peer(std::make_shared<sim::HmoNanoapp>(MakeNanoappId(app_number), std::move(types),
                                                       sim::PersonModel(), hmo_options));
        };
        add_peer(std::make_shared<DistanceElevationNanoapp>(
                DistanceElevationNanoapp::Kind::kDistance, sim::PersonModel(), distance_options));
        add_peer(std::make_shared<DistanceElevationNanoapp>(
                DistanceElevationNanoapp::Kind::kElevation, sim::PersonModel(), distance_options));
        add_hmo(implementation::kSensorPublisherAppNumber,
                {msg::CANONICAL_TYPE_STEPS, msg::CANONICAL_TYPE_HEART_RATE,
                 msg::CANONICAL_TYPE_STEPS_PER_MINUTE});
        add_hmo(implementation::kWellnessAppNumber,
                {msg::CANONICAL_TYPE_CALORIES, msg::CANONICAL_TYPE_EFFORT_BAND_MINUTES});
        add_hmo(implementation::kRunningDynamicsAppNumber,
                {msg::CANONICAL_TYPE_GROUND_CONTACT_TIME, msg::CANONICAL_TYPE_VERTICAL_OSCILLATION,
                 msg::CANONICAL_TYPE_VERTICAL_RATIO});
        add_hmo(implementation::kHeartRateZonesAppNumber, {msg::CANONICAL_TYPE_HEART_RATE_ZONES});
        add_hmo(implementation::kMoveScoreAppNumber, {msg::CANONICAL_TYPE_MOVE_SCORE});
        add_hmo(implementation::kPpgFoundationAppNumber, {msg::CANONICAL_TYPE_PPG_FOUNDATION});
        add_hmo(implementation::kSensorCompressionAppNumber,
                {msg::CANONICAL_TYPE_SENSOR_COMPRESSION});
        add_hmo(implementation::kBqmAppNumber, {msg::CANONICAL_TYPE_BREATHING_QUALITY_METRICS});
        for (uint32_t app_number : {
                     implementation::kNighttimeSpo2AppNumber,
                     implementation::kSkinTemperatureAppNumber,
                     implementation::kActivityRecognitionAppNumber,
                     implementation::kAutoPauseAppNumber,
                     implementation::kThresholdingAppNumber,
                     implementation::kMetricsManagerAppNumber,
                     implementation::kOffloadingAppNumber,
                     implementation::kHeartRateConfigurationAppNumber,
                     implementation::kUdpaAppNumber,
                     implementation::kTrajectoryAppNumber,
                     implementation::kCardioLoadAppNumber,
                     implementation::kWaterDetectionAppNumber,
             }) {
            added = hub.AddNanoapp(std::make_shared<SilentNanoapp>(MakeNanoappId(app_number))) &&
                    added;
        }
        if (!added || !hub.Start()) _exit(1);
        WriteStatus(status_fd, 'R');

        const auto asked_for_list = [](const sim::ContextHubSimulator::Traffic& traffic) {
            return traffic.connected && traffic.list_requests > 0;
        };
        while (!hub.WaitUntil(asked_for_list, std::chrono::milliseconds(200))) {
            if (ControlClosed(control_fd, 0)) {
                hub.Stop();
                _exit(0);
            }
        }
        WriteStatus(status_fd, 'C');
        for (auto& start : start_ticking) start();
        ControlClosed(control_fd, -1);
        for (auto& stop : stop_ticking) stop();
        hub.Stop();
        _exit(0);
    }

    static void WriteStatus(int fd, char byte) {
        while (write(fd, &byte, 1) < 0 && errno == EINTR) {
        }
    }

    // Whether the control pipe has closed, waiting up to `timeout_ms` (-1: until it does).
    static bool ControlClosed(int fd, int timeout_ms) {
        for (;;) {
            pollfd entry = {fd, POLLIN, 0};
            const int ready = poll(&entry, 1, timeout_ms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char byte;
            const ssize_t n = read(fd, &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR)) return true;
        }
    }

    bool Readable(std::chrono::steady_clock::time_point deadline) const {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd entry = {status_fd_, POLLIN, 0};
            const int ready = poll(&entry, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            return ready > 0;
        }
    }

    bool WaitForStatus(char expected, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (status_fd_ >= 0 && Readable(deadline)) {
            char byte;
            const ssize_t n = read(status_fd_, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;  // the child has ended
            if (byte == expected) return true;
        }
        return false;
    }

    const std::chrono::milliseconds sample_period_;
    pid_t pid_ = -1;
    int control_fd_ = -1;  // write end; closing it ends the child
    int status_fd_ = -1;   // read end of the child's status bytes
};

}  // namespace vendor::tolvar_vesperine::healthservices::bench
