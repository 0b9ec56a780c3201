# Named checks for the Windows program's shell tests: check NAME COMMAND...
# runs the command and counts it; a failure prints its name. The test ends
# with `[ "$failed" -eq 0 ]`.
passed=0
failed=0
check() {
  if "${@:2}"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $1"
  fi
}
