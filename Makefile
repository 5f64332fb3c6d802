# Front door for people: `make run` and `make test` are all a newcomer needs.
.PHONY: run build test test-release test-sanitizers test-nodebug test-clang test-model \
        test-windows bench format format-check tools

build:
	cmake --preset release
	cmake --build --preset release

run: build
	./build/release/vlakna

tools:
	bash scripts/install-test-tools.sh

# Every test of the Linux program: the optimised build, the sanitizer builds,
# a build without debug information, a clang build and the model checker.
test: tools test-release test-sanitizers test-nodebug test-clang test-model

test-release: build
	ctest --preset release

test-sanitizers:
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan -L 'normal-run|unit'

test-nodebug:
	cmake --preset nodebug
	cmake --build --preset nodebug
	ctest --preset nodebug

test-clang:
	cmake --preset clang
	cmake --build --preset clang
	ctest --preset clang

test-model:
	bash model/check.sh

# The 32-bit Windows program, cross-built with mingw-w64 and tested under Wine.
test-windows: build
	bash scripts/test-windows.sh

bench: build
	bash bench/run.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.c')

format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h' '*.c')
