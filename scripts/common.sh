# Shared by run.sh and test.sh: install what is missing, then configure and build.
# Sourced, not run.

TAVRIN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-multimedia-dev qt6-httpserver-dev qt6-websockets-dev qt6-webengine-dev
  libgl-dev libssl-dev
  xvfb xauth fonts-wqy-microhei x11-utils
  # a web server nobody here wrote, for the download tests
  nginx
  imagemagick xdotool x11-xserver-utils trayer openbox
  qt6-translations-l10n
  # Windows games: Wine with its 32-bit half (the portal's games are 32-bit
  # programs; wine32 comes from Debian's i386 architecture), the locale
  # sources the client compiles zh_CN.UTF-8 from, and for the demo game and
  # the client's start helper the MinGW cross compilers and NSIS
  wine wine64 wine32:i386 locales
  gcc-mingw-w64-x86-64-win32 gcc-mingw-w64-i686-win32 nsis
  # building and checking the Debian packages
  dpkg-dev file lintian desktop-file-utils appstream
  clang libclang-rt-14-dev
)

tavrin_install_packages() {
  local missing=()
  local p
  for p in "${TAVRIN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing from Debian: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

tavrin_build() {
  local build_dir="$1"
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir" --parallel "$(nproc)"
}
