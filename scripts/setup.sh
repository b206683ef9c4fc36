#!/usr/bin/env bash
# Installs the Debian packages the build needs. Safe to run again: it installs
# only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config mold
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libssl-dev libarchive-dev
  qt6-base-dev fonts-dejavu-core
  # Qt Charts' CMake files need Qt OpenGL's, which its package does not pull in.
  qt6-charts-dev libqt6opengl6-dev
  dbus-daemon e2fsprogs mount
  # The speech client speaks speech-dispatcher's protocol itself; its library gives the server's address.
  libspeechd-dev
  # The tests read the metrics mode's text back with the Prometheus client's own parser.
  python3-prometheus-client
  # The metrics test reads the alert rules for what promtool does not check.
  python3-yaml
  # Reading drive health as a user who is not root goes through pkexec, which polkit authorises.
  polkitd pkexec
  # A Wayland session gets a native window through Qt's Wayland platform plugin.
  qt6-wayland
  # The manual page halvora.1 is made from "halvora --help" at build time.
  help2man
  # promtool (in Debian's prometheus package) tests the alert rules and the dashboard's queries.
  prometheus
  # The machine test boots Debian's own kernel under QEMU on emulated drives, from an initramfs of
  # busybox and the kernel's modules, with udev's device database in the guest.
  qemu-system-x86 linux-image-amd64 busybox-static cpio kmod udev
  # The install test traces the metrics mode against its service's system-call filter.
  strace
  # The desktop test runs the window under Xvfb with a small window manager, looks at it with xprop,
  # and serves a tray host and a notification server on its session bus from Python.
  xvfb openbox x11-utils python3-dbus python3-gi
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
