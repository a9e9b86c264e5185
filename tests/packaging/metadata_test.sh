#!/usr/bin/env bash
# The desktop metadata is valid and in step with the program: the AppStream
# file passes appstreamcli, the desktop entry opens folders handed over by a
# file manager, and the changelog, the AppStream release and the manual pages
# all carry the version that fathomly-cli --version reports.
# Usage: metadata_test.sh SOURCE_DIR FATHOMLY_CLI
set -uo pipefail
source_dir=$1
cli=$2
packaging=$source_dir/packaging
source "$(dirname "$0")/harness.sh"

version=$("$cli" --version | awk '{print $NF}')

the_appstream_file_passes_appstreamcli() {
  appstreamcli validate --no-net "$packaging/fathomly.metainfo.xml"
}

the_appstream_file_launches_the_desktop_entry_that_is_installed() {
  grep -q '<launchable type="desktop-id">fathomly.desktop</launchable>' "$packaging/fathomly.metainfo.xml" &&
    [[ -f $packaging/fathomly.desktop ]]
}

the_desktop_entry_opens_one_folder_from_a_file_manager() {
  local entry=$packaging/fathomly.desktop
  grep -qx 'Exec=fathomly %f' "$entry" || { grep '^Exec=' "$entry"; return 1; }
  grep -qx 'MimeType=inode/directory;' "$entry" || { grep '^MimeType=' "$entry"; return 1; }
  # The Icon key names the themed icon the package installs.
  grep -qx 'Icon=fathomly' "$entry"
}

every_record_carries_the_program_version() {
  local bad=0 found
  [[ -n $version ]] || { echo "fathomly-cli --version printed no version"; return 1; }
  found=$(sed -n '1s/^fathomly (\([^)]*\)).*/\1/p' "$packaging/changelog")
  [[ $found == "$version" ]] || { echo "changelog: $found"; bad=1; }
  found=$(grep -o '<release version="[^"]*"' "$packaging/fathomly.metainfo.xml" | head -1 | cut -d'"' -f2)
  [[ $found == "$version" ]] || { echo "AppStream release: $found"; bad=1; }
  for page in fathomly fathomly-cli; do
    found=$(sed -n 's/^\.TH .* "Fathomly \([^"]*\)".*/\1/p' "$packaging/man/$page.1")
    [[ $found == "$version" ]] || { echo "$page.1: $found"; bad=1; }
  done
  return $bad
}

check "the AppStream file passes appstreamcli" the_appstream_file_passes_appstreamcli
check "the AppStream file launches the desktop entry that is installed" \
  the_appstream_file_launches_the_desktop_entry_that_is_installed
check "the desktop entry opens one folder from a file manager" the_desktop_entry_opens_one_folder_from_a_file_manager
check "every record carries the program version ($version)" every_record_carries_the_program_version
finish
