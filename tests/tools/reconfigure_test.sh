#!/usr/bin/env bash
# When the build configures itself again, each case in a scratch copy of the tree at SOURCE:
#   reconfigure_test.sh presets SOURCE   every configure preset, just configured, plans no cmake
#                                        run: a build with nothing changed has nothing to check
#   reconfigure_test.sh new_case SOURCE  a case file added to tests/vm/cases makes the next build
#                                        configure again and becomes the tests vm/PROGRAM/NAME and
#                                        wasm/PROGRAM/NAME; one that came with an old folder time,
#                                        which the build cannot see, fails vm/cases/every_script_is_a_test
#   reconfigure_test.sh holds SOURCE     each preset has the targets its machines allow: the tests
#                                        and benchmarks in the terminal build, the page's probe in the
#                                        web build, neither on the virtual machine alone
#   reconfigure_test.sh programs SOURCE  programs.txt changed makes the next build configure again,
#                                        and a line of it that names no program fails the configure
set -euo pipefail
usage="usage: reconfigure_test.sh presets|new_case|holds|programs SOURCE"
case_name=${1:?$usage}
source_dir=$(cd "${2:?$usage}" && pwd)
source "$source_dir/tests/tools/scratch_tree.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
scratch_tree "$source_dir" "$tree"
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# configure PRESET: configures it in the copy, showing cmake's output only when it fails.
configure() {
  (cd "$tree" && cmake --preset "$1" >"$scratch/configure.log" 2>&1) || {
    fail "cmake --preset $1 failed:"
    sed 's/^/  /' "$scratch/configure.log"
    return 1
  }
}

# plans_cmake_run DIR: whether ninja's plan for DIR begins by running cmake (or its globs) again.
plans_cmake_run() {
  ninja -C "$1" -n >"$scratch/plan" 2>&1 || true
  grep -q -e 'Re-running CMake' -e 'Re-checking globbed directories' "$scratch/plan"
}

presets() {
  local preset
  local names
  names=$(cd "$tree" && cmake --list-presets=configure | sed -n 's/^  "\([^"]*\)".*/\1/p')
  [ -n "$names" ] || { fail "cmake --list-presets named no configure preset"; return; }
  for preset in $names; do
    configure "$preset" || continue
    if plans_cmake_run "$tree/build/$preset"; then
      fail "build/$preset, just configured, plans a cmake run:"
      grep -e 'Re-running CMake' -e 'Re-checking' "$scratch/plan" | sed 's/^/  /'
    else
      echo "ok: build/$preset plans no cmake run"
    fi
  done
}

# has_test NAME: whether the copy's default build has that test.
has_test() {
  # grep reads the whole list: one that stopped at the name (-q) would have sed killed by SIGPIPE
  # while more is to come, which pipefail takes for the test's absence.
  ctest --test-dir "$tree/build/default" -N 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: //p' |
    grep -xF -- "$1" >/dev/null
}

# check_cases: runs vm/cases/every_script_is_a_test in the copy's default build, into check.log.
check_cases() {
  ctest --test-dir "$tree/build/default" --no-tests=error --output-on-failure -R '^vm/cases/every_script_is_a_test$' \
    >"$scratch/check.log" 2>&1
}

new_case() {
  local dir=$tree/build/default cases=$tree/tests/vm/cases
  configure default || return
  plans_cmake_run "$dir" && fail "build/default, just configured, plans a cmake run: $(cat "$scratch/plan")"
  has_test vm/keycode/esc_first || fail "no test vm/keycode/esc_first"

  # Added as a file is added by hand, by git or by an editor: its folder's time changes.
  sleep 0.05 # past the timestamp of build.ninja, which the file system keeps to a few milliseconds
  cp "$cases/keycode/esc_first.script" "$cases/keycode/added_by_hand.script"
  if ! plans_cmake_run "$dir"; then
    fail "a new case file left the build's plan without a cmake run: $(cat "$scratch/plan")"
  fi
  ninja -C "$dir" build.ninja >"$scratch/regenerate.log" 2>&1 ||
    { fail "the build's cmake run failed:"; sed 's/^/  /' "$scratch/regenerate.log"; }
  local name
  for name in vm/keycode/added_by_hand wasm/keycode/added_by_hand; do
    if has_test "$name"; then
      echo "ok: the new case file is the test $name"
    else
      fail "the new case file is no test $name"
    fi
  done
  plans_cmake_run "$dir" && fail "after its cmake run the build still plans one: $(cat "$scratch/plan")"
  check_cases || { fail "vm/cases/every_script_is_a_test fails with every case a test:"; sed 's/^/  /' "$scratch/check.log"; }

  # Unpacked from an archive that keeps its folders' times: the build cannot see it, the test can.
  cp "$cases/keyecho/esc_shows_27_and_ends.script" "$cases/keyecho/unpacked_with_old_times.script"
  touch -d '2001-01-01 00:00' "$cases/keyecho/unpacked_with_old_times.script" "$cases/keyecho"
  if check_cases; then
    fail "vm/cases/every_script_is_a_test passes with keyecho/unpacked_with_old_times.script no test"
  elif ! grep -q 'keyecho/unpacked_with_old_times.script' "$scratch/check.log"; then
    fail "vm/cases/every_script_is_a_test fails without naming the case:"
    sed 's/^/  /' "$scratch/check.log"
  else
    echo "ok: a case the build cannot see fails vm/cases/every_script_is_a_test, by its name"
  fi
}

# has_target DIR TARGET: whether the build in DIR has that target.
has_target() {
  ninja -C "$1" -t query "$2" >/dev/null 2>&1
}

holds() {
  # PRESET, then the targets it has (+) or has not (-): a program, the tests' vm_case, the terminal's
  # tick_bench, the page's site and its benchmark's probe.
  local rows=(
    "default +washcycle +vm_case +tick_bench -site -page_tick_probe"
    "debug +washcycle +vm_case +tick_bench -site -page_tick_probe"
    "sanitize +washcycle +vm_case -tick_bench -site -page_tick_probe"
    "programs +washcycle -vm_case -tick_bench -site -page_tick_probe"
    "wasm +washcycle -vm_case -tick_bench -site -page_tick_probe"
    "web +washcycle -vm_case -tick_bench +site +page_tick_probe"
  )
  local row preset wants want target
  for row in "${rows[@]}"; do
    read -r preset wants <<<"$row"
    configure "$preset" || continue
    for want in $wants; do
      target=${want:1}
      if [[ $want == +* ]] && ! has_target "$tree/build/$preset" "$target"; then
        fail "build/$preset has no target $target"
      elif [[ $want == -* ]] && has_target "$tree/build/$preset" "$target"; then
        fail "build/$preset has a target $target"
      fi
    done
    ((failed)) || echo "ok: build/$preset: $wants"
  done
}

programs() {
  local dir=$tree/build/programs list=$tree/programs.txt
  configure programs || return
  has_target "$dir" keycode || fail "build/programs has no target keycode"
  # Changed as an editor changes it: the build's plan begins with cmake, which then drops keycode.
  sleep 0.05 # past the timestamp of build.ninja, which the file system keeps to a few milliseconds
  grep -vx keycode "$list" >"$scratch/list" && cat "$scratch/list" >"$list"
  if plans_cmake_run "$dir"; then
    echo "ok: programs.txt changed, the build configures again"
  else
    fail "programs.txt changed, yet the build's plan has no cmake run: $(head -n 3 "$scratch/plan")"
  fi
  ninja -C "$dir" build.ninja >"$scratch/regenerate.log" 2>&1 ||
    { fail "the build's cmake run failed:"; sed 's/^/  /' "$scratch/regenerate.log"; }
  has_target "$dir" keycode && fail "build/programs has keycode, which programs.txt no longer names"
  has_target "$dir" washcycle || fail "build/programs lost washcycle"
  # A line that is no program's folder, or a blank one: the configure fails, naming it.
  local bad
  for bad in nosuchprogram "" "../pc"; do
    { cat "$scratch/list"; printf '%s\n' "$bad"; } >"$list"
    if (cd "$tree" && cmake --preset programs >"$scratch/configure.log" 2>&1); then
      fail "programs.txt with the line '$bad' configures"
    elif ! grep -qF "programs.txt: \"$bad\" is no folder of a program" "$scratch/configure.log"; then
      fail "programs.txt with the line '$bad' fails the configure without naming it:"
      sed 's/^/  /' "$scratch/configure.log"
    else
      echo "ok: programs.txt with the line '$bad' fails the configure, naming it"
    fi
  done
}

case $case_name in
  presets) presets ;;
  new_case) new_case ;;
  holds) holds ;;
  programs) programs ;;
  *) echo "reconfigure_test.sh: no case $case_name" >&2; exit 2 ;;
esac
exit "$failed"
