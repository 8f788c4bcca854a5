# Quick start:  make run [FILE=song.mtm] [ARGS=-r]   and   make test   (make bench: the benchmark)
BUILD ?= build/release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: build run test bench install clean windows dist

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

# The native Windows executable, cross-built with mingw-w64: build/windows/retrak.exe
windows:
	@cmake --no-warn-unused-cli -S . -B build/windows \
		-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
		-DRETRAK_BUILD_TESTS=OFF -DRETRAK_BUILD_BENCH=OFF >/dev/null
	@cmake --build build/windows -j $(JOBS) >/dev/null
	@echo "Built build/windows/retrak.exe"

test:
	@bash scripts/test.sh

# Release build in build/bench, generated songs, one table of figures (a minute or two).
bench:
	@bash bench/run.sh

# The release artefacts in build/dist/: the .deb, static Linux tarballs, Windows zips, SHA256SUMS.
dist:
	@bash scripts/dist.sh

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf build
