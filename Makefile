# Thin wrapper over CMake. `make SANITIZE=1 check` builds and tests under ASan and UBSan
# in a folder of its own, `make PORTABLE=1 check` the generic POSIX implementation in
# build-portable, `make CLANG=1 check` the program built by clang in build-clang, `make
# PORTABLE=1 CLANG=1 check` the generic POSIX implementation built by clang in
# build-portable-clang; `make cross ARCH=arm64` (or armhf, armel, i386) builds for another
# Linux architecture in build-ARCH, and `make check-cross ARCH=...` runs its tests under
# qemu-user.
PREFIX ?= /usr/local
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ifeq ($(SANITIZE),1)
BUILD ?= build-asan
override CMAKE_FLAGS += -DBANDIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else ifeq ($(PORTABLE)$(CLANG),11)
# The generic POSIX implementation built by clang, as macOS builds it, warnings as errors.
BUILD ?= build-portable-clang
override CMAKE_FLAGS += -DBANDIX_PORTABLE=ON -DCMAKE_CXX_COMPILER=clang++ -DBANDIX_WERROR=ON
else ifeq ($(PORTABLE),1)
# The generic POSIX implementation (macOS, FreeBSD), built and tested here.
BUILD ?= build-portable
override CMAKE_FLAGS += -DBANDIX_PORTABLE=ON
else ifeq ($(CLANG),1)
BUILD ?= build-clang
override CMAKE_FLAGS += -DCMAKE_CXX_COMPILER=clang++
else
BUILD ?= build
endif

# The Debian architectures that `make cross`, `make check-cross` and `make package` build for.
CROSS_ARCHS := arm64 armhf armel i386
# An ARCH of the environment that names none of them (as other builds set it) is not ours.
ifeq ($(origin ARCH),environment)
ifeq ($(filter $(ARCH),$(CROSS_ARCHS)),)
override ARCH :=
endif
endif
ifneq ($(ARCH),)
ifeq ($(filter $(ARCH),$(CROSS_ARCHS)),)
$(error ARCH=$(ARCH) is none of $(CROSS_ARCHS))
endif
CROSS_BUILD := build-$(ARCH)
TOOLCHAIN := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-linux-$(ARCH).cmake
endif
# The package is built in a folder of its own, with the flags of dpkg-buildflags for
# its architecture.
PACKAGE_BUILD := build-package$(if $(ARCH),-$(ARCH))
BUILDFLAGS = $(if $(ARCH),DEB_HOST_ARCH=$(ARCH)) dpkg-buildflags --get

# What the targets that make the artefacts need, as COMMAND:PACKAGE (or /FILE:PACKAGE):
# packaging/need_tools.sh checks them before anything is built, and names in one line the
# Debian packages that bring what is missing.
NEED_TOOLS := sh packaging/need_tools.sh
CROSS_TOOLS_arm64 := aarch64-linux-gnu-g++:g++-aarch64-linux-gnu
CROSS_TOOLS_armhf := arm-linux-gnueabihf-g++:g++-arm-linux-gnueabihf
CROSS_TOOLS_armel := arm-linux-gnueabi-g++:g++-arm-linux-gnueabi \
  /usr/arm-linux-gnueabi/include/stdio.h:libc6-dev-armel-cross
CROSS_TOOLS_i386 := i686-linux-gnu-g++:g++-i686-linux-gnu
DEB_TOOLS := cmake:cmake gzip:gzip dpkg-buildflags:dpkg-dev dpkg-shlibdeps:dpkg-dev file:file
NATIVE_COMPILER_TOOL = $(if $(CLANG),clang++:clang,g++:g++)
PACKAGE_TOOLS = $(DEB_TOOLS) $(if $(ARCH),$(CROSS_TOOLS_$(ARCH)),$(NATIVE_COMPILER_TOOL))
WINDOWS_DIST_TOOLS := cmake:cmake x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix \
  x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64 \
  x86_64-w64-mingw32-strip:binutils-mingw-w64-x86-64 groff:groff-base
WEB_TOOLS := cmake:cmake emcmake:emscripten em++:emscripten node:nodejs npm:npm

# A build folder configured before a target of the build was added learns of it before the
# target is named to it: its Makefile would not know the name, though the build it starts
# would configure the folder anew.
REFRESH = cmake $(1) >/dev/null

.PHONY: all configure demo check check-cassette-full lint bench fuzz install uninstall package \
  cross check-cross need-arch clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

# The program alone: no test is built, and GoogleTest is not needed.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target bandix
	$(BUILD)/bandix -v examples/demo.tap

# A build that found no GoogleTest looks for it again, in case it has been installed since.
check: configure
	@test ! -f $(BUILD)/gtest-missing || cmake $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target bandix_tests
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The format of every source, the page's JavaScript and its figures' script by ESLint (pinned in web/package-lock.json,
# installed by npm ci with the page's modules), and clang-tidy over the program with the checks of .clang-tidy
# (its findings on standard output; the rest of what it says only when it fails). The
# Windows and web implementations are not in this build's compile commands: the cross
# build and `make web` compile them with their warnings as errors.
lint: configure web-modules
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')
	web/node_modules/.bin/eslint -c web/eslint.config.mjs --max-warnings 0 web bench/bench_web.mjs
	git ls-files 'src/*.cpp' ':!:src/platform/*_windows.cpp' ':!:src/platform/*_web.cpp' | \
	  xargs -P $(JOBS) -n 1 clang-tidy -p $(BUILD) --quiet \
	  2>$(BUILD)/clang-tidy.log || { grep -v 'warnings\? generated\.$$' $(BUILD)/clang-tidy.log >&2; exit 1; }

# The cassette tests with the whole table of damaged recordings, beyond the reduced one that
# `make check` runs.
check-cassette-full: configure
	cmake --build $(BUILD) -j $(JOBS) --target cassette_tests
	BANDIX_CASSETTE_FULL=1 ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -R '^cassette\.'

# The listings' faster ways are timed in one process of their own (bench/speed_paths.cpp).
bench: all
	cmake --build $(BUILD) -j $(JOBS) --target speed_paths
	bench/run $(BUILD)/bandix

fuzz:
	fuzz/run $(or $(FUZZ_SECONDS),60)

# `make uninstall` with the PREFIX and DESTDIR of the install removes what it put there.
install: configure
	@$(call REFRESH,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS) --target bandix bandix-cassette bandix_cassette_docs
	@sh packaging/install.sh install $(BUILD) "$(PREFIX)" "$(DESTDIR)"

# Nothing is built for it: it removes what an install puts, and says what it removed.
uninstall:
	@sh packaging/install.sh uninstall "" "$(PREFIX)" "$(DESTDIR)"

package:
	@$(NEED_TOOLS) package $(PACKAGE_TOOLS)
	@test -f $(PACKAGE_BUILD)/CMakeCache.txt || cmake -S . -B $(PACKAGE_BUILD) $(TOOLCHAIN) \
	  -DBANDIX_TESTS=OFF -DBANDIX_DEBIAN_PACKAGE=ON $(CMAKE_FLAGS) \
	  -DCMAKE_CXX_FLAGS="$$($(BUILDFLAGS) CPPFLAGS) $$($(BUILDFLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(BUILDFLAGS) LDFLAGS)"
	@# A package folder made before the package's own files were told apart learns of them.
	@$(call REFRESH,-DBANDIX_DEBIAN_PACKAGE=ON $(PACKAGE_BUILD))
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target bandix bandix-cassette bandix_cassette_docs
	cd $(PACKAGE_BUILD) && cpack -G DEB

need-arch:
	@test -n "$(ARCH)" || { echo "Name the architecture: ARCH=arm64, armhf, armel or i386" >&2; exit 2; }

cross: need-arch
	@test -f $(CROSS_BUILD)/CMakeCache.txt || cmake -S . -B $(CROSS_BUILD) $(TOOLCHAIN) $(CMAKE_FLAGS)
	@$(call REFRESH,$(CROSS_BUILD))
	cmake --build $(CROSS_BUILD) -j $(JOBS) --target bandix bandix-cassette

check-cross: cross
	cmake --build $(CROSS_BUILD) -j $(JOBS) --target bandix_tests
	ctest --test-dir $(CROSS_BUILD) --output-on-failure -j $(JOBS)

# Windows x86-64, cross-built with mingw-w64 into build-windows: `make windows` builds
# bandix.exe, `make check-windows` runs its unit tests under wine and then the end-to-end
# tests of the Linux build against bandix.exe under wine, then checks the zip that
# `make windows-dist` packs for Windows users (bandix.exe and bandix-cassette.exe, the
# README, the licence, the manuals as text and the example tape).
WINDOWS_BUILD ?= build-windows
WINE ?= wine
WINESERVER ?= wineserver
# A wine prefix of the build's own, made at the first run, shared with no other build.
WINE_PREFIX := $(CURDIR)/$(WINDOWS_BUILD)/wine
# wine keeps its server's folder in TMPDIR and leaves it there: it goes in the build's own
# folder, not the system's temporary one.
WINE_ENV := WINEPREFIX=$(WINE_PREFIX) TMPDIR=$(CURDIR)/$(WINDOWS_BUILD)/tmp
WINDOWS_EMULATOR := env WINEDEBUG=-all $(WINE_ENV) $(WINE)
# wine's server outlives the last program by a few seconds, holding the standard streams of
# the program that started it: a test that reads a run's output to its end would wait for
# it, and a server that other runs keep alive would never let go. One server, started on
# /dev/null before the tests, serves them all, and is ended once they are over. It waits
# for no idle time to end itself: a server that ends as a program connects leaves that
# program with "Connection reset by peer" and status 1.
START_WINE_SERVER = mkdir -p $(CURDIR)/$(WINDOWS_BUILD)/tmp; \
  $(WINE_ENV) $(WINESERVER) -k >/dev/null 2>&1; \
  $(WINE_ENV) $(WINESERVER) -w >/dev/null 2>&1; \
  $(WINE_ENV) $(WINESERVER) -p </dev/null >/dev/null 2>&1 || true; \
  $(WINDOWS_EMULATOR) cmd /c exit </dev/null >/dev/null 2>&1
STOP_WINE_SERVER = $(WINE_ENV) $(WINESERVER) -k >/dev/null 2>&1 || true
VERSION := $(shell grep -o 'bandix VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f3)
WINDOWS_ZIP := $(WINDOWS_BUILD)/bandix-$(VERSION)-windows-x86_64.zip

.PHONY: windows-configure windows check-windows-units check-windows windows-dist check-windows-zip \
  clean-windows \
  check-same-bytes

windows-configure:
	@test -f $(WINDOWS_BUILD)/CMakeCache.txt || cmake -S . -B $(WINDOWS_BUILD) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake $(CMAKE_FLAGS)

windows: windows-configure
	@$(call REFRESH,$(WINDOWS_BUILD))
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target bandix bandix-cassette

# The first run of wine makes its prefix; one run alone before the parallel ones.
check-windows-units: windows-configure
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target bandix_tests
	$(START_WINE_SERVER)
	$(WINE_ENV) ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS); \
	  status=$$?; $(STOP_WINE_SERVER); exit $$status

# Under a full load wine now and then ends a program before it has written anything (seen
# about once in a few thousand runs, with no message and no trace of the program's own):
# a test that fails is run once more, and fails only if it fails again.
check-windows: windows check-windows-units configure
	cmake --build $(BUILD) -j $(JOBS) --target e2e_tests
	$(START_WINE_SERVER)
	BANDIX_PROGRAM=$(CURDIR)/$(WINDOWS_BUILD)/bandix.exe BANDIX_EMULATOR="$(WINDOWS_EMULATOR)" \
	  ctest --test-dir $(BUILD) -R '^e2e\.' --output-on-failure -j $(JOBS) --repeat until-pass:2; \
	  status=$$?; $(STOP_WINE_SERVER); exit $$status
	$(MAKE) check-same-bytes
	$(MAKE) check-windows-zip

# The listings, the extraction and a rewrite in place give the same files on every build
# that is there: this system's, Windows under wine, and each cross build under qemu-user.
check-same-bytes: all
	@$(if $(wildcard $(WINDOWS_BUILD)/bandix.exe),$(START_WINE_SERVER))
	sh tests/same_bytes_check.sh $(CURDIR) $(CURDIR)/$(BUILD)/same-bytes \
	  'native $(CURDIR)/$(BUILD)/bandix' \
	  $(if $(wildcard $(WINDOWS_BUILD)/bandix.exe),'windows $(WINDOWS_EMULATOR) $(CURDIR)/$(WINDOWS_BUILD)/bandix.exe') \
	  $(foreach a,$(CROSS_ARCHS),$(if $(wildcard build-$(a)/emulated/bandix),'$(a) $(CURDIR)/build-$(a)/emulated/bandix')); \
	  status=$$?; $(if $(wildcard $(WINDOWS_BUILD)/bandix.exe),$(STOP_WINE_SERVER);) exit $$status

# What a Windows user unpacks: bandix.exe and bandix-cassette.exe stripped of their
# debugging information, and the texts written for Windows with its line ends: the README
# for that system, the licence and the manual of each program as plain ASCII text
# (packaging/windows/manual_text.sh).
WINDOWS_STRIP ?= x86_64-w64-mingw32-strip
WINDOWS_DIST := $(WINDOWS_BUILD)/dist
WINDOWS_ZIPPED := LICENSE.txt README.txt bandix.exe bandix.txt bandix-cassette.exe \
  bandix-cassette.txt examples/demo.tap
windows-dist: windows
	rm -rf $(WINDOWS_DIST) && mkdir -p $(WINDOWS_DIST)/examples
	$(foreach p,bandix bandix-cassette,$(WINDOWS_STRIP) -o $(WINDOWS_DIST)/$(p).exe $(WINDOWS_BUILD)/$(p).exe &&) true
	sed -e 's/@VERSION@/$(VERSION)/g' -e 's/$$/\r/' packaging/windows/README.txt \
	  >$(WINDOWS_DIST)/README.txt
	sed 's/$$/\r/' packaging/copyright >$(WINDOWS_DIST)/LICENSE.txt
	$(foreach p,bandix bandix-cassette,sh packaging/windows/manual_text.sh man/$(p).1 $(WINDOWS_DIST)/$(p).txt &&) true
	cp examples/demo.tap $(WINDOWS_DIST)/examples/
	rm -f $(WINDOWS_ZIP)
	cd $(WINDOWS_DIST) && cmake -E tar cf ../$(notdir $(WINDOWS_ZIP)) --format=zip $(WINDOWS_ZIPPED)
	@echo $(WINDOWS_ZIP)

# The zip holds what it says it holds, each file as a Windows user needs it, and what its
# README tells the user to type works as it says.
check-windows-zip: windows-dist
	sh tests/windows_zip_check.sh $(CURDIR) $(WINDOWS_ZIP) $(VERSION)
	$(START_WINE_SERVER)
	sh tests/windows_readme_check.sh $(CURDIR)/$(WINDOWS_DIST) "$(WINDOWS_EMULATOR)"; \
	  status=$$?; $(STOP_WINE_SERVER); exit $$status

clean: clean-windows
clean-windows:
	rm -rf $(WINDOWS_BUILD)

clean:
	rm -rf build build-asan build-portable build-clang build-portable-clang build-fuzz build-package build-release $(foreach a,$(CROSS_ARCHS),build-$(a) build-package-$(a))

# --- make release: what a release page offers, made afresh into build-release/ with the
# version of CMakeLists.txt (the one place it is set): the Debian package of this machine's
# architecture and of each cross one, the Windows zip, the web page's zip when this Makefile
# makes one, a tarball of the committed sources (git archive of HEAD: what is not
# committed is not released, and a tree with changes is refused), and SHA256SUMS over
# them all, checked at the end.
RELEASE := build-release
NATIVE_ARCH := $(shell dpkg --print-architecture 2>/dev/null)
RELEASE_WEB := $(shell grep -q '^web-dist:' Makefile && echo build-web/bandix-$(VERSION)-web.zip)

.PHONY: release check-release release-deb
# Every tool of every artefact is checked first: a release that would stop half-way for
# want of one is not begun. Each step that makes an artefact is a make of its own, so that
# `make -n release` runs nothing but dry runs.
release:
	@$(NEED_TOOLS) release git:git sha256sum:coreutils unzip:unzip $(DEB_TOOLS) $(NATIVE_COMPILER_TOOL) \
	  $(foreach a,$(filter-out $(NATIVE_ARCH),$(CROSS_ARCHS)),$(CROSS_TOOLS_$(a))) \
	  $(WINDOWS_DIST_TOOLS) $(if $(RELEASE_WEB),$(WEB_TOOLS))
	@test -z "$$(git status --porcelain --untracked-files=no)" || \
	  { echo "make release: commit or put aside the changes first: the tarball is made of what is committed" >&2; exit 1; }
	rm -rf $(RELEASE) && mkdir -p $(RELEASE)
	$(foreach a,$(NATIVE_ARCH) $(filter-out $(NATIVE_ARCH),$(CROSS_ARCHS)),$(MAKE) release-deb DEB_ARCH=$(a) &&) true
	$(MAKE) windows-dist
	cp $(WINDOWS_ZIP) $(RELEASE)/
	$(if $(RELEASE_WEB),$(MAKE) web-dist)
	$(if $(RELEASE_WEB),cp $(RELEASE_WEB) $(RELEASE)/)
	git archive --format=tar.gz --prefix=bandix-$(VERSION)/ -o $(RELEASE)/bandix-$(VERSION).tar.gz HEAD
	cd $(RELEASE) && sha256sum -b $$(ls | grep -vx SHA256SUMS | LC_ALL=C sort) >SHA256SUMS
	$(MAKE) check-release

# One Debian package of the release: this machine's architecture, or a cross one.
DEB_FOLDER = build-package$(if $(filter-out $(NATIVE_ARCH),$(DEB_ARCH)),-$(DEB_ARCH))
release-deb:
	$(MAKE) package $(if $(filter-out $(NATIVE_ARCH),$(DEB_ARCH)),ARCH=$(DEB_ARCH))
	cp $(DEB_FOLDER)/bandix_$(VERSION)_$(DEB_ARCH).deb $(RELEASE)/

check-release:
	sh tests/release_check.sh $(CURDIR)/$(RELEASE) $(VERSION) $(NATIVE_ARCH) $(if $(RELEASE_WEB),web)
# --- end of make release


# The page (web/): the program built by Emscripten into build-web/cmake, then the page made
# of it, as one file (build-web/index.html) and as separate files (build-web/files/).
# `make check-web` runs the page's tests in headless Chromium against this system's build;
# `make web-dist` packs the page into a zip. Debian's emscripten finds its acorn through
# NODE_PATH when the node on PATH is not Debian's.
WEB_BUILD ?= build-web
WEB_ENV := NODE_PATH=/usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH))
WEB_ZIP := $(WEB_BUILD)/bandix-$(VERSION)-web.zip

.PHONY: web web-tools web-modules check-web web-dist bench-web clean-web

web/node_modules/.package-lock.json: web/package-lock.json
	cd web && npm ci --no-audit --no-fund
web-modules: web/node_modules/.package-lock.json

web-tools:
	@$(NEED_TOOLS) web $(WEB_TOOLS)
web: web-tools web-modules
	@test -f $(WEB_BUILD)/cmake/CMakeCache.txt || $(WEB_ENV) emcmake cmake -S . -B $(WEB_BUILD)/cmake \
	  -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	$(WEB_ENV) cmake --build $(WEB_BUILD)/cmake -j $(JOBS) --target bandix
	node web/build.mjs $(WEB_BUILD) $(WEB_BUILD)/cmake

check-web: web all
	node web/tests/page_test.mjs $(CURDIR)/$(WEB_BUILD) $(CURDIR)/$(BUILD)/bandix
	node web/tests/cassette_test.mjs $(CURDIR)/$(WEB_BUILD) $(CURDIR)/$(BUILD)/bandix
	node web/tests/workbench_test.mjs $(CURDIR)/$(WEB_BUILD) $(CURDIR)/$(BUILD)/bandix

web-dist: web
	rm -rf $(WEB_BUILD)/dist && mkdir -p $(WEB_BUILD)/dist/files
	cp $(WEB_BUILD)/index.html $(WEB_BUILD)/dist/
	cp $(WEB_BUILD)/files/* $(WEB_BUILD)/dist/files/
	cp web/README.txt $(WEB_BUILD)/dist/
	rm -f $(WEB_ZIP)
	cd $(WEB_BUILD)/dist && cmake -E tar cf ../$(notdir $(WEB_ZIP)) --format=zip README.txt index.html files
	@echo $(WEB_ZIP)

# The page measured in headless Chromium: skipped, with a message, where there is none.
# bench/run times the native program by its stopwatch, as a whole process, as it times the
# rows of `make bench`.
bench-web: web all
	BENCH_WEB_BUILD=$(CURDIR)/$(WEB_BUILD) bench/run $(BUILD)/bandix web

clean: clean-web
clean-web:
	rm -rf $(WEB_BUILD)
