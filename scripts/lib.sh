# Shared by the build and test scripts: installing what the tests need, once.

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

install_test_dependencies() {
    local required optional missing_required missing_optional
    required=$(read_packages required)
    optional=$(read_packages optional)
    if ! command -v dpkg-query >/dev/null; then
        echo "Not a Debian system: install the equivalents of: $required $optional" >&2
        return 0
    fi
    # shellcheck disable=SC2086
    missing_required=$(missing_packages $required)
    # shellcheck disable=SC2086
    missing_optional=$(missing_packages $optional)
    if [ -z "$missing_required$missing_optional" ]; then
        return 0
    fi
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: $missing_required $missing_optional"
        # shellcheck disable=SC2086
        add_foreign_architectures $missing_required $missing_optional
        apt-get update -q
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing_required
        if [ -n "$missing_optional" ]; then
            # shellcheck disable=SC2086
            if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing_optional; then
                # One that cannot be had must not keep the others out.
                local package
                for package in $missing_optional; do
                    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$package" ||
                        echo "Optional package $package not installed; its step will skip."
                done
            fi
        fi
    elif [ -n "$missing_required" ]; then
        echo "The tests need these Debian packages. Install them, then run again:" >&2
        echo "  sudo apt-get install $(echo $missing_required $missing_optional)" >&2
        return 1
    else
        echo "Optional packages missing ($(echo $missing_optional)); their steps will skip."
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
