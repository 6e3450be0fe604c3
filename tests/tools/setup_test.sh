#!/usr/bin/env bash
# What ./run and ./test ask of the machine, each case in a scratch copy of the tree at SOURCE:
#   setup_test.sh packages SOURCE  on a machine without the project's packages (a dpkg that knows
#                                  of none, and no tools on PATH but a shell's), each command asks
#                                  apt-get for its own packages: ./run PROGRAM only for the terminal
#                                  build's, ./run web for those and the page's, ./test for all
#   setup_test.sh quiet SOURCE     with every package in place, ./run PROGRAM configures a build of
#                                  its own with the tests and benchmarks off, and once it is built
#                                  prints nothing before the program's output, without configuring
#                                  again
#   setup_test.sh readme SOURCE    README.md's table of commands names the packages that
#                                  scripts/setup.sh installs for each
# apt-get, sudo and dpkg-query are stand-ins on PATH: nothing is installed or removed.
set -euo pipefail
case_name=${1:?usage: setup_test.sh packages|quiet|readme SOURCE}
source_dir=$(cd "${2:?usage: setup_test.sh packages|quiet|readme SOURCE}" && pwd)
source "$source_dir/tests/tools/scratch_tree.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
scratch_tree "$source_dir" "$tree"
bin=$scratch/bin
mkdir -p "$bin"
apt_log=$scratch/apt-get.log
: >"$apt_log"
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# apt-get writes what it was asked to its log; an install stops the command there, as a failed
# install would, so that nothing is built.
cat >"$bin/apt-get" <<STANDIN
#!/bin/sh
echo "\$*" >>'$apt_log'
case " \$* " in *" install "*) echo "apt-get: a stand-in, installs nothing" >&2; exit 100 ;; esac
exit 0
STANDIN
printf '#!/bin/sh\nexec "$@"\n' >"$bin/sudo"
chmod +x "$bin/apt-get" "$bin/sudo"

# The packages of the last "install" the log holds, sorted, one line.
asked_for() {
  local line
  line=$(grep -E '(^| )install( |$)' "$apt_log" | tail -n 1) || true
  tr ' ' '\n' <<<"${line#*install}" | grep -v -e '^-' -e '^$' | sort | tr '\n' ' ' | sed 's/ $//'
}

sorted() {
  tr ' ' '\n' <<<"$*" | grep -v '^$' | sort | tr '\n' ' ' | sed 's/ $//'
}

terminal="g++ cmake ninja-build pkg-config libtermkey-dev"
page="emscripten fonts-dejavu-core python3-fonttools python3-brotli llvm-14"
tests="libvterm-dev libgtest-dev clang libclang-rt-14-dev python3 chromium firefox-esr"

packages() {
  # dpkg knows of no package: it says so on standard error and exits 1, as for one never installed.
  printf '#!/bin/sh\nfor p; do case $p in -*) ;; *) echo "dpkg-query: no packages found matching $p" >&2 ;; esac; done\nexit 1\n' \
    >"$bin/dpkg-query"
  chmod +x "$bin/dpkg-query"
  # A shell's tools and nothing else: no compiler, no cmake, no npm.
  local tool
  for tool in bash sh env id dirname cat grep sed tr sort; do
    ln -sf "$(command -v "$tool")" "$bin/$tool"
  done
  local rows=(
    "./run washcycle|$terminal"
    "./run keycode|$terminal"
    "./run web|$terminal $page"
    "./run web --file|$terminal $page"
    "./test|$terminal $page $tests npm"
    "./test, with an npm on PATH|$terminal $page $tests"
  )
  local row command want got status
  for row in "${rows[@]}"; do
    command=${row%%|*}
    want=$(sorted "${row#*|}")
    rm -f "$bin/npm"
    [[ $command == *"with an npm"* ]] && printf '#!/bin/sh\nexit 0\n' >"$bin/npm" && chmod +x "$bin/npm"
    : >"$apt_log"
    status=0
    (cd "$tree" && PATH=$bin ${command%%,*} </dev/null >"$scratch/out" 2>"$scratch/err") || status=$?
    got=$(asked_for)
    if [[ $got != "$want" ]]; then
      fail "$command asked apt-get to install [$got], not [$want]; it said:"
      sed 's/^/  /' "$scratch/err"
    elif ((status == 0)); then
      fail "$command went on after apt-get failed to install"
    else
      echo "ok: $command asks for $want"
    fi
  done
  if [ -e "$tree/build" ]; then
    fail "a command built something though its packages could not be installed: $(ls "$tree/build")"
  fi
}

quiet() {
  # dpkg has every package installed; apt-get must not be asked for anything.
  printf '#!/bin/sh\nfor p; do case $p in -*) ;; *) echo "$p install ok installed" ;; esac; done\n' \
    >"$bin/dpkg-query"
  chmod +x "$bin/dpkg-query"
  # The program on the virtual machine, which needs no terminal: its transcript is its output.
  local script=$tree/tests/vm/cases/washcycle/a_pause_in_mid_phase.script
  local dir=$tree/build/programs
  local status=0
  (cd "$tree" && PATH=$bin:$PATH REALMODE_VM=$script ./run washcycle </dev/null >"$scratch/out1" \
    2>"$scratch/err1") || status=$?
  if ((status != 0)) || [ ! -f "$dir/CMakeCache.txt" ]; then
    fail "the first ./run washcycle (status $status) left no build in build/programs; it said:"
    sed 's/^/  /' "$scratch/err1"
    return
  fi
  grep -q 'konec' "$scratch/out1" ||
    fail "the first ./run washcycle did not run washcycle to its end: $(head -c 300 "$scratch/out1")"
  local option
  for option in REALMODE_TESTS REALMODE_BENCH; do
    grep -qx "$option:BOOL=OFF" "$dir/CMakeCache.txt" ||
      fail "${dir#"$tree"/} has $(grep "^$option:" "$dir/CMakeCache.txt" || echo "no $option")"
  done
  # What only the tests need was not even looked for.
  if grep -i -E '^[^#]*(gtest|vterm)' "$dir/CMakeCache.txt" >"$scratch/found"; then
    fail "the configure of ./run's build looked for what the tests need:"
    head -n 5 "$scratch/found" | sed 's/^/  /'
  fi
  local before after
  before=$(stat -c '%y' "$dir/build.ninja")
  (cd "$tree" && PATH=$bin:$PATH REALMODE_VM=$script ./run washcycle </dev/null >"$scratch/out2" \
    2>"$scratch/err2") || status=$?
  after=$(stat -c '%y' "$dir/build.ninja")
  if [ -s "$scratch/err2" ]; then
    fail "the second ./run washcycle printed before the program:"
    sed 's/^/  /' "$scratch/err2"
  fi
  cmp -s "$scratch/out1" "$scratch/out2" ||
    fail "the second ./run washcycle's output differs from the first's"
  ((status == 0)) || fail "the second ./run washcycle exited $status"
  [[ $before == "$after" ]] || fail "the second ./run washcycle configured ${dir#"$tree"/} again"
  local plan
  plan=$(ninja -C "$dir" -n washcycle 2>&1) || true
  [[ $plan == *"ninja: no work to do."* ]] || fail "ninja still plans work for washcycle: $plan"
  [ ! -s "$apt_log" ] || fail "apt-get was asked for: $(cat "$apt_log")"
  ((failed)) || echo "ok: the second ./run washcycle printed nothing and configured nothing"
}

# The packages the README's row for COMMAND names in backticks in its second column, sorted.
readme_row() {
  local row
  row=$(grep -F "| \`$1\` |" "$tree/README.md" | head -n 1) || true
  [ -n "$row" ] || { echo "no row"; return; }
  row=${row#*|*|}
  row=${row%%|*}
  sorted "$(grep -o '`[^`]*`' <<<"$row" | tr -d '`' | tr '\n' ' ')"
}

readme() {
  # The sets as setup.sh has them; each row of the README names what its command adds.
  local run web test
  run=$(bash -c 'source "$1"; echo $REALMODE_RUN_PACKAGES' sh "$tree/scripts/setup.sh")
  web=$(bash -c 'source "$1"; echo $REALMODE_WEB_PACKAGES' sh "$tree/scripts/setup.sh")
  test=$(bash -c 'source "$1"; echo $REALMODE_TEST_PACKAGES' sh "$tree/scripts/setup.sh")
  local rows=(
    "./run PROGRAM|$run"
    "./run web|${web#"$run"}"
    "./test|${test#"$web"} npm"
  )
  local row command want got
  for row in "${rows[@]}"; do
    command=${row%%|*}
    want=$(sorted "${row#*|}")
    got=$(readme_row "$command")
    if [[ $got != "$want" ]]; then
      fail "README.md's row for $command names [$got]; setup.sh installs [$want]"
    else
      echo "ok: README.md's row for $command names $want"
    fi
  done
}

case $case_name in
  packages) packages ;;
  quiet) quiet ;;
  readme) readme ;;
  *) echo "setup_test.sh: no case $case_name" >&2; exit 2 ;;
esac
exit "$failed"
