# A thin front to CMake. BUILD names the build folder.
BUILD ?= build

.PHONY: all configure build test demo bench clean

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	cmake --build $(BUILD) -j

test: build
	cd $(BUILD) && ctest --output-on-failure -j4

demo: build
	sh tools/demo.sh $(BUILD)

bench: configure
	cmake --build $(BUILD) -j --target lombarix_bench
	$(BUILD)/lombarix_bench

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
