#!/bin/sh
# Installs the Debian packages the build needs, when any is missing.
# As root it installs them; otherwise it names them and stops.
set -e
PKGS="g++ cmake ninja-build make libtbb-dev libfftw3-dev libssl-dev pybind11-dev python3-dev \
python3-pytest python3-numpy libgtest-dev libgmock-dev libbenchmark-dev \
python3-setuptools python3-wheel python3-pip python3-mypy"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "Installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
else
  echo "Missing Debian packages:$missing" >&2
  echo "Install them with: sudo apt-get install$missing" >&2
  exit 1
fi
