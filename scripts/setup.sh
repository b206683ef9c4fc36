#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building and running Halvora need; with --package also those
# that build its Debian package, with --test also those its tests need, with --chroot what
# ./scripts/chroot-build.sh needs. Safe to run again: it installs only what is missing. Not root
# and without sudo, it says the one command to run as root.
#   setup.sh [--package] [--test] [--chroot]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  # The tests' libraries: the build makes the test programs too.
  libgtest-dev libgmock-dev
  nlohmann-json3-dev libssl-dev libarchive-dev
  qt6-base-dev fonts-dejavu-core
  # Qt Charts' CMake files need Qt OpenGL's, which its package does not pull in.
  qt6-charts-dev libqt6opengl6-dev
  # The speech client speaks speech-dispatcher's protocol itself; its library gives the server's address.
  libspeechd-dev
  # The engine hears udev's device events and asks it what it knows of a disk through its library.
  libudev-dev
  # Reading drive health as a user who is not root goes through pkexec, which polkit authorises.
  polkitd pkexec
  # A Wayland session gets a native window through Qt's Wayland platform plugin.
  qt6-wayland
  # The manual page halvora.1 is made from "halvora --help" at build time.
  help2man
  # The file-system check runs e2fsck; the install reads mounts with findmnt.
  e2fsprogs mount
)
# The package's build needs what debian/control lists (build_depends, below), its tests' among
# them; lintian and appstream check the package, desktop-file-utils the launcher, and blhc the
# build's log for the hardening flags.
package=(
  lintian appstream desktop-file-utils blhc
)
chroot=(
  # ./scripts/chroot-build.sh makes its clean bookworm system with debootstrap, and checks its
  # build's log with blhc.
  debootstrap blhc
)
tests=(
  # The desktop services' tests run a private message bus.
  dbus-daemon
  # The tests read the metrics mode's text back with the Prometheus client's own parser.
  python3-prometheus-client
  # The metrics test reads the alert rules for what promtool does not check.
  python3-yaml
  # promtool (in Debian's prometheus package) tests the alert rules and the dashboard's queries.
  prometheus
  # The machine test boots Debian's own kernel under QEMU on emulated drives, from an initramfs of
  # busybox and the kernel's modules, with udev's device database in the guest.
  qemu-system-x86 linux-image-amd64 busybox-static cpio kmod udev
  # The machine test reads the drives' self-test logs with Debian's smartctl as a reference.
  smartmontools
  # The install test traces the metrics mode against its service's system-call filter.
  strace
  # The desktop test runs the window under Xvfb with a small window manager, looks at it with xprop,
  # and serves a tray host and a notification server on its session bus from Python; it clicks with
  # xdotool, has trayer as its XEmbed tray, and starts the launcher with gio.
  xvfb openbox x11-utils python3-dbus python3-gi xdotool trayer libglib2.0-bin
  # The file-system check's tests run Btrfs's and XFS's checkers on mounted and unmounted images.
  btrfs-progs xfsprogs
  # The apt repository's test makes and signs one (apt-ftparchive, gpg) and installs from it.
  apt-utils gpg
  # The package's upgrade test boots this machine's system with systemd in a container, to see the
  # metrics timer run on across dpkg -i of the next build.
  systemd-container
  # The package's own tests (debian/tests) run on the built package as Debian's CI runs them.
  autopkgtest
  # The sanitizers' build of ./scripts/test.sh links its large test programs with mold.
  mold
  # ./scripts/test.sh keeps both builds' compiles for the next run with ccache.
  ccache
  # That build compiles the benchmarks too, on Google Benchmark.
  libbenchmark-dev
)
# Every build dependency debian/control lists, whatever its build profiles: the first of each set
# of alternatives, without its version or architectures; debhelper gives debhelper-compat.
build_depends() {
  local control
  control=$(cd "$(dirname "$0")/.." && pwd)/debian/control
  sed -n '/^Build-Depends\(-Arch\|-Indep\)\?:/,/^[^ ]/{ s/^Build-Depends[^:]*://; /^[^ ]/d; p; }' "$control" |
    tr ',' '\n' | sed -E 's/\|.*//; s/[[(<].*//; s/:[a-z]+ *$//; s/^ +//; s/ +$//; /^$/d; s/^debhelper-compat$/debhelper/'
}
for arg in "$@"; do
  case $arg in
    --package) packages+=("${package[@]}") ;;
    --test) packages+=("${package[@]}" "${tests[@]}") ;;
    --chroot) packages+=("${chroot[@]}") ;;
    *) echo "setup.sh: unknown option $arg (--package, --test, --chroot)" >&2; exit 2 ;;
  esac
  case $arg in
    --package | --test) mapfile -t -O "${#packages[@]}" packages < <(build_depends) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Another program may hold dpkg's and apt's locks for minutes (unattended upgrades after a boot):
# apt-get runs once they are free, saying once whose lock it waits for (dpkg_when_free.py; without
# Python, apt waits for dpkg's lock itself, saying nothing).
apt=(apt-get -o DPkg::Lock::Timeout=3600)
[ ! -x /usr/bin/python3 ] || apt=(/usr/bin/python3 "$(cd "$(dirname "$0")" && pwd)/dpkg_when_free.py" "${apt[@]}")
install=("${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${apt[@]}" update -qq
  "${install[@]}"
elif command -v sudo >/dev/null; then
  # Without a terminal sudo may not ask for a password: it fails instead of waiting.
  sudo=(sudo)
  [ -t 0 ] || sudo+=(-n)
  "${sudo[@]}" "${apt[@]}" update -qq
  "${sudo[@]}" DEBIAN_FRONTEND=noninteractive "${install[@]}"
else
  echo "Halvora needs these Debian packages, and there is no sudo here: as root, run" >&2
  echo "  apt-get install ${missing[*]}" >&2
  exit 1
fi
