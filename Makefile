# Front door: `make run`, `make test`. Everything else is reached from here too.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

# The scenario `make run` plays: a name from sim/scenarios/ (`make scenarios` lists them) or a file.
SCENARIO ?= outdoor_run
SCENARIO_FILE = $(if $(wildcard $(SCENARIO)),$(SCENARIO),sim/scenarios/$(SCENARIO).json)

.PHONY: deps configure build quiet-build test run scenarios daemon bench soak asan tsan fuzz clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The build as `make run` and `make scenarios` do it: its output goes to a file, and only a
# failure shows (the end of that file).
quiet-build: configure
	@echo "Building into $(BUILD_DIR)/ (output in $(BUILD_DIR)/build.log) ..."
	@cmake --build $(BUILD_DIR) -j $(JOBS) >$(BUILD_DIR)/build.log 2>&1 || \
		{ tail -n 40 $(BUILD_DIR)/build.log; echo "The build failed: $(BUILD_DIR)/build.log"; exit 1; }

# Plays a scenario: a line per step and event, a summary, and the files (JSON-lines trace, dump,
# log, plot) in $(BUILD_DIR)/runs/<scenario>/.
run: quiet-build
	@test -f "$(SCENARIO_FILE)" || { echo "No scenario $(SCENARIO); try: make scenarios"; exit 2; }
	@$(BUILD_DIR)/healthservices-sim "$(SCENARIO_FILE)"

scenarios: quiet-build
	@$(BUILD_DIR)/healthservices-sim --list sim/scenarios

# The daemon alone, as on the watch (serves until Ctrl-C; no simulated hub around it).
daemon: build
	@mkdir -p $(BUILD_DIR)/hostroot
	HEALTHSERVICES_HOST_ROOT=$${HEALTHSERVICES_HOST_ROOT:-$(abspath $(BUILD_DIR))/hostroot} \
		$(BUILD_DIR)/healthservicesd

bench: build
	@bash bench/run_all.sh $(BUILD_DIR)

# An hour-long workout compressed into SOAK_SECONDS of real time, under 100 connection drops, a
# stalled hub, unloaded nanoapps, withheld flush answers and malformed messages; prints its
# figures and fails on any failed check. SOAK_SEED=N replays the schedule of an earlier run.
SOAK_SECONDS ?= 180
SOAK_SEED ?= 0
soak: quiet-build
	@$(BUILD_DIR)/healthservices-soak --seconds $(SOAK_SECONDS) --seed $(SOAK_SEED)

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, and under ThreadSanitizer.
asan: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHEALTHSERVICES_ASAN=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir build-asan --output-on-failure -j $(JOBS)

tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHEALTHSERVICES_TSAN=ON >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

# The libFuzzer targets of fuzz/, built with clang into build-fuzz/: the seeds are recorded from
# the simulator first (build-fuzz/fuzz-seeds/), then each target runs for FUZZ_SECONDS on its
# corpus (build-fuzz/fuzz-corpus/<target>/, kept between runs), reading the seeds and the inputs
# kept in fuzz/. A crash stops that target and leaves its input in build-fuzz/fuzz-crashes/; copy
# it to fuzz/regressions/<target>/ once mended (make test replays it from then on). FUZZ_JOBS
# targets run at a time.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2
FUZZ_MAX_LEN ?= 65536
FUZZ_TARGETS = host_frame:HostFrame nanoapp_messages:NanoappMessages calibration_file:CalibrationFile \
	hmo_configuration_file:HmoConfigurationFile hmo_last_passive_file:HmoLastPassiveFile scenario:Scenario \
	debug_log_records:DebugLogRecords

fuzz: deps
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DHEALTHSERVICES_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target healthservices_fuzzers
	@rm -rf build-fuzz/fuzz-seeds
	@ASAN_OPTIONS=detect_leaks=0 build-fuzz/healthservices-fuzz-seeds build-fuzz/fuzz-seeds sim/scenarios
	@mkdir -p build-fuzz/fuzz-crashes build-fuzz/fuzz-logs
	@echo "Fuzzing each target for $(FUZZ_SECONDS) s ($(FUZZ_JOBS) at a time; logs in build-fuzz/fuzz-logs/)"
	@printf '%s\n' $(FUZZ_TARGETS) | xargs -P $(FUZZ_JOBS) -I{} bash fuzz/run-fuzzer.sh {} \
		$(FUZZ_SECONDS) $(FUZZ_MAX_LEN)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz
