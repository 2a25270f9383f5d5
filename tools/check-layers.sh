#!/usr/bin/env bash
# Fails when an include points upward: every '#include "folder/..."' of the
# player's sources must name a folder that tools/layers.txt allows for the
# including file's folder, and the README's layout table must be the one
# drawn from the same list (--readme prints it).
set -euo pipefail
cd "$(dirname "$0")/.."
list=tools/layers.txt

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; echo "${s%"${s##*[![:space:]]}"}"; }
folders=() ; declare -A allowed desc seen
while IFS='|' read -r folder deps what; do
  folder=$(trim "$folder"); deps=$(trim "$deps"); what=$(trim "$what")
  for d in $deps; do
    [ "$d" = "-" ] && continue
    [ -n "${seen[$d]:-}" ] || { echo "$list: $folder may include $d, which is not below it" >&2; exit 1; }
  done
  folders+=("$folder"); allowed[$folder]=" $deps "; desc[$folder]=$what; seen[$folder]=1
done < <(grep -v '^[[:space:]]*\(#\|$\)' "$list")

if [ "${1:-}" = "--readme" ]; then
  echo "| folder | may use | holds |"
  echo "|---|---|---|"
  for f in "${folders[@]}"; do
    deps=$(trim "${allowed[$f]}"); [ "$deps" = "-" ] && deps=""
    echo "| \`$f/\` | ${deps} | ${desc[$f]} |"
  done
  exit 0
fi

# The folder a file belongs to: the longest listed folder that holds it.
owner() {
  local path=$1 best=""
  for f in "${folders[@]}"; do
    case "$path" in "$f"/*) [ ${#f} -gt ${#best} ] && best=$f ;; esac
  done
  echo "$best"
}

# The sources come from git (tracked files and new ones not ignored): a copy
# outside a checkout, or a git that fails, lists nothing, and a check of
# nothing would pass. It refuses instead.
if ! listing=$(git ls-files --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h' '*.hpp' 2>&1); then
  echo "check-layers: cannot list the sources (git ls-files: ${listing:-failed}); run it in a git checkout" >&2
  exit 2
fi
if [ -z "$listing" ]; then
  echo "check-layers: git lists no sources in $PWD; run it in a git checkout of the player" >&2
  exit 2
fi

bad=0
checked=0
while IFS= read -r file; do
  top=${file%%/*}
  case "$top" in tests|bench|tools|assets|build*) continue ;; esac
  checked=$((checked + 1))
  from=$(owner "$file")
  if [ -z "$from" ]; then echo "$file: its folder is not in $list"; bad=1; continue; fi
  while IFS= read -r inc; do
    to=$(owner "$inc")
    [ -n "$to" ] || continue
    [ "$to" = "$from" ] && continue
    case "${allowed[$from]}" in *" $to "*) ;; *)
      echo "$file includes $inc: $from may not use $to"; bad=1 ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done <<<"$listing"

# The README's layout table is drawn from the same list.
want=$("$0" --readme)
have=$(sed -n '/^<!-- layers -->$/,/^<!-- \/layers -->$/p' README.md | sed '1d;$d')
if [ "$want" != "$have" ]; then
  echo "README.md: the layout table between <!-- layers --> and <!-- /layers --> differs from $list; replace it with the output of $0 --readme"
  bad=1
fi

[ $bad -eq 0 ] && echo "layers: every include of $checked sources points down"
exit $bad
