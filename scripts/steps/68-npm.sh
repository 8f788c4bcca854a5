#!/usr/bin/env bash
# The npm package as a project installs it: make dist's npm artefact (the WebAssembly build as
# an ES module) installed from its tarball into an empty folder, then node's own test runner
# converts the song set and the shared collection through it, byte for byte as the native
# retrak does, with and without shrinking, and runs the documented example. Skips, saying so,
# without emscripten, node or npm.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source scripts/targets.sh

skip() {
    echo "npm: SKIPPED: $*"
    exit 0
}
command -v emcmake >/dev/null ||
    skip "needs emscripten (as root, make test installs it; or: apt-get install emscripten)"
command -v node >/dev/null && command -v npm >/dev/null || skip "needs node and npm"

started=$(date +%s)
work=$(pwd)/build/npm-check
rm -rf "$work"
mkdir -p "$work/songs"
bash scripts/dist.sh --out "$work/dist" npm >/dev/null
build_target native
native=$(pwd)/$(target_dir native)
"$native/retrak_make_songs" "$work/songs" >/dev/null
mkdir -p "$work/changes"
"$native/retrak_make_songs" --changes "$work/changes"
tarball=$(find "$work/dist" -name 'retrak-*.tgz')
[ -n "$tarball" ] || {
    echo "npm: FAIL make dist wrote no npm package"
    exit 1
}
RETRAK_NPM_TARBALL=$tarball RETRAK_BINARY=$native/retrak RETRAK_SONGS=$work/songs \
    RETRAK_CHANGE_SONGS=$work/changes \
    RETRAK_CORPUS=${RETRAK_CORPUS_DIR:-../shared/corpus/mtm} RETRAK_WORK=$work/run \
    RETRAK_LIBRARY_DOC=docs/library.md node --test web/npm/test/package_test.mjs
echo "npm: $(basename "$tarball") checked, $(($(date +%s) - started)) s"
