#!/bin/sh
# The compiler's launcher for a program's sources in the page's one module, which renames the
# program's main by the form it takes: realmode_main_void_PROGRAM for main(), or
# realmode_main_args_PROGRAM for main(int, char**), which realmode_main.cpp calls.
#   rename_main.sh PROGRAM COMPILER ARGUMENTS...   (the compile as CMake gives it, -o OBJECT in it)
# The source is compiled to LLVM's text form and main renamed there, then that is compiled to the
# object: renamed in the source (-Dmain=…), it would no longer be main, whose end returns 0.
set -eu
program=$1
shift
object=
optimize=
previous=
for argument in "$@"; do
  [ "$previous" = -o ] && object=$argument
  case $argument in -O*) optimize=$argument ;; esac
  previous=$argument
done
[ -n "$object" ] || { echo "rename_main.sh: no -o OBJECT in the compile" >&2; exit 2; }
"$@" -S -emit-llvm -o "$object.ll"
if grep -q '^define .* @main()' "$object.ll"; then
  name=realmode_main_void_$program
elif grep -q '^define .* @main(i32 ' "$object.ll"; then
  name=realmode_main_args_$program
else
  name=
fi
if [ -n "$name" ]; then
  sed "s/@main\\b/@$name/g" "$object.ll" >"$object.renamed.ll"
  mv "$object.renamed.ll" "$object.ll"
fi
"$1" $optimize -c "$object.ll" -o "$object"
rm "$object.ll"
