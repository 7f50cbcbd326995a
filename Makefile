# make run: installs what is missing, builds, opens the player.
# make test: installs what is missing, builds, runs every test, then again with
#            AddressSanitizer and UndefinedBehaviorSanitizer, and the threading tests with
#            ThreadSanitizer.
# make bench: builds and runs the benchmarks.
# make package: builds, then the Debian package $(BUILD)/lumvo_VERSION_ARCH.deb.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# Commands the torture test sends under ThreadSanitizer, which runs the program several times slower.
TSAN_TORTURE_COMMANDS ?= 1500

.PHONY: all deps build run test test-plain test-asan test-tsan bench package clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/lumvo

test: test-plain test-asan test-tsan

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLUMVO_SANITIZE=address >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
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

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	bench/run $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
