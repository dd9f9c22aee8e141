// Host stand-in for the binder thread pool. Calls arrive on the caller's own thread in-process,
// so the pool has nothing to run: joining it blocks until SIGINT or SIGTERM (or the test hook
// binder_test::RequestJoinThreadPoolExit), which lets the daemon serve until interrupted.
#pragma once

#include <cstdint>

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t num_threads);
void ABinderProcess_startThreadPool();
void ABinderProcess_joinThreadPool();
