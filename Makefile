# make run   installs what is missing, builds optimized and starts the application
# make test  installs what is missing, builds with AddressSanitizer and
#            UndefinedBehaviorSanitizer and runs every test with CTest; it
#            builds every benchmark too (not run), so one that no longer
#            builds fails it
# make fuzz  builds the libFuzzer harnesses with clang and runs each for
#            FUZZ_SECONDS (180 by default); see fuzz/README.md
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 180

.PHONY: run test deps build-release build-test bench clean fuzz

deps:
	@scripts/install-deps

build-release: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVELYN_BUILD_TESTS=OFF -DDRAVELYN_BUILD_BENCH=OFF
	cmake --build build/release -j $(JOBS) --target dravelyn-clean

run: build-release
	build/release/dravelyn-clean

build-test: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVELYN_SANITIZE=ON -DDRAVELYN_BUILD_BENCH=ON
	cmake --build build/test -j $(JOBS) --target all

test: build-test
	cd build/test && ctest --output-on-failure -j $(JOBS)

fuzz: deps
	@scripts/install-deps --fuzz
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVELYN_FUZZ=ON -DDRAVELYN_BUILD_TESTS=OFF -DDRAVELYN_BUILD_BENCH=OFF
	cmake --build build/fuzz -j $(JOBS)
	scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

# Builds the benchmarks (optimized, no sanitizers) and installs the tools they
# compare against; bench/README.md says how to run them.
bench: deps
	@bench/install-tools
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVELYN_BUILD_TESTS=OFF -DDRAVELYN_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target dravelyn-bench-make-tree dravelyn-bench-walk
	@echo "See bench/README.md"

clean:
	rm -rf build
