# make run   installs what is missing, builds optimized and starts the application
# make test  installs what is missing, builds with AddressSanitizer and
#            UndefinedBehaviorSanitizer and runs every test with CTest
JOBS ?= $(shell nproc)

.PHONY: run test deps build-release build-test bench clean

deps:
	@scripts/install-deps

build-release: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVELYN_BUILD_TESTS=OFF
	cmake --build build/release -j $(JOBS)

run: build-release
	build/release/dravelyn-clean

build-test: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVELYN_SANITIZE=ON -DDRAVELYN_BUILD_BENCH=OFF
	cmake --build build/test -j $(JOBS)

test: build-test
	cd build/test && ctest --output-on-failure -j $(JOBS)

# Builds the benchmarks (optimized, no sanitizers) and installs the tools they
# compare against; bench/README.md says how to run them.
bench: deps
	@bench/install-tools
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVELYN_BUILD_TESTS=OFF -DDRAVELYN_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target dravelyn-bench-make-tree dravelyn-bench-walk
	@echo "See bench/README.md"

clean:
	rm -rf build
