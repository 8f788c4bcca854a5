#!/usr/bin/env bash
# The 32-bit x86 Linux build, run natively, against the native build: the same files, console
# text and exit status on every generated song, the demo, the song collection and the driver's
# errors. A position or size kept in 32 bits shows on the songs that reach past 4 GiB.
exec bash "$(dirname "$0")/../check_linux_target.sh" linux-i686
