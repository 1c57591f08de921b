# Quorvant: `make run` runs the program with its services, `make test` runs every test.
# Both go through `make build`, which installs what is missing and builds into out/.
SHELL := /bin/bash
TOP := $(CURDIR)
OUT := $(TOP)/out
JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo
SETTINGS := $(OUT)/bin/settings.json

.PHONY: all build deps web native run test bench services-start services-stop clean

all: build

deps:
	@bash setup/install-deps.sh

# The web UI is built into build/, which the shell embeds; again only when its inputs
# changed (setup/build-web.sh).
web: deps
	@if [ -f svelte.config.js ]; then bash setup/build-web.sh $(OUT)/web-build.stamp; else mkdir -p build; fi

# ccache, when present, shares compiled objects between checkouts of the tree (paths are
# taken relative to the checkout, and the folder is left out of the hash).
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR := $(TOP)
export CCACHE_NOHASHDIR := true

# Configured once for these options; after that the build itself configures again
# whenever a CMakeLists.txt, or the list of files one globs, changed.
CMAKE_ARGS := -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUORVANT_OUT=$(OUT) $(LAUNCHER)
native: deps web
	@mkdir -p $(OUT)
	@if [ ! -f $(OUT)/build/CMakeCache.txt ] || [ "$$(cat $(OUT)/cmake-args 2>/dev/null)" != '$(CMAKE_ARGS)' ]; then \
	  rm -f $(OUT)/cmake-args; \
	  cmake -S . -B $(OUT)/build $(CMAKE_ARGS) > $(OUT)/cmake-configure.log 2>&1 \
	    || { cat $(OUT)/cmake-configure.log; exit 1; }; \
	  echo '$(CMAKE_ARGS)' > $(OUT)/cmake-args; \
	fi
	@cmake --build $(OUT)/build -j $(JOBS)

build: native
	@mkdir -p $(OUT)/bin
	@cp settings.json $(SETTINGS)

services-start: build
	@bash services/svc.sh start $(SETTINGS)

services-stop:
	@bash services/svc.sh stop $(SETTINGS)

# The stand-in SMS gateway writes each sign-in code to the back end's log; the lines are
# shown here too, for as long as the window is open.
run: build
	@bash services/svc.sh start $(SETTINGS)
	@log="$$($(OUT)/bin/quorvant-backend --print-config --settings $(SETTINGS) | head -n 1)/backend.log"; \
	  echo "SMS codes for signing in appear here (and in $$log)."; \
	  tail -n 0 --pid=$$$$ -F "$$log" 2>/dev/null | grep --line-buffered 'sms code' & \
	  trap 'bash services/svc.sh stop $(SETTINGS)' EXIT; $(OUT)/bin/quorvant

test: build
	@bash tests/run-all.sh

bench: build
	@bash bench/run.sh

clean:
	rm -rf $(OUT) build .svelte-kit
