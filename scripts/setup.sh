# Sourced by ./run and ./test: installs the Debian packages the build needs, configures and builds.
# Usage: setup_packages; configure_preset NAME (everything); build_program NAME PROGRAM (one program);
# install_missing PACKAGE... (any other Debian packages)

# Packages, and why each is there:
#   g++ cmake ninja-build pkg-config   the toolchain
#   libtermkey-dev                     decodes the bytes a terminal sends for keys
#   libvterm-dev                       a terminal emulator that reads the programs' screens back in tests
#   libgtest-dev                       the tests
#   clang libclang-rt-14-dev           the fuzz targets in fuzz/ (clang++ with libFuzzer and its sanitizer runtimes)
#   python3                            the tests of the trace reader in scripts/
#   emscripten                         the programs built as WebAssembly, run by node in the tests and in the page
#   chromium                           the browser the page's tests run in, headless
#   fonts-dejavu-core                  DejaVu Sans Mono, which the page's screen is drawn in
#   python3-fonttools python3-brotli   cut that font down to the code page's glyphs, as WOFF2
#   npm                                installs puppeteer-core, which drives it, from tests/web's lock file
#                                      (only where no npm is there: a node from elsewhere brings its own)
REALMODE_PACKAGES="g++ cmake ninja-build pkg-config libtermkey-dev libvterm-dev libgtest-dev clang
  libclang-rt-14-dev python3 emscripten chromium fonts-dejavu-core python3-fonttools python3-brotli"

setup_packages() {
  # shellcheck disable=SC2086 # one word per package
  install_missing $REALMODE_PACKAGES
  command -v npm >/dev/null || install_missing npm
}

# install_missing PACKAGE...: installs those of the Debian packages that are not installed yet.
install_missing() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  as_root apt-get update -qq >/dev/null &&
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# as_root COMMAND...: runs the command as root, through sudo unless this is root already.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

configure_preset() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1"
}

# For ./run: standard output belongs to the program, so everything here goes to standard error, and
# nothing at all is printed when the program is up to date, so that its screen starts clean.
build_program() {
  local preset=$1 program=$2
  local dir=build/$preset # binaryDir of every preset
  # cmake --preset is not re-run by the build when the presets file changes, so check it here.
  if [ ! -f "$dir/build.ninja" ] || [ CMakePresets.json -nt "$dir/build.ninja" ]; then
    configure_quietly "$preset" || return
  fi
  local plan
  plan=$(ninja -C "$dir" -n "$program" 2>&1) || true
  # The build would re-run cmake first; doing it here keeps its output out of the way unless it fails.
  if [[ $plan == *"Re-running CMake"* ]]; then
    configure_quietly "$preset" || return
    plan=$(ninja -C "$dir" -n "$program" 2>&1) || true
  fi
  [[ $plan == *"ninja: no work to do."* ]] && return 0
  echo "building: $program" >&2
  # ninja's stdout is where it looks for a terminal to draw its progress line on.
  cmake --build --preset "$preset" --target "$program" >&2
}

# Configures a preset, showing cmake's output only when it fails.
configure_quietly() {
  echo "configuring: build/$1" >&2
  local log
  if ! log=$(cmake --preset "$1" 2>&1); then
    printf '%s\n' "$log" >&2
    return 1
  fi
}
