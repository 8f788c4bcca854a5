#!/usr/bin/env bash
# The web page in a real browser: the WebAssembly build (make web) driven in the system's
# Chromium by playwright-core, against the native retrak on the song set and the shared
# collection. Skips, saying so, without emscripten, Chromium, or npm and its registry.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source scripts/targets.sh

skip() {
    echo "web: SKIPPED: $*"
    exit 0
}
command -v emcmake >/dev/null ||
    skip "needs emscripten (as root, make test installs it; or: apt-get install emscripten)"
chromium=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
[ -n "$chromium" ] || skip "needs Chromium (as root, make test installs it; or: apt-get install chromium)"
command -v node >/dev/null && command -v npm >/dev/null || skip "needs node and npm"
node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)' ||
    skip "playwright-core needs node 20 or later, this is $(node --version)"

root=$(pwd)/build/web-check
web/tests/install_playwright.sh "$root/npm" ||
    skip "playwright-core could not be installed from the npm registry"

make web
# The native build the cross-build steps compare against, built once for all of them.
build_target native
native=$(pwd)/$(target_dir native)
rm -rf "$root/songs"
mkdir -p "$root/songs"
"$native/retrak_make_songs" "$root/songs"
rm -rf "$root/changes"
mkdir -p "$root/changes"
"$native/retrak_make_songs" --changes "$root/changes"

# Native libopenmpt's curves as the judge renders them, which the page's player is held
# against; a build without libopenmpt has no judge, and that check says it is skipped.
curves=""
if [ -x "$native/judge/retrak_openmpt_curves" ]; then
    curves=$native/judge/retrak_openmpt_curves
fi

RETRAK_NODE_MODULES=$root/npm/node_modules CHROMIUM=$chromium RETRAK_OPENMPT_CURVES=$curves \
    RETRAK_PAGE_DIR=$(pwd)/build/web RETRAK_BINARY=$native/retrak RETRAK_SONGS=$root/songs \
    RETRAK_CORPUS=${RETRAK_CORPUS_DIR:-../shared/corpus/mtm} RETRAK_WORK=$root/work \
    RETRAK_CHANGE_SONGS=$root/changes node web/tests/browser_test.js
