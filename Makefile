# Front door: `make run`, `make test`. Everything else is reached from here too.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: deps configure build test run bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

run: build
	@mkdir -p $(BUILD_DIR)/hostroot
	HEALTHSERVICES_HOST_ROOT=$${HEALTHSERVICES_HOST_ROOT:-$(abspath $(BUILD_DIR))/hostroot} \
		$(BUILD_DIR)/healthservicesd

bench: build
	@for b in $(BUILD_DIR)/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2; done

clean:
	rm -rf $(BUILD_DIR)
