#!/usr/bin/env bash
# Checks that no include of the platform or the programs climbs a layer, and that no two units (a
# header with its source) include each other, however far round:
#   scripts/check_layers.sh [ROOT]     the tree at ROOT (default: this checkout); exit 1 on a fault
#   scripts/check_layers.sh --self-test
# The layers, from the top, by who includes whom (docs/architecture.md draws them):
#   1 the programs   2 pc/console   3 pc/services/, and pc/boot/, each build's start   4 pc/watch/
#   5 the backends pc/host/, pc/vm/ and pc/web/, which never include each other
#   6 the script language pc/script/ and the host's key road pc/keys/, which never include each
#     other   7 pc/machine/
#   8 pc/devices/ and the POSIX helpers pc/posix/, which never include each other
#   9 pc/*.h, which every layer may use.
# A file may include its own layer or one below it. A program includes nothing of another program.
# The programs are the folders that ROOT's programs.txt names, one a line.
set -euo pipefail

# The programs' folders, from read_programs ROOT.
programs=()
read_programs() {
  mapfile -t programs <"$1/programs.txt"
}

# Whether NAME is one of the programs.
is_program() {
  local p
  for p in "${programs[@]}"; do [[ $p == "$1" ]] && return 0; done
  return 1
}

# The layer of a path from the root, and its group within the layer: "RANK GROUP", or nothing for a
# file that stands in no layer.
layer_of() {
  if [[ $1 == */* ]] && is_program "${1%%/*}"; then
    echo "1 ${1%%/*}"
    return
  fi
  case $1 in
    pc/console.h | pc/console.cpp) echo "2 console" ;;
    pc/services/*) echo "3 services" ;;
    pc/boot/*) echo "3 boot" ;;
    pc/watch/*) echo "4 watch" ;;
    pc/host/*) echo "5 host" ;;
    pc/vm/*) echo "5 vm" ;;
    pc/web/*) echo "5 web" ;;
    pc/script/*) echo "6 script" ;;
    pc/keys/*) echo "6 keys" ;;
    pc/machine/*) echo "7 machine" ;;
    pc/devices/*) echo "8 devices" ;;
    pc/posix/*) echo "8 posix" ;;
    pc/*/*) ;;
    pc/*.h) echo "9 pc" ;;
  esac
}

rank_name() {
  case $1 in
    1) echo "the programs" ;; 2) echo "pc/console" ;; 3) echo "pc/services" ;;
    4) echo "pc/watch" ;; 5) echo "the backends" ;; 6) echo "pc/script and pc/keys" ;;
    7) echo "pc/machine" ;; 8) echo "pc/devices and pc/posix" ;; 9) echo "pc/*.h" ;;
  esac
}

# Prints one line for each include under ROOT that climbs or stands outside the layers; returns 1
# if there was any.
check() {
  local root=$1 faults=0 file line number included
  local rank group to_rank to_group
  while IFS= read -r file; do
    read -r rank group <<<"$(layer_of "$file")"
    if [[ -z ${rank:-} ]]; then
      echo "$file: stands in no layer"
      faults=1
      continue
    fi
    while IFS=: read -r number line; do
      included=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$line")
      to_rank="" to_group=""
      read -r to_rank to_group <<<"$(layer_of "$included")"
      if [[ ! -f $root/$included || -z $to_rank ]]; then
        echo "$file:$number: includes \"$included\", which is no file of a layer (name it from the root)"
        faults=1
      elif ((to_rank < rank)); then
        echo "$file:$number: includes $included: $(rank_name "$to_rank") is a layer above $(rank_name "$rank")"
        faults=1
      elif ((to_rank == rank)) && [[ $to_group != "$group" ]] && ((rank == 1 || rank == 3 || rank == 5 || rank == 6 || rank == 8)); then
        echo "$file:$number: $group includes $included of $to_group, which stands beside it"
        faults=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/$file" || true)
  done < <(cd "$root" && find pc "${programs[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)
  return $faults
}

# The units under ROOT (a header and its source, named by their path without the ending) that
# include one another, as pairs "FROM TO", one per line.
unit_includes() {
  local root=$1 file included
  (cd "$root" && find pc "${programs[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) \
    2>/dev/null | sort) | while IFS= read -r file; do
    grep -hE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/$file" |
      sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' |
      while IFS= read -r included; do
        [[ ${file%.*} != "${included%.*}" ]] && echo "${file%.*} ${included%.*}"
      done
  done | sort -u
}

# Prints the units that stand in a circle of includes, if any; returns 1 then. tsort orders the
# units by who includes whom and names the units of each loop it finds.
check_circles() {
  local loops
  loops=$(unit_includes "$1" | tsort 2>&1 >/dev/null | sed -n 's/^tsort: //p') || true
  [[ -z $loops ]] && return 0
  echo "units that include each other: $(grep -v 'input contains a loop' <<<"$loops" | tr '\n' ' ')"
  return 1
}

# The source files under ROOT that docs/architecture.md must name: code, not data.
listed_files() {
  (cd "$1" && find pc "${programs[@]}" tests bench fuzz scripts -type f \
    \( -name '*.h' -o -name '*.cpp' -o -name '*.py' -o -name '*.sh' -o -name '*.cmake' \) \
    -not -path 'tests/vm/cases/*' -not -path 'tests/tools/traces/*' -not -path 'bench/testdata/*' \
    -not -path 'fuzz/corpus/*' 2>/dev/null | sort)
}

# The paths a document names in backticks. In a line that names several, the names without a
# folder stand in the folder of the first one: "`pc/host/host.h`, `host.cpp`".
named_in() {
  awk '{
    dir = ""; first = 1
    while (match($0, /`[^`]+`/)) {
      name = substr($0, RSTART + 1, RLENGTH - 2)
      $0 = substr($0, RSTART + RLENGTH)
      if (index(name, "/") == 0 && !first) name = dir name
      else if (first && index(name, "/") > 0) { dir = name; sub(/[^\/]*$/, "", dir) }
      first = 0
      print name
    }
  }' "$1" | sort -u
}

# Prints each source file under ROOT that docs/architecture.md has no row for; returns 1 if any.
check_listed() {
  local root=$1 doc=$1/docs/architecture.md missing
  missing=$(comm -23 <(listed_files "$root") <(named_in "$doc"))
  [[ -z $missing ]] && return 0
  sed 's|$|: has no row in docs/architecture.md|' <<<"$missing"
  return 1
}

# Runs the check on small trees, each with one include, against the verdict it must give.
self_test() {
  local tmp failed=0 from to want got
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  local cases=(
    "pc/watch/watch.cpp pc/services/catalog.h climb"
    "pc/machine/machine.cpp pc/watch/watch.h climb"
    "pc/host/host.cpp pc/watch/watch.h climb"
    "pc/devices/timer.cpp pc/machine/machine.h climb"
    "pc/vm/vm.cpp pc/host/terminal.h beside"
    "pc/web/web.cpp pc/vm/vm.h beside"
    "pc/boot/terminal.cpp pc/services/services.h beside"
    "pc/boot/terminal.cpp pc/host/host.h ok"
    "pc/watch/trace.cpp pc/machine/machine.h ok"
    "keycode/keycode.cpp keyecho/keyecho.h beside"
    "pc/devices/cp437.cpp pc/regs.h ok"
    "pc/posix/write_all.cpp pc/machine/machine.h climb"
    "pc/devices/timer.cpp pc/posix/unique_fd.h beside"
    "pc/watch/output_file.cpp pc/posix/write_all.h ok"
    "pc/machine/may_retry.cpp pc/posix/write_all.h ok"
    "pc/script/vm_script.cpp pc/vm/vm.h climb"
    "pc/script/key_names.cpp pc/watch/events.h climb"
    "pc/machine/machine.cpp pc/script/key_names.h climb"
    "pc/watch/record.cpp pc/script/vm_script.h ok"
    "pc/vm/vm.cpp pc/script/vm_script.h ok"
    "pc/script/vm_script.cpp pc/machine/run_end.h ok"
    "pc/keys/key_reader.h pc/host/terminal.h climb"
    "pc/keys/key_stream.cpp pc/script/key_names.h beside"
    "pc/host/host.cpp pc/keys/key_reader.h ok"
    "pc/keys/keydecoder.cpp pc/devices/cp437.h ok"
    "pc/services/dos.cpp pc/machine/machine.h ok"
    "pc/host/host.cpp pc/host/terminal.h ok"
    "washcycle/washcycle.cpp pc/console.h ok"
    "pc/watch/watch.cpp pc/nowhere/x.h outside"
    "washcycle/washcycle.cpp notlisted/notlisted.h outside"
  )
  local c
  for c in "${cases[@]}"; do
    read -r from to want <<<"$c"
    rm -rf "${tmp:?}"/*
    mkdir -p "$tmp/$(dirname "$from")" "$tmp/$(dirname "$to")"
    printf '#pragma once\n' >"$tmp/$to"
    printf '#include <cstdint>\n#include "%s"\n' "$to" >"$tmp/$from"
    local out
    out=$(check "$tmp") && got=ok || got=fault
    case $want in
      climb) [[ $got == fault && $out == *"is a layer above"* ]] || got="$got: $out" ;;
      beside) [[ $got == fault && $out == *"stands beside it"* ]] || got="$got: $out" ;;
      outside) [[ $got == fault && $out == *"no file of a layer"* ]] || got="$got: $out" ;;
      ok) [[ $got == ok ]] || got="$got: $out" ;;
    esac
    if [[ $got != ok && $got != fault ]]; then
      echo "self-test: $from including $to should be '$want', got: $got"
      failed=1
    fi
  done
  # A folder that programs.txt names is a program's: one added to the list stands beside the others.
  local listed=("${programs[@]}")
  programs+=(added)
  rm -rf "${tmp:?}"/*
  mkdir -p "$tmp/added" "$tmp/${listed[0]}"
  printf '#pragma once\n' >"$tmp/${listed[0]}/${listed[0]}.h"
  printf '#include "%s"\n' "${listed[0]}/${listed[0]}.h" >"$tmp/added/added.cpp"
  out=$(check "$tmp") && out="no fault"
  if [[ $out != *"added includes ${listed[0]}/${listed[0]}.h of ${listed[0]}, which stands beside it"* ]]; then
    echo "self-test: a program added to the list including ${listed[0]}'s header, got: $out"
    failed=1
  fi
  programs=("${listed[@]}")
  # A circle: a.cpp includes b.h, b.cpp includes a.h.
  rm -rf "${tmp:?}"/*
  mkdir -p "$tmp/pc/watch"
  printf '#pragma once\n' >"$tmp/pc/watch/a.h"
  printf '#pragma once\n' >"$tmp/pc/watch/b.h"
  printf '#include "pc/watch/a.h"\n#include "pc/watch/b.h"\n' >"$tmp/pc/watch/a.cpp"
  printf '#include "pc/watch/b.h"\n#include "pc/watch/a.h"\n' >"$tmp/pc/watch/b.cpp"
  local circle
  circle=$(check_circles "$tmp") && circle="no fault"
  if [[ $circle != *"pc/watch/a"* || $circle != *"pc/watch/b"* ]]; then
    echo "self-test: a and b include each other, got: $circle"
    failed=1
  fi
  rm "$tmp/pc/watch/b.cpp"
  if ! circle=$(check_circles "$tmp"); then
    echo "self-test: a includes b alone, got: $circle"
    failed=1
  fi
  # The rows: a name without a folder stands in the folder of its line's first name.
  rm -rf "${tmp:?}"/*
  mkdir -p "$tmp/pc/host" "$tmp/docs"
  touch "$tmp/pc/host/a.h" "$tmp/pc/host/a.cpp" "$tmp/pc/host/b.cpp"
  printf '| `pc/host/a.h`, `a.cpp` | a |\n| `b.cpp` | b, without its folder |\n' >"$tmp/docs/architecture.md"
  local out
  out=$(check_listed "$tmp") && out="no fault"
  if [[ $out != "pc/host/b.cpp: has no row in docs/architecture.md" ]]; then
    echo "self-test: the rows name pc/host/a.h and a.cpp only, got: $out"
    failed=1
  fi
  return $failed
}

here=$(cd "$(dirname "$0")/.." && pwd)
if [[ ${1:-} == --self-test ]]; then
  # The cases' trees hold no list of their own: they take this checkout's.
  read_programs "$here"
  self_test && echo "self-test: every case gave its verdict"
  exit
fi
root=${1:-$here}
read_programs "$root"
status=0
if check "$root"; then echo "no include climbs a layer"; else status=1; fi
if check_circles "$root"; then echo "no units include each other"; else status=1; fi
if check_listed "$root"; then echo "docs/architecture.md names every file"; else status=1; fi
exit $status
