# Sourced by ./run and ./test: installs the Debian packages the build needs and configures a preset.
# Usage: setup_packages; configure_preset NAME

# Packages, and why each is there:
#   g++ cmake ninja-build pkg-config   the toolchain
#   libtermkey-dev                     decodes the bytes a terminal sends for keys
#   libvterm-dev                       a terminal emulator that reads the programs' screens back in tests
#   libgtest-dev                       the tests
#   clang libclang-rt-14-dev           the fuzz targets in fuzz/ (clang++ with libFuzzer and its sanitizer runtimes)
REALMODE_PACKAGES="g++ cmake ninja-build pkg-config libtermkey-dev libvterm-dev libgtest-dev clang libclang-rt-14-dev"

setup_packages() {
  local missing=()
  local p
  for p in $REALMODE_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

configure_preset() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1"
}
