# Shared by the packaging tests: each check is a shell function named by a
# sentence; the script fails when any check fails.
failures=0
# check "sentence" function [arguments...]
check() {
  local name=$1
  shift
  if output=$("$@" 2>&1); then
    echo "ok - $name"
  else
    echo "FAIL - $name"
    [[ -n $output ]] && sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  fi
}
finish() {
  ((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
}
