# The two commands: `make demo` decodes the bundled recording, `make test` runs every test.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
RELEASE_BUILD ?= build-release
CLANG_RELEASE_BUILD ?= build-release-clang
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
DESTDIR    ?=
# ON makes every warning an error (CI sets it); CMAKE_ARGS passes more options to every build.
VELMORIN_WERROR ?= OFF
CMAKE_ARGS ?=
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# The tests that run more than one thread: capture, the sound card, concurrent decodes and
# the file sources reading ahead.
TSAN_FILTER ?= *Concurrent*:*Capture*:*SoundCard*:*ReadAhead*

.PHONY: all deps build demo test release-build asan-test tsan-test fuzz valgrind bench install clean FORCE

all: build

deps:
	@scripts/install-deps.sh

# A build folder is configured when it has never been, when a CMake file changed, or when the
# options asked for differ from the last configuration's (kept in .make-options). The package
# check runs only until a first configuration succeeds; `make deps` runs it at any time.
CMAKE_FILES := $(filter-out build%,$(wildcard CMakeLists.txt */CMakeLists.txt */*/CMakeLists.txt */*.cmake))
define configured
$(1)/.make-options: FORCE
	@mkdir -p $(1) && echo '$(2)' | cmp -s - $$@ || echo '$(2)' >$$@
$(1)/.configured: $(1)/.make-options $(CMAKE_FILES)
	@[ -f $$@ ] || scripts/install-deps.sh
	cmake -S . -B $(1) $(GENERATOR) $(2)
	@touch $$@
endef
COMMON_ARGS := -DVELMORIN_WERROR=$(VELMORIN_WERROR) $(CMAKE_ARGS)
$(eval $(call configured,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(COMMON_ARGS)))
$(eval $(call configured,$(ASAN_BUILD),-DCMAKE_BUILD_TYPE=Debug -DVELMORIN_SANITIZE=ON -DVELMORIN_BENCH=OFF $(COMMON_ARGS)))
$(eval $(call configured,$(TSAN_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORIN_TSAN=ON -DVELMORIN_BENCH=OFF $(COMMON_ARGS)))
$(eval $(call configured,$(RELEASE_BUILD),-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ $(COMMON_ARGS)))
$(eval $(call configured,$(CLANG_RELEASE_BUILD),-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ $(COMMON_ARGS)))

build: $(BUILD)/.configured
	cmake --build $(BUILD) -j $(JOBS)

# Only what the demo runs: the two commands and the DFS lister, not every test and benchmark.
DEMO_TARGETS := velmorin velmorin-rescue dfscat
demo: $(BUILD)/.configured
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@scripts/demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Everything (tests and benchmarks too) built as Release, -O3 without assertions, with g++ and
# with clang: the optimiser's own warnings show only there.
release-build:
	@VELMORIN_FUZZ_DEPS=1 scripts/install-deps.sh
	$(MAKE) --no-print-directory $(RELEASE_BUILD)/.configured $(CLANG_RELEASE_BUILD)/.configured
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	cmake --build $(CLANG_RELEASE_BUILD) -j $(JOBS)

asan-test: $(ASAN_BUILD)/.configured
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

# The threaded tests under ThreadSanitizer: every test program, run from the folder ctest uses,
# with only the tests that TSAN_FILTER names. Any race report fails the run.
tsan-test: $(TSAN_BUILD)/.configured
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	@set -e; cd $(TSAN_BUILD)/tests; \
	for program in tests_*; do \
		[ -x "$$program" ] || continue; \
		./$$program --gtest_filter='$(TSAN_FILTER)' --gtest_list_tests | grep -q '^ ' || continue; \
		echo "== $$program --gtest_filter=$(TSAN_FILTER)"; \
		TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ./$$program --gtest_filter='$(TSAN_FILTER)' --gtest_brief=1; \
	done

# Every fuzz target for FUZZ_SECONDS each, built with clang, libFuzzer, ASan and UBSan.
fuzz:
	@VELMORIN_FUZZ_DEPS=1 scripts/install-deps.sh
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DVELMORIN_FUZZ=ON -DVELMORIN_TESTS=OFF -DVELMORIN_BENCH=OFF $(COMMON_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# One end-to-end decode with -s -c -a under valgrind, from raw and from WAV, in a scratch
# folder; any invalid access or definite leak fails, and so does output that differs from
# the golden run.
GOLDEN := tests/golden/mini-22050
valgrind: build
	@VELMORIN_VALGRIND_DEPS=1 scripts/install-deps.sh
	@set -e; dir=$$(mktemp -d); trap 'rm -rf "$$dir"' EXIT; \
	vg="valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect"; \
	sox -q -t raw -r 22050 -e unsigned-integer -b 8 -c 1 $(GOLDEN)/tape.raw -b 16 -c 2 "$$dir/tape.wav"; \
	for source in "-r $(CURDIR)/$(GOLDEN)/tape.raw" "-w $$dir/tape.wav"; do \
		mkdir "$$dir/run"; \
		(cd "$$dir/run" && $$vg $(CURDIR)/$(BUILD)/src/velmorin $$source -s -c -a image.ssd >stdout.txt 2>stderr.txt) \
			|| { cat "$$dir/run/stderr.txt"; exit 1; }; \
		diff -r "$$dir/run" $(GOLDEN)/with-s-c-a; \
		echo "valgrind: velmorin $${source%% *} -s -c -a: clean, output as golden"; \
		rm -rf "$$dir/run"; \
	done

# The decoder against the clock over a 60-minute tape; see bench/run.sh for its options.
bench: deps
	bench/run.sh

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD) $(CLANG_RELEASE_BUILD) build-bench
