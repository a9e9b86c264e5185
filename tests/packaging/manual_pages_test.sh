#!/usr/bin/env bash
# The manual pages match the programs: the options and commands that
# fathomly-cli --help lists are exactly those its page lists, and both pages
# render without warnings.
# Usage: manual_pages_test.sh FATHOMLY_CLI MANUAL_PAGE_FOLDER
set -uo pipefail
cli=$1
pages=$2
source "$(dirname "$0")/harness.sh"

rendered() { MANWIDTH=200 man -l "$pages/$1.1" 2>/dev/null | col -b; }
long_options() { grep -o -- '--[a-z][a-z-]*' | sort -u; }

the_page_of_fathomly_cli_lists_exactly_the_options_of_its_help() {
  local help page
  help=$("$cli" --help | long_options) || return 1
  page=$(rendered fathomly-cli | long_options)
  [[ -n $help ]] || { echo "--help lists no options"; return 1; }
  diff <(echo "$help") <(echo "$page") && return 0
  echo "(< in --help only, > in the manual page only)"
  return 1
}

the_page_of_fathomly_cli_describes_every_command_of_its_help() {
  local command missing=0 page
  page=$(rendered fathomly-cli)
  for command in $("$cli" --help | sed -n 's/^  fathomly-cli \([a-z][a-z]*\) .*/\1/p'); do
    grep -Eq "^ +fathomly-cli $command( |$)" <<<"$page" || { echo "no synopsis for $command"; missing=1; }
    grep -Eq "^ +$command( |$)" <<<"$page" || { echo "no description for $command"; missing=1; }
  done
  return $missing
}

the_page_of_fathomly_lists_the_self_test_and_a_folder_to_open() {
  local page
  page=$(rendered fathomly)
  grep -Eq '^ +fathomly \[--\] \[FOLDER\]$' <<<"$page" || { echo "no synopsis with a FOLDER"; return 1; }
  grep -Eq '^ +fathomly --self-test FOLDER$' <<<"$page" || { echo "no synopsis for --self-test"; return 1; }
  [[ $(long_options <<<"$page") == "--self-test" ]] || { echo "options: $(long_options <<<"$page" | tr '\n' ' ')"; return 1; }
}

both_pages_render_without_warnings() {
  local page warnings bad=0
  for page in fathomly fathomly-cli; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$pages/$page.1" 2>&1 >/dev/null)
    [[ -z $warnings ]] || { echo "$page: $warnings"; bad=1; }
  done
  return $bad
}

check "the page of fathomly-cli lists exactly the options of its --help" \
  the_page_of_fathomly_cli_lists_exactly_the_options_of_its_help
check "the page of fathomly-cli describes every command of its --help" \
  the_page_of_fathomly_cli_describes_every_command_of_its_help
check "the page of fathomly lists the self-test and a folder to open" \
  the_page_of_fathomly_lists_the_self_test_and_a_folder_to_open
check "both pages render without warnings" both_pages_render_without_warnings
finish
