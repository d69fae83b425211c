# Set-up, build and run in one step each; CMake does the building. Where
# make is not installed yet, ./run demo and ./run test install it first.
#   make demo         the main job on the built-in simulated unit
#   make test         every suite: native, ASan+UBSan, TSan, fuzzers, armhf under qemu, packages,
#                     the service under a booted systemd;
#                     each runs even when one before it failed, and the run fails at the end
#   make soak         the gateway for SOAK_MINUTES (default 10) under a site's load: a table of its
#                     memory, descriptors, threads, history files, CPU per unit-round, rounds
#                     and commands, each series fitted and held to its bound
#   make test-under-load  make test three times with the CPU oversubscribed 2x (not in CI)
#   make test-native  the native suite only, for quick local work
#   make test-release the native suite built as Release (-O3)
#   make bench        the driver's cost per operation, the history's, a dead unit's cost to the line,
#                     allocations per unit-round, then orvo-host against its floor as ratios beside
#                     their goals, and what a small box's owner feels (wake-ups, round starts, a start
#                     on a large history, the page's bytes, private memory), each beside its figure
#                     before (Google Benchmark; about 25 minutes)
#   make bench-fleet  250 gateways on one broker, 1,000 and then 4,000 units; then 1,000 units
#                     through a 10-minute outage of a NATS cluster (about 25 minutes)
#   make bench-peers  the same job on Node-RED from npm beside orvo-host (about 5 minutes)
#   make package      Debian packages for amd64 (build/) and armhf (build-armhf/)
# Compiler diagnostics, not the directory changes of every recursive make.
MAKEFLAGS    += --no-print-directory
JOBS         ?= $(shell nproc)
FUZZ_SECONDS ?= 180
BUILD_TYPE   ?= RelWithDebInfo
CONFIGURE     = cmake -S . -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
SANITIZERS    = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

.PHONY: soak test-soak all deps deps-test deps-all deps-bench bench-fleet bench-peers configure build demo-build build-armhf demo bench package test test-native test-asan \
	test-release test-tsan test-fuzz test-armhf test-package test-service test-under-load clean

SUITES = test-native test-release test-asan test-tsan test-fuzz test-armhf test-package test-service test-soak

all: build

deps:
	@scripts/install-deps

deps-test:
	@scripts/install-deps test

deps-all:
	@scripts/install-deps all

deps-bench:
	@scripts/install-deps bench

configure: deps
	@$(CONFIGURE) -B build >/dev/null

build: configure
	cmake --build build -j $(JOBS)

# The demo needs the tools and the plug-in, not the suites and benchmarks.
# `make demo HTTP=8080` then polls on, with the status page on that port.
demo-build: configure
	cmake --build build -j $(JOBS) --target orvo-host orvo-sim orvofreshair

demo: demo-build
	scripts/demo build $(HTTP)

# Figures on the console, and as JSON in build/bench.json.
bench: deps-bench build
	build/bin/driver_bench --benchmark_out=build/bench.json --benchmark_out_format=json
	build/bin/history_bench --benchmark_out=build/history_bench.json --benchmark_out_format=json
	build/bin/line_bench --benchmark_out=build/line_bench.json --benchmark_out_format=json
	build/bin/web_bench --benchmark_out=build/web_bench.json --benchmark_out_format=json
	build/bin/modbus_server_bench --benchmark_out=build/modbus_server_bench.json --benchmark_out_format=json
	build/bin/allocation_bench --benchmark_out=build/allocation_bench.json --benchmark_out_format=json
	build/bin/instructions_bench --benchmark_out=build/instructions_bench.json --benchmark_out_format=json
	build/bin/cost_bench --benchmark_out=build/cost_bench.json --benchmark_out_format=json
	build/bin/owner_bench --benchmark_out=build/owner_bench.json --benchmark_out_format=json

# 250 gateways on one broker at --interval 1: 4 units each (1,000 units),
# then 16 each (4,000). Not in `make test` or `make bench`: about 10 minutes.
bench-fleet: deps-bench build
	@ulimit -n "$$(ulimit -Hn)"; \
	ORVO_FLEET_UNITS=4 build/bin/fleet_bench --benchmark_filter=OneBroker --benchmark_out=build/fleet_bench_1000.json --benchmark_out_format=json && \
	ORVO_FLEET_UNITS=16 build/bin/fleet_bench --benchmark_filter=OneBroker --benchmark_out=build/fleet_bench_4000.json --benchmark_out_format=json && \
	ORVO_FLEET_UNITS=4 build/bin/fleet_bench --benchmark_filter=Cluster --benchmark_out=build/fleet_bench_outage.json --benchmark_out_format=json

# The same job on Node-RED from npm beside orvo-host (not in `make test`).
bench-peers: deps-bench build
	scripts/bench-peers build

# Every suite runs, so that one failure does not hide the others; the
# failed ones are named at the end, and so are those that could not run
# here (each writes "SUITE: why" to $ORVO_SKIPPED), never counted as passed.
test: deps-all
	@mkdir -p build; skipped_file=$(CURDIR)/build/skipped-suites; rm -f "$$skipped_file"; \
	failed=; for suite in $(SUITES); do \
	    ORVO_SKIPPED="$$skipped_file" $(MAKE) $$suite || failed="$$failed $$suite"; \
	done; \
	skipped=$$(cut -d: -f1 "$$skipped_file" 2>/dev/null | sort -u | tr '\n' ' '); \
	ran=; for suite in $(SUITES); do case " $$skipped " in *" $$suite "*) ;; *) ran="$$ran $$suite";; esac; done; \
	if [ -n "$$skipped" ]; then echo "make test: skipped, could not run here:"; sed 's/^/  /' "$$skipped_file"; fi; \
	if [ -n "$$failed" ]; then echo "make test: failed:$$failed" >&2; exit 1; fi; \
	if [ -n "$$skipped" ]; then echo "make test: every suite that ran passed ($${ran# }); skipped: $${skipped% }"; \
	else echo "make test: every suite passed ($(SUITES))"; fi

test-under-load:
	scripts/under-load 3

test-native: deps-test build
	cd build && ctest --output-on-failure -j $(JOBS)

# Every standard build type builds with our warnings as errors; Release
# (-O3) is the one whose optimiser finds the most.
test-release: deps-test
	@$(CONFIGURE) -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build-release -j $(JOBS)
	cd build-release && ctest --output-on-failure -j $(JOBS)

test-asan: deps-test
	$(CONFIGURE) -B build-asan "-DCMAKE_CXX_FLAGS=$(SANITIZERS)"
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# The driver's threads, and orvo-host's own: the broker's client thread and
# the status server's, beside the poll loop.
TSAN_TESTS = thread_stress_test|mqtt_test|mqtt_records_test|web_test|hostile_client_test
test-tsan: deps-test
	$(CONFIGURE) -B build-tsan "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer"
	cmake --build build-tsan -j $(JOBS) --target $(subst |, ,$(TSAN_TESTS))
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -R '^($(TSAN_TESTS))$$'

test-fuzz: deps-all
	$(CONFIGURE) -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DORVO_BUILD_TESTS=OFF \
		-DORVO_BUILD_FUZZERS=ON -DORVO_FUZZ_SECONDS=$(FUZZ_SECONDS) \
		"-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
	cmake --build build-fuzz -j $(JOBS)
	cd build-fuzz && ctest --output-on-failure -j $(JOBS)

# The gateway's build, its suites run under qemu-arm; the native build's
# test programs also drive mixed native/armhf lines.
# The toolchain is given only to a new build directory: CMake reads it
# once, and says it went unused when given again.
build-armhf: deps-all build
	@$(CONFIGURE) -B build-armhf \
		$(if $(wildcard build-armhf/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake) \
		-DORVO_NATIVE_BUILD_DIR=$(CURDIR)/build >/dev/null
	cmake --build build-armhf -j $(JOBS)

test-armhf: build-armhf
	cd build-armhf && ctest --output-on-failure -j $(JOBS)

# The Debian packages, orvofreshair and orvo-tools, for amd64 in build/ and
# for armhf in build-armhf/.
package: build build-armhf
	cd build && cpack -G DEB
	cd build-armhf && cpack -G DEB

# The packages and `cmake --install` as a new user and a gateway get them.
test-package: package
	tests/packaging/package_check.sh build build-armhf

# orvo-host@ under a booted systemd (systemd-nspawn), from the amd64 packages.
test-service: package
	tests/packaging/service_check.sh build

# The gateway under a site's load, its series sampled every 10 s and held
# to their bounds; in `make test` for 3 minutes, with the bounds that hold
# on a loaded machine (descriptors, threads, the history's log).
SOAK_MINUTES ?= 10
soak: deps-test build
	SOAK_MINUTES=$(SOAK_MINUTES) build/bin/gateway_soak

test-soak: deps-test build
	SOAK_MINUTES=3 SOAK_BOUNDS=short build/bin/gateway_soak

clean:
	rm -rf build build-release build-asan build-tsan build-fuzz build-armhf
