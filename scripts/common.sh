# Shared by scripts/run and scripts/test: installs what is missing and builds.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
SANITIZE_BUILD="$ROOT/build-sanitize"

PACKAGES=(
  g++ cmake ninja-build pkg-config ccache
  libxcb1-dev libxcb-xinput-dev libxcb-shape0-dev libxcb-xfixes0-dev libxcb-xtest0-dev
  libxcb-keysyms1-dev libxcb-render0-dev libcairo2-dev libglib2.0-dev libcurl4-openssl-dev
  libplist-dev libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-tools-dev libqt6opengl6-dev libgl-dev qt6-qpa-plugins desktop-file-utils libglib2.0-bin fonts-dejavu-core
  xvfb picom xcompmgr xdotool x11-utils x11-xserver-utils x11-apps dbus imagemagick mutter openbox
)

ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build() {
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD"
}

build_sanitized() {
  # Unoptimised: on two cores it builds in half the time and the tests still run fast.
  cmake -S "$ROOT" -B "$SANITIZE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNELLO_SANITIZE=ON >/dev/null
  cmake --build "$SANITIZE_BUILD"
}
