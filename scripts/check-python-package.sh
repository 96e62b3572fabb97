#!/usr/bin/env bash
# check-python-package.sh DEB: checks a built python3-drelk package: exactly the module, the
# copyright file and the changelog; the module a stripped shared object without a run path that
# Debian's Python imports from the unpacked tree and that answers a round trip; lintian clean of
# errors.
set -euo pipefail
deb=$1
failed=0
fail() {
  echo "check-python-package: $*" >&2
  failed=1
}
suffix=$(/usr/bin/python3 -c "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))")
expected=$(printf '%s\n' "usr/lib/python3/dist-packages/drelk$suffix" \
  usr/share/doc/python3-drelk/changelog.gz usr/share/doc/python3-drelk/copyright | LC_ALL=C sort)
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '/$' | LC_ALL=C sort)
if [ "$expected" != "$actual" ]; then
  fail "the file list differs from the installed set (< missing, > not expected):"
  diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' >&2 || true
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
module=$root/usr/lib/python3/dist-packages/drelk$suffix
file -b "$module" | grep -q 'ELF.*shared object.*, stripped' || fail "the module is not a stripped shared object"
if readelf -d "$module" | grep -q -E '\((RPATH|RUNPATH)\)'; then fail "the module has a run path"; fi
PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c '
import drelk
sent = drelk.encrypt("rc4", b"&api=a", bytearray(b"pw"))
assert drelk.decrypt("rc4", sent, bytearray(b"pw")) == b"&api=a"
' || fail "Debian's python3 cannot use the unpacked module"
report=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian reports errors:"
grep -v '^running with root privileges' <<<"$report" >&2 || true
[ "$failed" -eq 0 ] && echo "check-python-package: $(basename "$deb") is complete and clean"
exit "$failed"
