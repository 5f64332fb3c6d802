# Front door for people: `make run` and `make test` are all a newcomer needs.
#
# Every target that installs tools does so before anything builds, so that
# `make -j` never configures a build while its libraries are being installed.
.PHONY: run program build-tools build tools test test-release test-sanitizers test-nodebug \
        test-clang test-model test-python test-tools test-pictures test-timeline test-package test-windows \
        test-arm64 pictures timeline policies page package test-reproducible bench format format-check

# Tests run side by side, as many as the machine has processors.
CTEST_PARALLEL_LEVEL ?= $(shell nproc 2>/dev/null || echo 2)
export CTEST_PARALLEL_LEVEL

run: program
	./build/release/vlakna

# The compiler, CMake and Ninja: all that building the program needs.
build-tools:
	bash scripts/install-build-tools.sh

# The program alone, with no test library needed.
program: build-tools
	cmake --preset release
	cmake --build --preset release --target vlakna

# The test tools (GoogleTest, strace, clang, spin, ...), after the build tools.
tools:
	bash scripts/install-test-tools.sh

# The release build with its tests; configured again once GoogleTest is there.
build: tools program
	cmake --preset release
	cmake --build --preset release

# Every test of the Linux program: the optimised build, the sanitizer builds,
# a build without debug information, a clang build, the model checker, the
# Python tools (formatted and type-checked, then their tests: the pictures, the
# timeline, ...) and the Debian package.
test: test-release test-sanitizers test-nodebug test-clang test-model test-python test-tools test-package

test-release: build
	ctest --preset release

test-sanitizers: tools
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan -L 'normal-run|unit'

test-nodebug: tools
	cmake --preset nodebug
	cmake --build --preset nodebug
	ctest --preset nodebug

test-clang: tools
	cmake --preset clang
	cmake --build --preset clang
	ctest --preset clang

test-model:
	bash model/check.sh

# The Python tools as their ecosystem checks them: black's formatting and
# mypy's types (both Debian's, configured in pyproject.toml).
test-python: tools
	black --check --quiet tools
	mypy

# Every test of the Python tools, with one runner; or one command's.
test-tools: program
	bash tools/test.sh

test-pictures: program
	bash tools/test.sh pictures

test-timeline: program
	bash tools/test.sh timeline

test-package: build
	bash scripts/test-package.sh linux

# The 32-bit Windows program, cross-built with mingw-w64 and tested under Wine.
test-windows: build
	bash scripts/test-windows.sh
	bash scripts/test-package.sh windows

# The 64-bit ARM Linux program, cross-built and tested under qemu-user.
test-arm64: build
	bash scripts/test-arm64.sh
	bash scripts/test-package.sh arm64

# Pictures of the interleaving over many runs, into build/pictures/.
pictures: program
	bash tools/run.sh pictures $(ARGS)

# One run recorded by the kernel's scheduler tracepoints, drawn, into build/timeline/.
timeline: program
	bash tools/run.sh timeline $(ARGS)

# The same program under each of the kernel's scheduling policies, into build/policies/.
policies: program
	bash tools/run.sh policies $(ARGS)

# One page that tells the whole story, from the other commands' files, into build/page/.
page: program
	bash tools/run.sh page $(ARGS)

# The packages people download, into build/packages/.
package: program
	bash scripts/package.sh

# The packages built twice, in two clones of the commit at other paths, must
# come out the same, byte for byte.
test-reproducible:
	bash scripts/test-reproducible.sh

bench: build
	bash bench/run.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.c')

format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h' '*.c')
