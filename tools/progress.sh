# Progress of long work for the tools' scripts (sourced), as Debian's own
# tools show it: on a terminal one status line on standard error, rewritten
# in place,
#     corrupt media: 12/40 (30%), 1:20 gone, about 3:07 left
# and where standard error is a log, one such line at each tenth of the way,
# never more.
#
#   progress_start TOTAL WHAT     TOTAL steps of WHAT
#   progress_step [DONE]          one more done, or DONE of them
#   progress_end                  clears the line on a terminal
#   ... | progress_filter WHAT    follows a build or a ctest run: its
#       step lines ("[ 45%] Building ...", "[12/80] ...", " 3/40 Test #3: ...
#       Passed") become progress, every other line (warnings, failures,
#       summaries) passes through to standard output

_progress_clock() {
  local s=$1
  if [ "$s" -ge 3600 ]; then printf '%d:%02d:%02d' $((s / 3600)) $((s / 60 % 60)) $((s % 60))
  else printf '%d:%02d' $((s / 60)) $((s % 60)); fi
}

progress_start() {
  _progress_total=$1 _progress_what=$2 _progress_done=0 _progress_tenth=0
  _progress_since=$SECONDS _progress_shown=-1
  _progress_tty=0
  [ -t 2 ] && _progress_tty=1
  return 0
}

_progress_line() {
  local gone=$((SECONDS - _progress_since)) pct=0 left=""
  [ "$_progress_total" -gt 0 ] && pct=$((100 * _progress_done / _progress_total))
  if [ "$_progress_done" -gt 0 ] && [ "$_progress_done" -lt "$_progress_total" ]; then
    left=", about $(_progress_clock $((gone * (_progress_total - _progress_done) / _progress_done))) left"
  fi
  printf '%s: %d/%d (%d%%), %s gone%s' "$_progress_what" "$_progress_done" "$_progress_total" "$pct" \
    "$(_progress_clock "$gone")" "$left"
}

progress_step() {
  if [ -n "${1:-}" ]; then _progress_done=$1; else _progress_done=$((_progress_done + 1)); fi
  [ "$_progress_done" -le "$_progress_total" ] || _progress_done=$_progress_total
  if [ "$_progress_tty" -eq 1 ]; then
    # At most one rewrite a second, and at the end.
    [ "$SECONDS" -ne "$_progress_shown" ] || [ "$_progress_done" -eq "$_progress_total" ] || return 0
    _progress_shown=$SECONDS
    printf '\r\033[K%s' "$(_progress_line)" >&2
  else
    local tenth=0
    [ "$_progress_total" -gt 0 ] && tenth=$((10 * _progress_done / _progress_total))
    [ "$tenth" -gt "$_progress_tenth" ] || return 0
    _progress_tenth=$tenth
    printf '%s\n' "$(_progress_line)" >&2
  fi
  return 0
}

progress_end() {
  [ "$_progress_tty" -eq 1 ] && printf '\r\033[K' >&2
  return 0
}

progress_filter() {
  progress_start 100 "$1"
  local line n m
  while IFS= read -r line; do
    if [[ $line =~ ^\[[[:space:]]*([0-9]+)%\] ]]; then
      progress_step "${BASH_REMATCH[1]}"
    elif [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      n=${BASH_REMATCH[1]} m=${BASH_REMATCH[2]}
      _progress_total=$m
      progress_step "$n"
    elif [[ $line =~ ^[[:space:]]*([0-9]+)/([0-9]+)\ Test[[:space:]]+#[0-9]+:.*[[:space:]]Passed[[:space:]] ]]; then
      n=${BASH_REMATCH[1]} m=${BASH_REMATCH[2]}
      _progress_total=$m
      progress_step "$n"
    elif [[ $line =~ ^[[:space:]]*([0-9]+)/([0-9]+)\ Test[[:space:]]+#[0-9]+: ]]; then
      # Failed, skipped or timed out: said, and counted.
      n=${BASH_REMATCH[1]} m=${BASH_REMATCH[2]}
      _progress_total=$m
      [ "$_progress_tty" -eq 1 ] && printf '\r\033[K' >&2
      printf '%s\n' "$line"
      progress_step "$n"
    elif [[ $line =~ ^[[:space:]]+Start[[:space:]]+[0-9]+: ]]; then
      :
    else
      [ "$_progress_tty" -eq 1 ] && printf '\r\033[K' >&2
      printf '%s\n' "$line"
    fi
  done
  progress_end
}
