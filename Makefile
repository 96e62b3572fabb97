# Entry points: `make run` opens the program, `make test` builds and runs every test.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_REL  ?= build-release
BUILD_PKG  ?= build-package
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
# Warnings are errors in CI (CI=true) and wherever WERROR=ON is given.
WERROR     ?= $(if $(CI),ON,OFF)
CMAKE_GEN  := -G Ninja
# ccache keeps objects across fresh clones: paths below the clone are hashed relative to it.
export CCACHE_BASEDIR := $(CURDIR)
# CI builds each fresh clone in a new folder: objects are shared across folders there (debug
# info may then name another clone's folder, which CI never reads).
ifneq ($(CI),)
export CCACHE_NOHASHDIR := 1
endif
CCACHE     := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
CMAKE_GEN  += -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)
endif

.PHONY: all deps configure build test test-asan build-core bench fuzz package run format format-check clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRELK_BENCH=OFF \
	  -DDRELK_WERROR=$(WERROR)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite again, under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DDRELK_SANITIZE=ON \
	  -DDRELK_BENCH=OFF -DDRELK_WERROR=ON
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --output-on-failure -j $(JOBS)

# The window-free core, CLI and mock alone: proves nothing outside gui/ needs Qt. Built with the
# flags of `make test`'s tree, so ccache serves every object that tree already compiled.
build-core: deps
	cmake -S . -B build-core $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRELK_GUI=OFF \
	  -DDRELK_TESTS=OFF -DDRELK_BENCH=OFF -DDRELK_WERROR=$(WERROR)
	cmake --build build-core -j $(JOBS)
	@! grep -l -i -E 'libQt6|Qt6::' build-core/build.ninja >/dev/null || \
	  { echo "the window-free build links Qt"; exit 1; }

bench: deps
	cmake -S . -B $(BUILD_REL) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DDRELK_TESTS=OFF -DDRELK_WERROR=$(WERROR)
	cmake --build $(BUILD_REL) -j $(JOBS)
	@for b in $(BUILD_REL)/bench/bench_*; do echo "== $$b"; $$b || exit 1; done

# The libFuzzer targets (clang, ASan and UBSan), each run for FUZZ_SECONDS from tests/fuzz/corpus/.
fuzz: deps
	cmake -S . -B $(BUILD_FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DDRELK_FUZZ=ON -DDRELK_GUI=OFF -DDRELK_TESTS=OFF -DDRELK_BENCH=OFF \
	  -DDRELK_WERROR=$(WERROR)
	cmake --build $(BUILD_FUZZ) --target drelk_fuzz -j $(JOBS)
	@bash tests/fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

# The Debian package from a release build of its own (no tests, no benchmarks), installed under
# /usr, with Debian's hardening flags; the .deb is copied to $(BUILD)/ and its contents checked.
PKG_CFLAGS := -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection
package: deps
	cmake -S . -B $(BUILD_PKG) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DDRELK_TESTS=OFF \
	  -DDRELK_BENCH=OFF -DDRELK_WERROR=$(WERROR) -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_C_FLAGS="$(PKG_CFLAGS)" -DCMAKE_CXX_FLAGS="$(PKG_CFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now"
	cmake --build $(BUILD_PKG) -j $(JOBS)
	rm -f $(BUILD_PKG)/drelk-tester_*.deb $(BUILD_PKG)/python3-drelk_*.deb
	cd $(BUILD_PKG) && cpack -G DEB
	mkdir -p $(BUILD)
	rm -f $(BUILD)/drelk-tester_*.deb $(BUILD)/python3-drelk_*.deb
	cp $(BUILD_PKG)/drelk-tester_*.deb $(BUILD_PKG)/python3-drelk_*.deb $(BUILD)/
	bash scripts/check-package.sh $(BUILD)/drelk-tester_*.deb
	bash scripts/check-python-package.sh $(BUILD)/python3-drelk_*.deb

run: build
	@bash scripts/run.sh $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check: deps
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_REL) $(BUILD_FUZZ) $(BUILD_PKG) build-core
