# Entry points for developers and CI. `make test` is the one command CI runs.
BUILD_DIR      ?= build
ASAN_BUILD_DIR ?= build-asan
JOBS           ?= $(shell nproc)
SANITIZE_FLAGS := -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer

.PHONY: deps build test test-normal test-sanitize test-tsan fuzz bench clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test-normal: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DKESTRUN_BUILD_BENCHMARKS=OFF \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD_DIR) --output-on-failure -j $(JOBS)

# The C++ tests once more under ThreadSanitizer; the Python tests stay out, since the interpreter
# is not built for it.
TSAN_BUILD_DIR ?= build-tsan
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DKESTRUN_BUILD_BENCHMARKS=OFF -DKESTRUN_BUILD_PYTHON=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
	  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN_BUILD_DIR) --output-on-failure -j $(JOBS)

# Every test, three times: a normal build, one under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the C++ tests under ThreadSanitizer.
test: test-normal test-sanitize test-tsan

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS, seeded from the test
# fixtures; any crash, sanitizer report or failed round-trip check fails.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS   ?= 60
FUZZ_FLAGS     := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKESTRUN_BUILD_FUZZERS=ON -DKESTRUN_BUILD_TESTS=OFF -DKESTRUN_BUILD_BENCHMARKS=OFF \
	  -DKESTRUN_BUILD_PYTHON=OFF -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)"
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)
	scripts/run-fuzzers $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

# Every benchmark (C++ and Python) of a release build, as one table of medians and ratios.
RELEASE_BUILD_DIR ?= build-release
bench: deps
	cmake -S . -B $(RELEASE_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUN_BUILD_TESTS=OFF
	cmake --build $(RELEASE_BUILD_DIR) -j $(JOBS)
	/usr/bin/python3 bench/report.py $(RELEASE_BUILD_DIR)

# The fleet at plant scale: the master with a Python on_state against a bare Paho C subscriber, on
# the same load of States over 10, 100 and 1,000 vehicles, in interleaved runs (bench/fleet_bench.py).
.PHONY: bench-fleet
bench-fleet: deps
	cmake -S . -B $(RELEASE_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUN_BUILD_TESTS=OFF
	cmake --build $(RELEASE_BUILD_DIR) -j $(JOBS)
	/usr/bin/python3 bench/fleet_bench.py $(RELEASE_BUILD_DIR)

# The fleet under broker restarts: a master and a migration-layer process of ROBOTS robots driving
# orders node by node while the broker is killed and restarted RESTARTS times (bench/restart_bench.py);
# ARGS adds options (`ARGS=--help` lists them).
ROBOTS   ?= 200
RESTARTS ?= 5
.PHONY: bench-restart
bench-restart: deps
	cmake -S . -B $(RELEASE_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUN_BUILD_TESTS=OFF
	cmake --build $(RELEASE_BUILD_DIR) -j $(JOBS)
	/usr/bin/python3 bench/restart_bench.py $(RELEASE_BUILD_DIR) --robots $(ROBOTS) --restarts $(RESTARTS) $(ARGS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(TSAN_BUILD_DIR) $(FUZZ_BUILD_DIR) $(RELEASE_BUILD_DIR) build-pip

# The main job: a fleet driven end to end over a private broker (examples/fleet_demo.py), after a
# normal build, with the schemas of this tree (conformance/vda5050-2.0.0/; KESTRUN_CONFORMANCE_DIR
# in the environment names another folder above a vda5050-2.0.0/). `make run ARGS=--chaos` restarts
# the broker midway; `ARGS=--help` lists the options.
.PHONY: run
run: build
	PYTHONPATH=$(BUILD_DIR)/python /usr/bin/python3 examples/fleet_demo.py $(ARGS)

# Installs the package kestrun (and kestrun_testing) with pip into the environment of the first
# python3 on PATH (activate a virtual environment made with --system-site-packages first), packing
# the normal build instead of building again.
PYTHON ?= python3
.PHONY: pip-install
pip-install: build
	KESTRUN_BUILD_DIR=$(BUILD_DIR) $(PYTHON) -m pip install --no-build-isolation .
