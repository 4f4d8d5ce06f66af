#!/bin/bash
# Fetches Debian source packages into a folder and unpacks each one there.
#
#   fetch.sh DESTINATION PACKAGE...
#
# leaves DESTINATION/PACKAGE/ holding the unpacked tree with Debian's patches applied, and
# DESTINATION/PACKAGE.version naming the version. A package already unpacked is left alone.
#
# apt reads a private list of the system's own Debian archives, switched to source entries, into a
# private state folder, so the system's package lists stay as they are. apt checks each file it
# downloads against the signed Sources index, and dpkg-source checks the unpacked files against
# the .dsc. The version that matches the installed development package is taken first, then the
# others that the index names; a mirror need not carry every one.
set -euo pipefail

destination=$1
shift
say() { echo "corvat: $*" >&2; }

state=$destination/.apt
apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$state/sources"
  -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache"
  -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)")

write_sources() {
  mkdir -p "$state/sources" "$state/lists/partial" "$state/cache/archives/partial"
  local found=0 file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] && grep -q 'debian' "$file" || continue
    sed 's/^Types:.*$/Types: deb-src/' "$file" >"$state/sources/${file##*/}"
    found=1
  done
  if [[ -f /etc/apt/sources.list ]] && grep -q '^deb .*debian' /etc/apt/sources.list; then
    sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list >"$state/sources/system.list"
    found=1
  fi
  ((found)) || {
    say "no Debian archive in /etc/apt: cannot fetch source packages"
    exit 1
  }
}

# The installed version of the package's development files, or nothing.
installed_version() {
  local binary
  case $1 in
    openssl) binary=openssl ;;
    libzstd) binary=libzstd-dev ;;
    *) binary=$1 ;;
  esac
  dpkg-query -W -f '${Version}' "$binary" 2>/dev/null || true
}

fetch_one() {
  local package=$1 work=$destination/.work-$1 version
  local versions
  mapfile -t versions < <(apt-cache "${apt_options[@]}" showsrc "$package" |
    sed -n 's/^Version: //p')
  ((${#versions[@]})) || {
    say "the source package $package is not in the index"
    exit 1
  }
  local wanted
  wanted=$(installed_version "$package")
  local ordered=()
  [[ -z $wanted ]] || for version in "${versions[@]}"; do
    [[ $version == "$wanted" ]] && ordered+=("$version")
  done
  for version in "${versions[@]}"; do
    [[ $version == "$wanted" ]] || ordered+=("$version")
  done

  for version in "${ordered[@]}"; do
    rm -rf "$work"
    mkdir -p "$work"
    if (cd "$work" && apt-get "${apt_options[@]}" source -qq --download-only \
      "$package=$version" >/dev/null 2>&1); then
      local dsc
      dsc=$(ls "$work"/*.dsc)
      (cd "$work" && dpkg-source -x "$dsc" unpacked >/dev/null 2>"$work/unpack.log") || {
        cat "$work/unpack.log" >&2
        say "the source of $package $version does not unpack"
        exit 1
      }
      rm -rf "${destination:?}/$package"
      mv "$work/unpacked" "$destination/$package"
      echo "$version" >"$destination/$package.version"
      rm -rf "$work"
      say "fetched the source of $package $version"
      return 0
    fi
  done
  rm -rf "$work"
  say "no version of the source package $package could be downloaded"
  exit 1
}

mkdir -p "$destination"
missing=()
for package; do
  [[ -f $destination/$package.version && -d $destination/$package ]] || missing+=("$package")
done
((${#missing[@]})) || exit 0

write_sources
apt-get "${apt_options[@]}" update -qq >/dev/null 2>&1 || apt-get "${apt_options[@]}" update -qq
for package in "${missing[@]}"; do
  fetch_one "$package"
done
