# Set-up, build, tests and benchmarks. `make demo` and `make test` work on a fresh machine:
# they find a Python >= 3.12, make a virtual environment under .venv/ and install the package.

PY := $(shell tools/find-python)
ifeq ($(PY),)
$(error no Python 3.12 or later found; set PYTHON=/path/to/python3)
endif
PYVER := $(shell $(PY) -c 'import sys; print("%d.%d" % sys.version_info[:2])')
VENV := .venv/$(PYVER)
ASAN_VENV := .venv/$(PYVER)-asan
BUILD_REQUIRES = $(shell $(PY) -c 'import tomllib; print(" ".join(repr(r) for r in tomllib.load(open("pyproject.toml", "rb"))["build-system"]["requires"]))')

ASAN_LIB = $(shell g++ -print-file-name=libasan.so)
ASAN_ENV = LD_PRELOAD=$(ASAN_LIB) ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 QUORVEL_SANITIZED=1

.PHONY: all install install-asan test test-asan demo bench clean

all: install

$(VENV)/.ready: pyproject.toml
	rm -rf $(VENV)
	$(PY) -m venv $(VENV)
	$(VENV)/bin/python -m pip install --quiet --upgrade pip
	$(VENV)/bin/python -m pip install --quiet $(BUILD_REQUIRES) pytest hypothesis
	touch $@

$(ASAN_VENV)/.ready: pyproject.toml
	rm -rf $(ASAN_VENV)
	$(PY) -m venv $(ASAN_VENV)
	$(ASAN_VENV)/bin/python -m pip install --quiet --upgrade pip
	$(ASAN_VENV)/bin/python -m pip install --quiet $(BUILD_REQUIRES) pytest hypothesis
	touch $@

install: $(VENV)/.ready
	$(VENV)/bin/python -m pip install --quiet --no-build-isolation ".[test]"

install-asan: $(ASAN_VENV)/.ready
	$(ASAN_VENV)/bin/python -m pip install --quiet --no-build-isolation \
		-Cbuild-dir=build/asan-{wheel_tag} -Ccmake.define.QUORVEL_SANITIZE=ON ".[test]"

test: install
	$(VENV)/bin/python -m pytest

test-asan: install-asan
	$(ASAN_ENV) $(ASAN_VENV)/bin/python -m pytest

demo: install
	$(VENV)/bin/python examples/demo.py

bench: install
	$(VENV)/bin/python -m pip install --quiet ".[bench]" --no-build-isolation
	$(VENV)/bin/python benchmarks/run_all.py

clean:
	rm -rf build .venv
