#!/usr/bin/env bash
# The bash completion of fathomly-cli offers the commands, each command's
# options, folders where a folder is wanted and, where files are wanted, only
# those with a supported suffix in any letter case (plus folders to descend
# into). Runs the completion function as bash would, in a generated folder.
# Usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$1
source "$(dirname "$0")/harness.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p "Dive 1/deep" Corrected
touch reef.JPG wreck.nef clip.Mp4 still.webp dive.HEIC notes.txt .jpg photo. photo.jpg.bak "Dive 1/turtle.mov" "Dive 1/x.txt"

# The completions for the words of a command line, the last one being
# completed, sorted and joined with "|".
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _fathomly_cli
           printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" | sed '/^$/d' | LC_ALL=C sort | paste -sd'|'
}

# command line (words separated by ";", the last possibly empty) -> expected
cases=(
  "fathomly-cli;                          -> --help|--version|assess|convert|lut|scan"
  "fathomly-cli;lut;--s                   -> --size|--strength"
  "fathomly-cli;lut;--size;               -> 33|65"
  "fathomly-cli;c                         -> convert"
  "fathomly-cli;--                        -> --help|--version"
  "fathomly-cli;scan;-                    -> --null|--recursive"
  "fathomly-cli;assess;-                  -> --model"
  "fathomly-cli;assess;--model;           -> physical|standard"
  "fathomly-cli;assess;--model;p          -> physical"
  "fathomly-cli;convert;--model;=;s       -> standard"
  "fathomly-cli;convert;--model;physical; -> Corrected|Dive 1"
  "fathomly-cli;convert;--re              -> --recovery|--recursive"
  "fathomly-cli;scan;                     -> Corrected|Dive 1"
  "fathomly-cli;scan;.;                   -> "
  "fathomly-cli;convert;                  -> Corrected|Dive 1"
  "fathomly-cli;convert;--strength;       -> "
  "fathomly-cli;convert;--strength;=;     -> "
  "fathomly-cli;convert;--strength;80;    -> Corrected|Dive 1"
  "fathomly-cli;convert;--o               -> --output-root"
  "fathomly-cli;convert;--output-root;    -> Corrected|Dive 1"
  "fathomly-cli;convert;--output-root;=;D -> Dive 1"
  "fathomly-cli;convert;--output-root;Dive 1; -> Corrected|Dive 1"
  "fathomly-cli;convert;.;                -> Corrected|Dive 1|clip.Mp4|dive.HEIC|reef.JPG|still.webp|wreck.nef"
  "fathomly-cli;convert;--recursive;.;Dive 1/ -> Dive 1/deep|Dive 1/turtle.mov"
  "fathomly-cli;assess;                   -> Corrected|Dive 1|clip.Mp4|dive.HEIC|reef.JPG|still.webp|wreck.nef"
  "fathomly-cli;assess;r                  -> reef.JPG"
  "fathomly-cli;assess;photo              -> "
  "fathomly-cli;assess;--;-               -> "
)

completions_match_the_table() {
  local entry line expected words actual bad=0
  for entry in "${cases[@]}"; do
    line=${entry%% -> *}
    line=$(sed 's/ *$//' <<<"$line")
    expected=${entry#* -> }
    IFS=';' read -ra words <<<"$line"
    [[ $line == *";" ]] && words+=("")
    actual=$(complete_words "${words[@]}")
    [[ $actual == "$expected" ]] || { echo "\"$line\": expected \"$expected\", got \"$actual\""; bad=1; }
  done
  return $bad
}

sourcing_registers_the_completion_for_fathomly_cli() {
  [[ $(bash -c 'source "$1"; complete -p fathomly-cli' _ "$completion") == "complete -F _fathomly_cli fathomly-cli" ]]
}

check "completions match the table of command lines" completions_match_the_table
check "sourcing registers the completion for fathomly-cli" sourcing_registers_the_completion_for_fathomly_cli
finish
