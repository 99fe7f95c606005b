# Set-up, build, tests and benchmarks. `make demo` and `make test` work on a fresh machine:
# they find a Python >= 3.12, make a virtual environment under .venv/ and install the package.

PY := $(shell tools/find-python)
ifeq ($(PY),)
$(error no Python 3.12 or later found; set PYTHON=/path/to/python3)
endif
PYVER := $(shell $(PY) -c 'import sys; print("%d.%d" % sys.version_info[:2])')
VENV := .venv/$(PYVER)
ASAN_VENV := .venv/$(PYVER)-asan
# No build isolation, so that rebuilds in build/ stay incremental (its CMake cache names these tools).
# So the environment gets the backend that pyproject.toml names plus the tools it would add itself.
BUILD_TOOLS = "cmake>=3.26" ninja
BUILD_REQUIRES = $(shell $(PY) -c 'import tomllib; print(" ".join(repr(r) for r in tomllib.load(open("pyproject.toml", "rb"))["build-system"]["requires"]))')
# The package as the tests and the benchmarks use it: with the test-only module _quorvel_testing.
PIP_INSTALL = -m pip install --quiet --no-build-isolation -Ccmake.define.QUORVEL_TESTING=ON

# The C++ runtime is preloaded too: ASan's interceptor of exception throws binds to it at start-up,
# before the module (which throws its internal failures as C++ exceptions) loads it.
ASAN_LIB = $(shell g++ -print-file-name=libasan.so):$(shell g++ -print-file-name=libstdc++.so)
ASAN_ENV = LD_PRELOAD=$(ASAN_LIB) ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 QUORVEL_SANITIZED=1

.PHONY: all install install-asan test test-asan demo bench bench-lowering clean

all: install

# Both virtual environments, .venv/<version> and .venv/<version>-asan.
.venv/%/.ready: pyproject.toml
	rm -rf .venv/$*
	$(PY) -m venv .venv/$*
	.venv/$*/bin/python -m pip install --quiet --upgrade pip
	.venv/$*/bin/python -m pip install --quiet $(BUILD_REQUIRES) $(BUILD_TOOLS)
	touch $@

install: $(VENV)/.ready
	$(VENV)/bin/python $(PIP_INSTALL) ".[test]"

install-asan: $(ASAN_VENV)/.ready
	$(ASAN_VENV)/bin/python $(PIP_INSTALL) -Cbuild-dir=build/asan-{wheel_tag} \
		-Ccmake.define.QUORVEL_SANITIZE=ON ".[test]"

test: install
	$(VENV)/bin/python -m pytest

test-asan: install-asan
	$(ASAN_ENV) $(ASAN_VENV)/bin/python -m pytest

demo: install
	$(VENV)/bin/python examples/demo.py

bench: install
	$(VENV)/bin/python $(PIP_INSTALL) ".[test,bench]"
	$(VENV)/bin/python benchmarks/run_all.py

bench-lowering: install
	$(VENV)/bin/python benchmarks/bench_lowering.py

clean:
	rm -rf build .venv
