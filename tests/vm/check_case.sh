#!/usr/bin/env bash
# Reports one VM case from the guest's console log: 0 pass, 1 fail, 77 skipped
# (also when the VM was skipped: then the reason run_vm.sh left next to the log).
log=$1
case_name=$2
skipped="$(dirname "$log")/skipped"
if [ ! -e "$log" ] && [ -s "$skipped" ]; then
  cat "$skipped"
  exit 77
fi
line=$(grep -m1 "^ORVA-CASE $case_name " "$log" 2>/dev/null)
echo "${line:-no result for $case_name (did the VM run?)}"
case "$line" in
  "ORVA-CASE $case_name PASS"*) exit 0 ;;
  "ORVA-CASE $case_name SKIP"*) exit 77 ;;
  *) exit 1 ;;
esac
