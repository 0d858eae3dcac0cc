# Thin wrapper over CMake. `make SANITIZE=1 check` builds and tests under ASan and UBSan
# in a folder of its own.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ifeq ($(SANITIZE),1)
BUILD ?= build-asan
CMAKE_FLAGS += -DBANDIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD ?= build
endif

.PHONY: all configure demo check bench fuzz install package clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

demo: all
	./$(BUILD)/bandix -v examples/demo.tap

check: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: all
	bench/run $(BUILD)/bandix

fuzz:
	fuzz/run $(or $(FUZZ_SECONDS),60)

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

package: all
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf build build-asan build-fuzz
