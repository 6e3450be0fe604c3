# Sourced by ./run, ./test and the other commands: installs the Debian packages a command needs,
# configures and builds.
# Usage: setup_packages run|web|test (the packages of ./run PROGRAM, of ./run web, of ./test);
# configure_preset NAME (everything); build_program NAME PROGRAM (one program);
# install_missing PACKAGE... (any other Debian packages)

# The packages of each command, each set holding the one before it (README.md's table says the same).
# ./run PROGRAM, the terminal build of the four programs alone:
#   g++ cmake ninja-build pkg-config   the toolchain
#   libtermkey-dev                     decodes the bytes a terminal sends for keys
REALMODE_RUN_PACKAGES="g++ cmake ninja-build pkg-config libtermkey-dev"
# ./run web, the programs built as WebAssembly with the page:
#   emscripten                         the programs built as WebAssembly, run by node in the tests and in the page
#   fonts-dejavu-core                  DejaVu Sans Mono, which the page's screen is drawn in
#   python3-fonttools python3-brotli   cut that font down to the code page's glyphs, as WOFF2
#   llvm-14                            llvm-dwarfdump, which reads the types of the programs' variables
#                                      for the page (emscripten brings it too)
REALMODE_WEB_PACKAGES="$REALMODE_RUN_PACKAGES emscripten fonts-dejavu-core python3-fonttools python3-brotli
  llvm-14"
# ./test, everything the tests use (and fuzz/run, whose compiler is here):
#   libvterm-dev                       a terminal emulator that reads the programs' screens back in tests
#   libgtest-dev                       the tests
#   clang libclang-rt-14-dev           the fuzz targets in fuzz/ (clang++ with libFuzzer and its sanitizer runtimes)
#   python3                            the tests of the trace reader in scripts/
#   chromium firefox-esr               the browsers the page's tests run in, headless, each test in both
#   npm                                installs puppeteer-core, which drives them, from tests/web's lock file
#                                      (only where no npm is there: a node from elsewhere brings its own)
REALMODE_TEST_PACKAGES="$REALMODE_WEB_PACKAGES libvterm-dev libgtest-dev clang libclang-rt-14-dev
  python3 chromium firefox-esr"

# setup_packages run|web|test: installs what is missing of that command's packages (test, all of
# them, where none is named).
setup_packages() {
  local packages
  case ${1:-test} in
    run) packages=$REALMODE_RUN_PACKAGES ;;
    web) packages=$REALMODE_WEB_PACKAGES ;;
    test)
      packages=$REALMODE_TEST_PACKAGES
      command -v npm >/dev/null || packages+=" npm" ;;
    *) echo "setup_packages: no packages for '$1' (run, web or test)" >&2; return 2 ;;
  esac
  # shellcheck disable=SC2086 # one word per package
  install_missing $packages
}

# install_missing PACKAGE...: installs those of the Debian packages that are not installed yet;
# says nothing where none is missing.
install_missing() {
  local installed missing=() p
  # One question for all of them; dpkg leaves out of its answer a package it has never had.
  installed=$'\n'$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true)$'\n'
  for p in "$@"; do
    [[ $installed == *$'\n'"$p install ok installed"$'\n'* ]] || missing+=("$p")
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
