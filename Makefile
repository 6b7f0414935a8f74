# The two commands of the README:
#   make demo    build, then grab one raw frame from the simulated camera
#   make check   build and run every test, then again under ASan + UBSan
BUILD      ?= build
ASAN_BUILD ?= $(BUILD)/asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_GEN  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

PREFIX     ?= /usr/local
DESTDIR    ?=

PKG_BUILD  ?= $(BUILD)/pkg

.PHONY: all build check check-i386 deps-i386 check-arm64 deps-arm64 package-arm64 test shuffle-test asan-test tsan-test soak clang-build fuzz fuzz-smoke demo bench deps install package clean

all: build

# Stop early, with the exact install line, when a build dependency is missing
# (the list is deps.txt, which .ci/run installs from as well):
# $(call need,LIST,WHAT IS MISSING[,FOREIGN ARCHITECTURE]); the packages of
# another architecture come without recommended ones, as in .ci/run
define need
	@missing=$$(sh .ci/deps-missing.sh $(1) | tr '\n' ' '); \
	if [ -n "$$missing" ]; then \
	  echo "missing $(2); install them with:"; \
	  echo "  $(if $(3),dpkg --add-architecture $(3) && apt-get update && )apt-get install -y $(if $(3),--no-install-recommends )$$missing"; \
	  exit 1; \
	fi
endef
deps:
	$(call need,deps.txt,build dependencies)

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# the quick runs leave the soak tests (CTest label soak) to `make soak`
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE soak

# Every test program once more, run whole in a shuffled order with a fixed
# seed, so a test that leans on what another left behind shows up; the log of
# a failing program is printed.
SHUFFLE_SEED  ?= 1217
SHUFFLE_TESTS  = $(filter-out %_soak_test,$(patsubst tests/%.cpp,%,$(wildcard tests/*_test.cpp)))
shuffle-test: build
	@echo "shuffled runs: --gtest_shuffle --gtest_random_seed=$(SHUFFLE_SEED)"
	@cd $(BUILD)/tests && printf '%s\n' $(SHUFFLE_TESTS) | \
	  ZW_BIN_DIR=$(abspath $(BUILD))/bin ZW_LIB_DIR=$(abspath $(BUILD))/lib ZW_SOURCE_DIR=$(CURDIR) \
	  xargs -P $(JOBS) -I{} sh -c '../bin/{} --gtest_shuffle --gtest_random_seed=$(SHUFFLE_SEED) \
	    > shuffled-{}.log 2>&1 || { cat shuffled-{}.log; echo "{}: failed shuffled (seed $(SHUFFLE_SEED))"; exit 1; }'

$(ASAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZW_SANITIZE=ON \
	  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++

asan-test: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -LE soak

# The threaded tests (CTest label threads, programs tests/*_threads_test.cpp)
# under ThreadSanitizer, in a build of their own holding only those programs.
TSAN_BUILD   ?= $(BUILD)/tsan
THREADS_TESTS = $(patsubst tests/%.cpp,%,$(wildcard tests/*_threads_test.cpp))
tsan-test: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZW_TSAN=ON \
	  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(THREADS_TESTS)
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L threads

# 32-bit x86: the whole kit built with gcc -m32 against Debian's i386
# packages (deps-i386.txt), whose compile-time checks hold the V4L1 request
# codes to their published 32-bit values, then every quick test, where the
# kernel runs 32-bit programs.
I386_BUILD ?= $(BUILD)/i386
deps-i386:
	$(call need,deps-i386.txt,32-bit build dependencies,i386)
check-i386: deps deps-i386
	cmake -S . -B $(I386_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-linux-gnu.cmake
	cmake --build $(I386_BUILD) -j $(JOBS)
	@if $(I386_BUILD)/bin/zwcamsim --help >/dev/null 2>&1 || [ $$? -ne 126 ]; then \
	  cd $(I386_BUILD) && ctest --output-on-failure -j $(JOBS) -LE soak; \
	else \
	  echo "check-i386: this kernel cannot run 32-bit x86 programs: built and checked" \
	       "at compile time only, tests not run"; \
	fi

# 64-bit ARM: the whole kit cross-built with Debian's aarch64 compilers
# against the arm64 packages of deps-arm64.txt, whose compile-time checks hold
# the V4L1 request codes to their published 64-bit values, then every quick
# test under qemu-user, which the toolchain file names as the emulator; the
# tests qemu-user cannot run are listed with the reason when the build is
# configured.
ARM64_BUILD ?= $(BUILD)/arm64
deps-arm64:
	$(call need,deps-arm64.txt,64-bit ARM build dependencies,arm64)
check-arm64: deps deps-arm64
	cmake -S . -B $(ARM64_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake
	cmake --build $(ARM64_BUILD) -j $(JOBS)
	cd $(ARM64_BUILD) && ctest --output-on-failure -j $(JOBS) -LE soak

# Long runs (CTest label soak): 100,000 frames and 1,000 open/close cycles,
# with the plain build's figures and under ASan's leak check.
soak: build $(ASAN_BUILD)/CMakeCache.txt
	cd $(BUILD) && ctest --output-on-failure -V -L soak
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -L soak

# warnings are errors with both compilers: build (not run) once more with
# clang, with the libFuzzer targets of fuzz/ when clang's runtime has libFuzzer
CLANG_BUILD ?= $(BUILD)/clang
LIBFUZZER_PROBE = printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' | \
	clang++ -fsanitize=fuzzer -x c++ - -o $(CLANG_BUILD)/.libfuzzer-probe >/dev/null 2>&1
clang-build: deps
	@if command -v clang++ >/dev/null 2>&1; then \
	  mkdir -p $(CLANG_BUILD); \
	  if $(LIBFUZZER_PROBE); then fuzz=ON; else fuzz=OFF; \
	    echo "clang's libFuzzer runtime not installed (libclang-rt-14-dev): no fuzz targets"; fi; \
	  cmake -S . -B $(CLANG_BUILD) $(CMAKE_GEN) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DZW_FUZZ=$$fuzz && \
	  cmake --build $(CLANG_BUILD) -j $(JOBS); \
	else echo "clang++ not installed: skipping the clang build"; fi

# Every fuzz target for FUZZ_TIME seconds (FUZZ_TARGETS: only these), from its
# corpus; `make check` gives each FUZZ_SMOKE_TIME seconds. See fuzz/run.sh.
FUZZ_TIME       ?= 60
FUZZ_SMOKE_TIME ?= 3
FUZZ_TARGETS    ?=
FUZZ_WORK       ?= $(CLANG_BUILD)/fuzz-corpus
define run_fuzz
	@if command -v clang++ >/dev/null 2>&1 && $(LIBFUZZER_PROBE); then \
	  sh fuzz/run.sh $(CLANG_BUILD)/bin $(FUZZ_WORK) $(1) $(FUZZ_TARGETS); \
	else echo "clang with libFuzzer not installed: no fuzzing"; fi
endef

fuzz: clang-build
	$(call run_fuzz,$(FUZZ_TIME))

fuzz-smoke: clang-build
	$(call run_fuzz,$(FUZZ_SMOKE_TIME))

check: test shuffle-test asan-test tsan-test clang-build fuzz-smoke

demo: build
	@sh demo/run-demo.sh $(BUILD)

# Installs the build into PREFIX (staged under DESTDIR when given). The
# library folder is the one GNUInstallDirs names for the prefix the build was
# configured with: lib, or lib/<multiarch> for a build configured for /usr.
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# Debian packages from a build of their own, configured for /usr:
# $(call packages,FOLDER,MORE CMAKE ARGUMENTS)
define packages
	cmake -S . -B $(1) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_INSTALL_PREFIX=/usr -DZW_BUILD_TESTS=OFF $(2)
	cmake --build $(1) -j $(JOBS)
	cd $(1) && cpack
	@ls -1 $(1)/*.deb
endef
package: deps
	$(call packages,$(PKG_BUILD))

# the same packages for arm64, from the cross build
ARM64_PKG_BUILD ?= $(BUILD)/pkg-arm64
package-arm64: deps deps-arm64
	$(call packages,$(ARM64_PKG_BUILD),-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake)

# one core (BENCH_CPU) when taskset is there: ratios are single-core figures
BENCH_CPU ?= 2
bench: build
	@pin=$$(command -v taskset >/dev/null 2>&1 && echo "taskset -c $(BENCH_CPU)"); \
	for b in $(BUILD)/bin/*_bench; do [ -x "$$b" ] && GST_PLUGIN_PATH=$(CURDIR)/$(BUILD)/lib/gstreamer-1.0 \
	  $$pin "$$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; done; true
	@if [ -d $(BUILD)/python/zwcam ] && [ -x $(BUILD)/bin/grab_loop ]; then \
	  PYTHONPATH=$(CURDIR)/$(BUILD)/python $(BUILD)/bin/zwcamsim -- /usr/bin/python3 \
	    bench/python/grab_bench.py $(BUILD)/bin/grab_loop; fi

clean:
	rm -rf $(BUILD)
