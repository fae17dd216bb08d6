#!/usr/bin/env bash
# Makes the two Debian packages of a finished build and checks them as Debian
# would: lintian on the packages, desktop-file-validate on the menu entry,
# appstreamcli on the metadata. Exit 77 (skipped) when a tool is missing.
set -euo pipefail
build="$(cd "$1" && pwd)"
for tool in cpack dpkg-deb dpkg-shlibdeps file lintian desktop-file-validate appstreamcli; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: needs $tool"
    exit 77
  fi
done
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
client=("$out"/tavrinhub_*.deb)
portal=("$out"/tavrin-portal_*.deb)
ls -l "${client[0]}" "${portal[0]}"

fail() { echo "FAIL: $*"; exit 1; }
# The libraries were found by dpkg-shlibdeps, not written by hand.
client_depends="$(dpkg-deb -f "${client[0]}" Depends)"
portal_depends="$(dpkg-deb -f "${portal[0]}" Depends)"
echo "tavrinhub depends: $client_depends"
echo "tavrin-portal depends: $portal_depends"
[[ "$client_depends" == *libqt6webenginewidgets6* && "$client_depends" == *libqt6multimedia6* ]] ||
  fail "tavrinhub does not depend on the Qt libraries it links"
[[ "$portal_depends" == *libqt6httpserver6* && "$portal_depends" != *webengine* ]] ||
  fail "tavrin-portal does not depend on exactly what it links"
# The service is installed, never enabled: no maintainer scripts.
portal_files="$(dpkg-deb -c "${portal[0]}")"
grep -Eq '\./(usr/)?lib/systemd/system/tavrin-portal.service$' <<<"$portal_files" || fail "no systemd unit"
portal_control="$(dpkg-deb --ctrl-tarfile "${portal[0]}" | tar -t)"
if grep -Eq 'postinst|prerm' <<<"$portal_control"; then
  fail "tavrin-portal has maintainer scripts"
fi

lintian --fail-on error,warning "${client[0]}" "${portal[0]}"

dpkg-deb -x "${client[0]}" "$out/root"
desktop-file-validate "$out/root/usr/share/applications/tavrinhub.desktop"
appstreamcli validate --no-net "$out/root/usr/share/metainfo/net.tavrin.tavrinhub.metainfo.xml"
echo "package checks passed"
