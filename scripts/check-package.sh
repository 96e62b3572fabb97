#!/usr/bin/env bash
# check-package.sh DEB: checks a built drelk-tester package. Its file list must be exactly the
# installed set (the three programs, the help pages of html/, the desktop entry, the icon, the
# metainfo, three man pages, the bash completion, copyright and changelog): nothing missing and
# nothing else from the build tree. The programs must be stripped ELF files without a run path
# that link only the system's libraries; the desktop entry and the metainfo must validate;
# lintian must report no error.
set -euo pipefail
deb=$1
src=$(cd "$(dirname "$0")/.." && pwd)
failed=0
fail() {
  echo "check-package: $*" >&2
  failed=1
}

expected=$(
  {
    printf '%s\n' \
      usr/bin/drelk-cli usr/bin/drelk-mock usr/bin/drelk-tester \
      usr/share/applications/com.example.drelk.tester.desktop \
      usr/share/bash-completion/completions/drelk-cli \
      usr/share/doc/drelk-tester/changelog.gz usr/share/doc/drelk-tester/copyright \
      usr/share/icons/hicolor/scalable/apps/drelk-tester.svg \
      usr/share/man/man1/drelk-cli.1.gz usr/share/man/man1/drelk-mock.1.gz \
      usr/share/man/man1/drelk-tester.1.gz \
      usr/share/metainfo/com.example.drelk.tester.metainfo.xml
    (cd "$src/html" && find . -type f | sed 's|^\./|usr/share/drelk-tester/html/|')
  } | LC_ALL=C sort
)
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '/$' | LC_ALL=C sort)
if [ "$expected" != "$actual" ]; then
  fail "the file list differs from the installed set (< missing, > not expected):"
  diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' >&2 || true
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for program in drelk-cli drelk-mock drelk-tester; do
  binary=$root/usr/bin/$program
  [ -x "$binary" ] || continue
  file -b "$binary" | grep -q 'ELF.*, stripped' || fail "$program is not a stripped ELF file"
  if readelf -d "$binary" | grep -q -E '\((RPATH|RUNPATH)\)'; then
    fail "$program has a run path"
  fi
  if ldd "$binary" | grep -v -E '=> /(usr/)?lib/|^\s*/lib.*ld-linux|linux-vdso' | grep -q .; then
    fail "$program links a library outside the system folders:"
    ldd "$binary" >&2
  fi
  if grep -q -F "$src" "$binary"; then fail "$program holds the path of the source tree"; fi
  "$binary" --version >/dev/null || fail "$program --version failed"
done
# drelk-cli loads these by soname when a command needs them: the package names them by hand, and
# the program itself must not link them.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libcurl4 libsecret-1-0 libglib2.0-0 libsqlite3-0 libssl3 zlib1g libzstd1; do
  grep -q -E "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends does not name $package: $depends"
done
if [ -x "$root/usr/bin/drelk-cli" ] &&
  readelf -d "$root/usr/bin/drelk-cli" | grep -q -E 'NEEDED.*(libcurl|libsecret|libglib|libgio|libgobject|libsqlite3|libcrypto|libz)'; then
  fail "drelk-cli links a library it should load only when a command needs it"
fi
if ! desktop-file-validate "$root/usr/share/applications/com.example.drelk.tester.desktop"; then
  fail "the desktop entry does not validate"
fi
if ! appstreamcli validate --no-net --pedantic \
  "$root/usr/share/metainfo/com.example.drelk.tester.metainfo.xml" >/dev/null; then
  fail "the metainfo does not validate"
fi
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
    "$page" 2>&1 >/dev/null) || fail "man cannot format $(basename "$page")"
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# lintian: errors fail the check; warnings are listed.
if command -v lintian >/dev/null; then
  report=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian reports errors:"
  grep -v '^running with root privileges' <<<"$report" >&2 || true
else
  fail "lintian is not installed"
fi

[ "$failed" -eq 0 ] && echo "check-package: $(basename "$deb") is complete and clean"
exit "$failed"
