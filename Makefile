# The two set-up commands of README.md, plus helpers.
BUILD_DIR ?= build
export VELMORA_BUILD_DIR := $(BUILD_DIR)

.PHONY: run run-installer demo test bench setup package windows test-windows windows-installer
.DEFAULT_GOAL := run

setup:
	@scripts/setup

run: setup
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "velmora-launcher needs a graphical display, and none is set (DISPLAY and WAYLAND_DISPLAY are empty)."; \
	  echo "Run it from a desktop session, or under a virtual display:"; \
	  echo "  xvfb-run -a $(BUILD_DIR)/launcher/velmora-launcher"; \
	  exit 1; \
	fi
	$(BUILD_DIR)/launcher/velmora-launcher

run-installer: setup
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "velmora-installer needs a graphical display, and none is set (DISPLAY and WAYLAND_DISPLAY are empty)."; \
	  echo "Run it from a desktop session, or under a virtual display:"; \
	  echo "  xvfb-run -a $(BUILD_DIR)/installer/velmora-installer"; \
	  exit 1; \
	fi
	$(BUILD_DIR)/installer/velmora-installer

demo: setup
	@scripts/demo

# With a prefix of Windows libraries (scripts/windows prefix), the real Windows build and its
# tests under Wine take the place of the compile-only Windows check; they run even when a Linux
# test failed, so one run shows both sides.
test: setup
	@if scripts/windows prefix >/dev/null 2>&1; then \
	  cd $(BUILD_DIR) && { ctest --output-on-failure -j 2 --timeout 300 -E '^windows_compile_check$$'; \
	    linux=$$?; $(CURDIR)/scripts/windows test; windows=$$?; \
	    [ $$linux -eq 0 ] && [ $$windows -eq 0 ]; }; \
	else \
	  echo "Windows: compile check only. For the real Windows build and its tests under Wine, build the Windows libraries once with scripts/windows-deps (or set VELMORA_WINDOWS_PREFIX)."; \
	  cd $(BUILD_DIR) && ctest --output-on-failure -j 2 --timeout 300; \
	fi

bench: setup
	@scripts/bench

# The Debian package of both programs, written into the build folder.
package: setup
	cd $(BUILD_DIR) && cpack -G DEB

# Windows from Linux (README, Windows): both programs in build-windows/dist/, their tests under
# Wine, and the Windows installer of both.
windows:
	@scripts/windows build

test-windows:
	@scripts/windows test

windows-installer:
	@scripts/windows installer
