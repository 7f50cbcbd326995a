# make run: installs what is missing, builds, opens the player.
# make test: installs what is missing, builds, runs every test, then again with
#            AddressSanitizer and UndefinedBehaviorSanitizer, and the threading tests with
#            ThreadSanitizer; then fuzzes the media kit for a minute (test-fuzz).
# make test-stress: the plain and ASan suites STRESS_RUNS times (default 10) with every core busy,
#            then once each on two cores (taskset -c 0,1); fails on any failed test.
# make bench: builds and runs the benchmarks.
# make package: builds, then the Debian package $(BUILD)/lumvo_VERSION_ARCH.deb.
# make fuzz: fuzzes the media kit for FUZZ_SECONDS (default 600) in FUZZ_JOBS processes, keeping
#            the corpus in $(FUZZ_BUILD)/fuzz-corpus; findings go to $(FUZZ_BUILD)/fuzz-findings.
# make test-fuzz: 60 seconds of fuzzing from the seed corpus, then every input in
#            tests/fuzz-regressions once; fails on any finding.
# make soak: drives the real player under Xvfb with keys and mouse for SOAK_MINUTES (default 60).
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 1
SOAK_MINUTES ?= 60
TSAN_BUILD ?= build-tsan
# Commands the torture test sends under ThreadSanitizer, which runs the program several times slower.
TSAN_TORTURE_COMMANDS ?= 1500
STRESS_RUNS ?= 10

.PHONY: all deps build run test test-plain test-asan asan-build test-tsan test-stress test-fuzz fuzz fuzz-build bench soak package clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/lumvo

test: test-plain test-asan test-tsan test-fuzz

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

asan-build: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLUMVO_SANITIZE=address >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: asan-build
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp \
	  ctest --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMVO_SANITIZE=thread >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target platform_app_tests torture_tests
	cd $(TSAN_BUILD) && LUMVO_TORTURE_COMMANDS=$(TSAN_TORTURE_COMMANDS) \
	  TSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -R '^(Looper|Message|String|Path|Threads|Torture)\.'

test-stress: build asan-build
	tests/stress/run $(BUILD) $(ASAN_BUILD) $(STRESS_RUNS)

# The fuzz target in a clang build of its own (only the media kit), and its seed corpus.
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DLUMVO_FUZZ_ONLY=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target lumvo_media_fuzzer lumvo_fuzz_seeds
	./$(FUZZ_BUILD)/fuzz/lumvo_fuzz_seeds $(FUZZ_BUILD)/fuzz-seeds

fuzz: fuzz-build
	fuzz/run fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_BUILD)/fuzz-corpus $(FUZZ_JOBS)

# Within make test an input fails at 5 s, a bound for hangs that a busy machine does not reach;
# make fuzz keeps the 1 s limit, where a slow input is a finding to look into.
test-fuzz: fuzz-build
	rm -rf $(FUZZ_BUILD)/fuzz-corpus-test
	FUZZ_INPUT_SECONDS=5 fuzz/run fuzz $(FUZZ_BUILD) 60 $(FUZZ_BUILD)/fuzz-corpus-test
	FUZZ_INPUT_SECONDS=5 fuzz/run replay $(FUZZ_BUILD) tests/fuzz-regressions

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	bench/run $(BUILD)

soak: build
	scripts/install-deps soak
	SOAK_MINUTES=$(SOAK_MINUTES) tests/soak/run $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)
