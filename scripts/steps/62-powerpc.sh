#!/usr/bin/env bash
# The big-endian 32-bit PowerPC Linux build, run under qemu-ppc, against the native build: the
# same files, console text and exit status on every generated song, the demo, the song
# collection and the driver's errors. A record read or written in the machine's byte order
# shows here.
exec bash "$(dirname "$0")/../check_linux_target.sh" linux-powerpc
