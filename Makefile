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

clean:
	rm -rf $(BUILD)
