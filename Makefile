# The two commands: `make demo` decodes the bundled recording, `make test` runs every test.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
DESTDIR    ?=
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps build demo test asan-test fuzz valgrind bench install clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@scripts/demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

asan-test: deps
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DVELMORIN_SANITIZE=ON -DVELMORIN_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each, built with clang, libFuzzer, ASan and UBSan.
fuzz:
	@VELMORIN_FUZZ_DEPS=1 scripts/install-deps.sh
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DVELMORIN_FUZZ=ON -DVELMORIN_TESTS=OFF -DVELMORIN_BENCH=OFF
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
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-bench
