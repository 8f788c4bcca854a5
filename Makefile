# Quick start:  make run [FILE=song.mtm] [ARGS=-r]   and   make test   (make check: the quick part;
# make bench: the benchmark)
BUILD ?= build/release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: build run test check bench install clean windows dist

build:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DRETRAK_BUILD_TESTS=OFF -DRETRAK_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) >/dev/null

# Converts FILE, or the bundled demo song (written to $(BUILD)/demo.mtm) when none is given.
run: build
ifeq ($(strip $(FILE)),)
	@$(BUILD)/retrak_make_demo $(BUILD)/demo.mtm
	@$(BUILD)/retrak $(BUILD)/demo.mtm $(ARGS)
else
	@$(BUILD)/retrak "$(FILE)" $(ARGS)
endif

# The native Windows executables, cross-built with mingw-w64: build/windows/retrak.exe and
# build/windows/retrak-batch.exe
windows:
	@cmake --no-warn-unused-cli -S . -B build/windows \
		-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
		-DRETRAK_BUILD_TESTS=OFF -DRETRAK_BUILD_BENCH=OFF >/dev/null
	@cmake --build build/windows -j $(JOBS) >/dev/null
	@echo "Built build/windows/retrak.exe and build/windows/retrak-batch.exe"

test:
	@bash scripts/test.sh

# The lint and unit suite with the tools already installed, in under a minute; installs nothing.
check:
	@bash scripts/check.sh

# Release build in build/bench, generated songs, one table of figures (a minute or two).
bench:
	@bash bench/run.sh

# The release artefacts in build/dist/: the .debs, static Linux tarballs, Windows zips, the npm
# package, SHA256SUMS.
dist:
	@bash scripts/dist.sh

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf build

# The web page, the core compiled to WebAssembly with Debian's emscripten: build/web/index.html
.PHONY: web
# emscripten's tools run on node and look for Debian's node modules (acorn) there.
web: export NODE_PATH := /usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH))
web:
	@command -v emcmake >/dev/null || { echo "make web needs emscripten: apt-get install emscripten"; exit 1; }
	@emcmake cmake -S . -B build/web-build -DCMAKE_BUILD_TYPE=Release -DRETRAK_WERROR=ON \
		-DRETRAK_BUILD_TESTS=OFF -DRETRAK_BUILD_BENCH=OFF -DRETRAK_WEB_PAGE_DIR=$(CURDIR)/build/web >/dev/null
	@cmake --build build/web-build -j $(JOBS) --target retrak_web >/dev/null
	@echo "Built build/web/index.html: open it in a browser, from the folder or served"
