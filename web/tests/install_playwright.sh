#!/usr/bin/env bash
# Installs the pinned playwright-core from the npm registry into DIR/node_modules, exactly as
# package-lock.json records it: install_playwright.sh DIR. No browser is downloaded; the tests
# drive the system's Chromium. Fails when npm or the registry cannot be reached.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
mkdir -p "$dir"
# Reinstalled only when the lock file changed.
if [ -d "$dir/node_modules/playwright-core" ] && cmp -s "$here/package-lock.json" "$dir/package-lock.json"; then
    exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$dir/"
cd "$dir"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null
