# make run             set up, build the program and start the window on the
#                      default library
# make test            set up, build and run every test, then check the layout
#                      of every source (scripts/check-format; --fix mends it);
#                      the benchmarks are built too (not run), so that they
#                      cannot break unseen
# make test SAN=1      the same with address and undefined-behaviour sanitizers
# make bench           build the benchmarks optimised, and run them
# make fuzz            build the fuzz targets with clang and run each for
#                      FUZZ_SECONDS (60); make test runs each for 20
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
ifeq ($(SAN),1)
BUILD ?= build-san
CMAKE_FLAGS += -DVESK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD ?= build
endif

.PHONY: deps configure build run test bench fuzz clean

deps:
	@scripts/install-deps

# Once per build folder: from then on the build runs CMake again itself when a
# CMakeLists.txt changes, so that a build with nothing to do does nothing.
configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DVESK_BENCH=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program, so that it starts at once when nothing changed.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target veskcite
	@$(BUILD)/tools/veskcite/veskcite

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600
ifneq ($(SAN),1)
	@scripts/fuzz 20
endif
	@scripts/check-format

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS) --target benchmarks
	@for b in build-bench/bench/*_bench; do [ -x "$$b" ] && "$$b"; done

fuzz: deps
	@scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-san build-bench build-fuzz
