# Shared by the build and test scripts: installing what the tests need, once.

# dpkg and apt-get run programs from the system folders (ldconfig, start-stop-daemon), which
# a user's PATH may lack.
case ":$PATH:" in
*:/usr/sbin:*) ;;
*) PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin ;;
esac

# One locale for every step, whatever the caller has (or none): tools sort and read names
# alike everywhere.
export LC_ALL=C.UTF-8
unset LANGUAGE

# Debian packages listed in scripts/packages.txt; "optional" ones may be missing.
read_packages() {
    local kind="$1"
    awk -v kind="$kind" '!/^#/ && NF { if (($2 == "optional") == (kind == "optional")) print $1 }' \
        "$(dirname "${BASH_SOURCE[0]}")/packages.txt"
}

missing_packages() {
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            echo "$package"
        fi
    done
}

# Packages named NAME:ARCH (wine32:i386, for 32-bit Windows programs) need dpkg to know ARCH.
add_foreign_architectures() {
    local package arch
    for package in "$@"; do
        case $package in *:*) ;; *) continue ;; esac
        arch=${package##*:}
        if [ "$arch" != "$(dpkg --print-architecture)" ] &&
            ! dpkg --print-foreign-architectures | grep -qxF "$arch"; then
            echo "Adding the $arch architecture to dpkg, for $package"
            dpkg --add-architecture "$arch"
        fi
    done
}

# Each missing package with what it is for, as packages.txt says.
describe_packages() {
    local package
    for package in "$@"; do
        awk -v name="$package" '$1 == name {
            sub(/^[^#]*#[ \t]*/, ""); printf "  %-28s %s\n", name, $0 }' \
            "$(dirname "${BASH_SOURCE[0]}")/packages.txt"
    done
}

# Installs only what is missing, and upgrades nothing that is installed unless a new package
# needs a newer version of it; what apt-get would add and upgrade is shown first. apt-get's
# own output goes to INSTALL_LOG.
install_test_dependencies() {
    local required optional missing_required missing_optional log=${INSTALL_LOG:-/dev/null}
    required=$(read_packages required)
    optional=$(read_packages optional)
    if ! command -v dpkg-query >/dev/null; then
        echo "Not a Debian system: install the equivalents of: $(echo $required $optional)" >&2
        return 0
    fi
    # shellcheck disable=SC2086
    missing_required=$(missing_packages $required)
    # shellcheck disable=SC2086
    missing_optional=$(missing_packages $optional)
    if [ -z "$missing_required$missing_optional" ]; then
        return 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        if [ -n "$missing_required" ]; then
            echo "The tests need these Debian packages:" >&2
            # shellcheck disable=SC2086
            describe_packages $missing_required $missing_optional >&2
            echo "Install them, then run again (or run make check, which installs nothing):" >&2
            echo "  sudo apt-get install --no-upgrade $(echo $missing_required $missing_optional)" >&2
            return 1
        fi
        echo "Optional packages missing ($(echo $missing_optional)); their steps will skip."
        return 0
    fi
    echo "make test installs these Debian packages, which the tests use:"
    # shellcheck disable=SC2086
    describe_packages $missing_required $missing_optional
    # shellcheck disable=SC2086
    add_foreign_architectures $missing_required $missing_optional
    echo "Updating apt's package lists (apt-get update; output in $log)"
    apt-get update -q >>"$log" 2>&1
    # What apt-get adds for them and which installed packages it must upgrade, before it does.
    local preview upgraded
    # shellcheck disable=SC2086
    preview=$(apt-get install -s --no-upgrade $missing_required $missing_optional 2>/dev/null || true)
    if echo "$preview" | grep -q '^Inst '; then
        upgraded=$(echo "$preview" | awk '/^Inst [^ ]+ \[/ { print $2 }' | xargs)
        echo "apt-get installs $(echo "$preview" | grep -c '^Inst ') packages with their" \
            "dependencies (about 1.1 GB when all are missing); installed packages it upgrades" \
            "because a new one needs a newer version: ${upgraded:-none}"
    fi
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-upgrade $missing_required \
        >>"$log" 2>&1 || {
        echo "apt-get could not install $(echo $missing_required): see $log" >&2
        return 1
    }
    if [ -n "$missing_optional" ]; then
        # shellcheck disable=SC2086
        if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-upgrade \
            $missing_optional >>"$log" 2>&1; then
            # One that cannot be had must not keep the others out.
            local package
            for package in $missing_optional; do
                DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-upgrade "$package" \
                    >>"$log" 2>&1 ||
                    echo "Optional package $package not installed; its step will skip."
            done
        fi
    fi
}

jobs() { nproc 2>/dev/null || echo 2; }

# The shared song collection beside the checkout; tests that use it skip without it.
report_corpus() {
    local corpus="${RETRAK_CORPUS_DIR:-../shared/corpus/mtm}"
    if ! ls "$corpus"/*.mtm >/dev/null 2>&1; then
        echo "corpus: no songs in $corpus; the tests that convert the song collection were skipped"
    fi
}
