#!/usr/bin/env bash
# The 32-bit Windows build under wine, beside the 64-bit one: the same comparison and the same
# Windows-only cases as 70-windows.sh. A position or size kept in 32 bits shows on the songs
# that reach past 4 GiB.
exec bash "$(dirname "$0")/70-windows.sh" x86
