# A thin front to CMake. BUILD names the build folder.
BUILD ?= build

# CMAKE_FLAGS: more options for each configure step below.
CMAKE_FLAGS ?=

.PHONY: all configure configure-demo build test test-sanitize demo bench fuzz clean

all: build

# The build with the tests. The Debian packages they need (tools/packages)
# are checked first, and the missing ones installed (tools/need-packages.sh).
configure:
	@sh tools/need-packages.sh test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j

test: build
	cd $(BUILD) && ctest --output-on-failure -j4

# The whole test suite once more with AddressSanitizer and UndefinedBehavior-
# Sanitizer, tool, test drivers and tests alike, in build-sanitize. A finding
# ends the process with status 86, which no test takes for the tool's 0 or 1.
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined

test-sanitize:
	@sh tools/need-packages.sh test
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" >/dev/null
	cmake --build build-sanitize -j
	cd build-sanitize && ASAN_OPTIONS=exitcode=86 UBSAN_OPTIONS=exitcode=86:print_stacktrace=1 \
	  ctest --output-on-failure -j4

# The demo's build: the tool alone, configured without the tests, so that it
# needs no test library; the same folder serves `make test` afterwards, which
# configures it with the tests again.
configure-demo:
	@sh tools/need-packages.sh demo
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null

# The demo builds only the tool, quietly (its build output is shown only
# when the build fails), so that what it prints is the demo alone.
demo: configure-demo
	@log=$$(cmake --build $(BUILD) -j --target lombarix 2>&1) || { printf '%s\n' "$$log" >&2; exit 1; }
	@sh tools/demo.sh $(BUILD)

# The in-process benchmarks, then whole runs of the tool beside the lean
# floor program in small and big libraries (bench/whole_run.sh; needs
# hyperfine and GNU time). BENCH_QUICK=1 makes it a smoke run of seconds.
bench: configure
	@sh tools/need-packages.sh bench
	cmake --build $(BUILD) -j --target lombarix lombarix_bench lombarix_floor
	$(BUILD)/lombarix_bench $${BENCH_QUICK:+--benchmark_min_time=0.01}
	sh bench/whole_run.sh $(BUILD)

# Fuzz targets (clang, libFuzzer, ASan and UBSan) in build-fuzz, each run
# for FUZZ_SECONDS on a copy of its seed corpus in fuzz/corpus, so that the
# committed corpus never grows. A finding stops the run and fails.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = settings bitmap shapefile

fuzz:
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DLOMBARIX_FUZZ=ON -DBUILD_TESTING=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build-fuzz -j --target $(FUZZ_TARGETS:%=%_fuzz)
	for t in $(FUZZ_TARGETS); do \
	  rm -rf build-fuzz/corpus/$$t && mkdir -p build-fuzz/corpus && cp -R fuzz/corpus/$$t build-fuzz/corpus/$$t && \
	  build-fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/$$t- build-fuzz/corpus/$$t || exit 1; \
	done

# The Debian package, built in $(BUILD) with umask 022 so that its folders
# are 0755 as Debian has them; package-check builds it and checks that it
# installs, runs and removes cleanly (tools/check-package.sh).
.PHONY: package package-check

package: build
	umask 022 && cmake --build $(BUILD) --target package

package-check:
	bash tools/check-package.sh $(BUILD)

clean:
	rm -rf $(BUILD)
