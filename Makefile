# Thin wrapper over CMake. `make SANITIZE=1 check` builds and tests under ASan and UBSan
# in a folder of its own.
PREFIX ?= /usr/local
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ifeq ($(SANITIZE),1)
BUILD ?= build-asan
override CMAKE_FLAGS += -DBANDIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD ?= build
endif

.PHONY: all configure demo check bench fuzz install package clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

# The program alone: no test is built, and GoogleTest is not needed.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target bandix
	./$(BUILD)/bandix -v examples/demo.tap

# A build that found no GoogleTest looks for it again, in case it has been installed since.
check: configure
	@test ! -f $(BUILD)/gtest-missing || cmake $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target bandix_tests
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: all
	bench/run $(BUILD)/bandix

fuzz:
	fuzz/run $(or $(FUZZ_SECONDS),60)

install: configure
	cmake --build $(BUILD) -j $(JOBS) --target bandix
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

package: configure
	cmake --build $(BUILD) -j $(JOBS) --target bandix
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf build build-asan build-fuzz
