#!/usr/bin/env bash
# The 32-bit Windows libraries under wine, beside the 64-bit ones: the same checks as
# 76-windows-library.sh.
exec bash "$(dirname "$0")/76-windows-library.sh" x86
