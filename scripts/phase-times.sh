# Sourced by scripts/test and scripts/test-windows: each phase prints its seconds as it
# ends, and the script's last line sums them up as "RESULT phase_<name>_s=... total_s=...".
# A script run by another one hands its phases to the caller's summary through the file
# named by VELLUMARK_PHASE_FILE instead of printing its own.

phase_start=$SECONDS
phase_own_file=0
if [ -z "${VELLUMARK_PHASE_FILE:-}" ]; then
  VELLUMARK_PHASE_FILE=$(mktemp)
  export VELLUMARK_PHASE_FILE
  phase_own_file=1
fi

# Ends the phase that began at the previous call (or at the start) under the name $1.
phase_done() {
  local seconds=$((SECONDS - phase_start))
  printf 'phase_%s_s=%d\n' "$1" "$seconds" >>"$VELLUMARK_PHASE_FILE"
  printf '%s: phase %s took %d s\n' "$(basename "$0")" "$1" "$seconds"
  phase_start=$SECONDS
}

# The EXIT trap; a script with a trap of its own calls it last, with the status to keep.
phase_summary() {
  local status=${1:-$?}
  if ((phase_own_file)); then
    echo "RESULT $(paste -sd' ' "$VELLUMARK_PHASE_FILE") total_s=$SECONDS exit=$status"
    rm -f "$VELLUMARK_PHASE_FILE"
  fi
  return "$status"
}
trap phase_summary EXIT
