#!/usr/bin/env bash
# The 64-bit ARM Linux build, run under qemu-aarch64, against the native build: the same files,
# console text and exit status on every generated song, the demo, the song collection and the
# driver's errors. ARM's char is unsigned, which shows where a byte's sign was relied on.
exec bash "$(dirname "$0")/../check_linux_target.sh" linux-aarch64
