# Set-up, build, tests and benchmarks. `make demo` and `make test` work on a fresh machine:
# they find a Python >= 3.12, make a virtual environment under .venv/ and install the package.

PY := $(shell tools/find-python)
ifeq ($(PY),)
$(error no Python 3.12 or later found; set PYTHON=/path/to/python3)
endif
PYVER := $(shell $(PY) -c 'import sys; print("%d.%d" % sys.version_info[:2])')
VENV := .venv/$(PYVER)
ASAN_VENV := .venv/$(PYVER)-asan
# The build runs without isolation inside the virtual environment, so the environment gets the
# backend that pyproject.toml names plus the tools it would otherwise add itself.
BUILD_TOOLS = "cmake>=3.26" ninja
BUILD_REQUIRES = $(shell $(PY) -c 'import tomllib; print(" ".join(repr(r) for r in tomllib.load(open("pyproject.toml", "rb"))["build-system"]["requires"]))')

# The C++ runtime is preloaded too: ASan's interceptor of exception throws binds to it at start-up,
# before the module (which throws its internal failures as C++ exceptions) loads it.
ASAN_LIB = $(shell g++ -print-file-name=libasan.so):$(shell g++ -print-file-name=libstdc++.so)
ASAN_ENV = LD_PRELOAD=$(ASAN_LIB) ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 QUORVEL_SANITIZED=1

.PHONY: all install install-asan testing-helper testing-helper-asan test test-asan demo bench bench-lowering clean

# The test-only module _quorvel_testing (internal functions for the tests and benchmarks), built by
# a CMake run of its own into build/ and never installed. $(1): virtual environment, $(2): build
# directory, $(3): ON for the sanitizer build.
TESTING_DIR := build/testing-$(PYVER)
ASAN_TESTING_DIR := build/testing-$(PYVER)-asan
testing_helper = PATH="$(abspath $(1))/bin:$$PATH" cmake -S . -B $(2) -G Ninja --log-level=WARNING \
	-DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTING=ON -DQUORVEL_SANITIZE=$(3) \
	-DPython_EXECUTABLE="$(abspath $(1))/bin/python" >/dev/null && \
	PATH="$(abspath $(1))/bin:$$PATH" cmake --build $(2) --target _quorvel_testing

all: install

$(VENV)/.ready: pyproject.toml
	rm -rf $(VENV)
	$(PY) -m venv $(VENV)
	$(VENV)/bin/python -m pip install --quiet --upgrade pip
	$(VENV)/bin/python -m pip install --quiet $(BUILD_REQUIRES) $(BUILD_TOOLS) pytest hypothesis
	touch $@

$(ASAN_VENV)/.ready: pyproject.toml
	rm -rf $(ASAN_VENV)
	$(PY) -m venv $(ASAN_VENV)
	$(ASAN_VENV)/bin/python -m pip install --quiet --upgrade pip
	$(ASAN_VENV)/bin/python -m pip install --quiet $(BUILD_REQUIRES) $(BUILD_TOOLS) pytest hypothesis
	touch $@

install: $(VENV)/.ready
	$(VENV)/bin/python -m pip install --quiet --no-build-isolation ".[test]"

install-asan: $(ASAN_VENV)/.ready
	$(ASAN_VENV)/bin/python -m pip install --quiet --no-build-isolation \
		-Cbuild-dir=build/asan-{wheel_tag} -Ccmake.define.QUORVEL_SANITIZE=ON ".[test]"

testing-helper: $(VENV)/.ready
	$(call testing_helper,$(VENV),$(TESTING_DIR),OFF)

testing-helper-asan: $(ASAN_VENV)/.ready
	$(call testing_helper,$(ASAN_VENV),$(ASAN_TESTING_DIR),ON)

test: install testing-helper
	QUORVEL_TESTING_DIR="$(abspath $(TESTING_DIR))" $(VENV)/bin/python -m pytest

test-asan: install-asan testing-helper-asan
	QUORVEL_TESTING_DIR="$(abspath $(ASAN_TESTING_DIR))" $(ASAN_ENV) $(ASAN_VENV)/bin/python -m pytest

demo: install
	$(VENV)/bin/python examples/demo.py

bench: install testing-helper
	$(VENV)/bin/python -m pip install --quiet ".[bench]" --no-build-isolation
	QUORVEL_TESTING_DIR="$(abspath $(TESTING_DIR))" $(VENV)/bin/python benchmarks/run_all.py

bench-lowering: testing-helper
	QUORVEL_TESTING_DIR="$(abspath $(TESTING_DIR))" $(VENV)/bin/python benchmarks/bench_lowering.py

clean:
	rm -rf build .venv
