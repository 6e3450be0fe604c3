# Sourced by the tests that run the tree's own commands: scratch_tree SOURCE DEST copies the tree at
# SOURCE into DEST as a fresh clone has it, with what git tracks and what it would, and without
# build/ or anything else it ignores.
scratch_tree() {
  local source=$1 dest=$2
  mkdir -p "$dest"
  if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
      tar --null -T - -cf -) | tar -xf - -C "$dest"
  else
    (cd "$source" && tar --exclude=./build -cf - .) | tar -xf - -C "$dest"
  fi
}
