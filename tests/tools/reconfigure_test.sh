#!/usr/bin/env bash
# When the build configures itself again, each case in a scratch copy of the tree at SOURCE:
#   reconfigure_test.sh presets SOURCE   every configure preset, just configured, plans no cmake
#                                        run: a build with nothing changed has nothing to check
#   reconfigure_test.sh new_case SOURCE  a case file added to tests/vm/cases makes the next build
#                                        configure again and becomes the tests vm/PROGRAM/NAME and
#                                        wasm/PROGRAM/NAME; one that came with an old folder time,
#                                        which the build cannot see, fails vm/cases/every_script_is_a_test
set -euo pipefail
case_name=${1:?usage: reconfigure_test.sh presets|new_case SOURCE}
source_dir=$(cd "${2:?usage: reconfigure_test.sh presets|new_case SOURCE}" && pwd)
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
  ctest --test-dir "$tree/build/default" -N 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: //p' |
    grep -qxF "$1"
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

case $case_name in
  presets) presets ;;
  new_case) new_case ;;
  *) echo "reconfigure_test.sh: no case $case_name" >&2; exit 2 ;;
esac
exit "$failed"
