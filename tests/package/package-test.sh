#!/usr/bin/env bash
# Makes the Debian package from a built tree (cpack) and checks what it holds and needs:
# the programs with their man pages, both plug-ins in the system-wide VST3 and LV2
# folders with the web view's helper in each bundle, the copyright and changelog,
# the project's version throughout, dependencies on runtime libraries only (and on
# the two the web view opens by name), no binary that opens a library by a name only
# a -dev package installs, and lintian without errors.
#
# Usage: package-test.sh BUILD_DIR PROJECT_VERSION
set -euo pipefail

build=$(cd "$1" && pwd)
version=$2
for tool in cpack dpkg-deb lintian; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/corvane_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { cat "$work/cpack.log"; echo "FAIL: cpack made no single package"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb") ($(du -h "$deb" | cut -f1))"

field() { dpkg-deb -f "$deb" "$1"; }
depends=$(field Depends)
echo "Depends: $depends"
[[ $(field Version) == "$version"-* ]] || fail "Version $(field Version) is not $version-…"
[[ $(field Architecture) == amd64 || $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture $(field Architecture)"
grep -q -- '-dev\b' <<<"$depends" && fail "depends on a development package"
for runtime in libgtk-3-0 libwebkit2gtk-4.0-37 libasound2 libfreetype6; do
  grep -qE "(^|, )$runtime( |,|$)" <<<"$depends" || fail "does not depend on $runtime"
done

dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/files"
expect=(
  /usr/bin/corvane-inspect /usr/bin/corvane-report
  /usr/share/man/man1/corvane-inspect.1.gz /usr/share/man/man1/corvane-report.1.gz
  /usr/share/doc/corvane/copyright /usr/share/doc/corvane/changelog.Debian.gz
  /usr/share/applications/corvane-inspect.desktop
)
for plugin in CorvaneMeter CorvaneReference; do
  vst3=/usr/lib/vst3/$plugin.vst3/Contents/x86_64-linux
  lv2=/usr/lib/lv2/$plugin.lv2
  expect+=("$vst3/$plugin.so" "$vst3/corvane-webview-helper"
           "$lv2/lib$plugin.so" "$lv2/corvane-webview-helper" "$lv2/manifest.ttl" "$lv2/dsp.ttl" "$lv2/ui.ttl")
done
for file in "${expect[@]}"; do
  grep -qxF "$file" "$work/files" || fail "$file is not in the package"
done
grep -q '^/usr/local/' "$work/files" && fail "files under /usr/local"

# The installed programs and bundles, as the package puts them.
dpkg-deb -x "$deb" "$work/root"
[[ $("$work/root/usr/bin/corvane-report" --version) == "corvane-report $version" ]] ||
  fail "corvane-report --version says '$("$work/root/usr/bin/corvane-report" --version)'"
zcat "$work/root/usr/share/man/man1/corvane-report.1.gz" | grep -qF "Corvane $version" || fail "the man page's version"
zcat "$work/root/usr/share/doc/corvane/changelog.Debian.gz" | head -1 | grep -qF "corvane ($(field Version))" ||
  fail "the changelog's first entry is not $(field Version)"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$work/root/usr/share/doc/corvane/copyright" ||
  fail "the copyright file is not machine-readable"
while IFS= read -r -d '' binary; do
  for name in libgtk-3.so libwebkit2gtk-4.0.so; do
    grep -qaP "\Q$name\E\x00" "$binary" && fail "${binary#"$work/root"} opens $name, which only a -dev package installs"
  done
  file -b "$binary" | grep -q 'not stripped' && fail "${binary#"$work/root"} is not stripped"
done < <(find "$work/root" -type f \( -name '*.so' -o -perm -u+x \) -print0)

# lintian: errors fail; its warnings are printed for whoever reads the log.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"

((failures == 0)) || exit 1
echo "package ok"
