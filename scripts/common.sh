# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the scripts: package installation and the build.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

BUILD_PACKAGES=(cmake g++ ninja-build qt6-base-dev qt6-base-dev-tools qt6-5compat-dev
    libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc libgl-dev libsqlite3-dev libpq-dev
    qt6-translations-l10n libpcsclite-dev libsystemd-dev pkgconf)
# What scripts/package needs besides the build's packages: debhelper builds the Debian packages,
# lintian checks them.
PACKAGE_PACKAGES=(dpkg-dev debhelper lintian git)

# Installs the Debian packages that are not there yet (needs root when any is missing).
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages (run as root to install them): ${missing[*]}" >&2
        return 1
    fi
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Makes the locale tr_TR.UTF-8 when the system lacks it (needs root then), so the station runs
# as at a Turkish site: LANG=tr_TR.UTF-8.
ensure_turkish_locale() {
    locale -a 2>/dev/null | grep -qix 'tr_TR.utf8' && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "locale tr_TR.UTF-8 missing (run as root to make it)" >&2
        return 1
    fi
    ensure_packages locales
    localedef -i tr_TR -f UTF-8 tr_TR.UTF-8
}

# build DIR BUILD_TYPE [extra cmake arguments...]
build() {
    local dir=$1 type=$2
    shift 2
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
}
