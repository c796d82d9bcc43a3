#!/usr/bin/env bash
# Runs a compile that must be refused: passes only when the command fails and its output holds
# the message (an extended regular expression), so a fixture that compiled while printing the
# text, or that failed for another reason, does not pass.
#   expect_failure.sh <message> <command...>
message=$1
shift
status=0
output=$("$@" 2>&1) || status=$?
if [ "$status" -eq 0 ]; then
  echo "the mistake compiled:"
  echo "$output"
  exit 1
fi
if ! grep -qE -- "$message" <<<"$output"; then
  echo "the compile failed without \"$message\":"
  echo "$output"
  exit 1
fi
