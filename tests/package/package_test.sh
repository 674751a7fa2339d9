#!/usr/bin/env bash
# Builds the Debian package from a finished build, unpacks it into a
# temporary root and starts the installed programs from there.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Started from another folder (the source folder, say), cpack leaves nothing
# there: the package and its work folder go into the build folder.
mkdir "$work/elsewhere"
rm -f "$build"/qelterm_*.deb
(cd "$work/elsewhere" && cpack --config "$build/CPackConfig.cmake" -G DEB) >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
[ -z "$(ls -A "$work/elsewhere")" ] || fail "cpack left $(ls -A "$work/elsewhere") where it was started"
deb=$(ls "$build"/qelterm_*.deb)
[ -f "$deb" ] || fail "no .deb in $build"
[ -d "$build/_CPack_Packages" ] || fail "no _CPack_Packages in $build"

# The package names the libraries' packages it needs, found from the programs.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libstdc++6 libc6; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"

root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/qelterm usr/bin/qelterm-cli usr/bin/qelsim \
         usr/share/man/man1/qelterm.1 usr/share/man/man1/qelterm-cli.1 usr/share/man/man1/qelsim.1 \
         usr/share/applications/qelterm.desktop usr/share/doc/qelterm/copyright \
         usr/share/icons/hicolor/16x16/apps/qelterm.png usr/share/icons/hicolor/256x256/apps/qelterm.png; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done
if [ -f "$build/share/doc/qelterm/manual/index.html" ]; then
  [ -f "$root/usr/share/doc/qelterm/manual/index.html" ] || fail "the package lacks the manual"
fi

# Every program answers from its installed place.
out=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/qelterm" --version) || fail "qelterm --version"
[ "$out" = "qelterm $version" ] || fail "qelterm --version printed '$out'"
for p in qelterm-cli qelsim; do
  out=$("$root/usr/bin/$p" --version) || fail "$p --version"
  [ "$out" = "$p $version" ] || fail "$p --version printed '$out'"
done
# The whole help is read before it is searched: a reader that stops at the
# first match would close the pipe under the writer.
out=$("$root/usr/bin/qelterm-cli" --help) || fail "qelterm-cli --help"
grep -q -- "--device" <<<"$out" || fail "qelterm-cli --help names --device"
out=$("$root/usr/bin/qelsim" --help) || fail "qelsim --help"
grep -q -- "--link" <<<"$out" || fail "qelsim --help names --link"

# The manual pages carry the options of --help.
grep -q 'qelterm\\-cli \\- ' "$root/usr/share/man/man1/qelterm-cli.1" || fail "qelterm-cli.1 NAME"
grep -q '^\.SH OPTIONS' "$root/usr/share/man/man1/qelterm-cli.1" || fail "qelterm-cli.1 OPTIONS"
grep -q '\\-\\-fault' "$root/usr/share/man/man1/qelsim.1" || fail "qelsim.1 lacks --fault"
# Each page has a date, its exit status, the settings file and the
# environment, refers to the others but not to itself, and names the manual
# where the package puts it; qelterm(1) shows an example.
for p in qelterm qelterm-cli qelsim; do
  page=$root/usr/share/man/man1/$p.1
  grep -Eq '^\.TH [^ ]+ 1 "[0-9]{4}-[0-9]{2}-[0-9]{2}"' "$page" || fail "$p.1 has no date"
  grep -q '^\.SH EXIT STATUS' "$page" || fail "$p.1 lacks EXIT STATUS"
  grep -q '^\.SH EXAMPLES' "$page" || fail "$p.1 lacks EXAMPLES"
  see_also=$(sed -n '/^\.SH SEE ALSO/,$p' "$page")
  [[ $see_also == *"/usr/share/doc/qelterm/manual/index.html"* ]] || fail "$p.1: no installed manual path"
  [[ $see_also != *"${p//-/\\-} (1)"* ]] || fail "$p.1 refers to itself"
done
for p in qelterm qelterm-cli; do
  for section in FILES ENVIRONMENT; do
    grep -q "^\.SH $section" "$root/usr/share/man/man1/$p.1" || fail "$p.1 lacks $section"
  done
  grep -q 'qelterm\.ini' "$root/usr/share/man/man1/$p.1" || fail "$p.1 does not name the profile"
done
grep -q '^Exec=qelterm$' "$root/usr/share/applications/qelterm.desktop" || fail "desktop Exec"

# Without a display it says so and names the terminal of the command line.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/qelterm" --device demo \
  >"$work/nodisplay.out" 2>&1 && rc=0 || rc=$?
[ "$rc" = 1 ] || { cat "$work/nodisplay.out"; fail "qelterm without a display ended with $rc"; }
grep -q "no display" "$work/nodisplay.out" || fail "qelterm without a display does not say so"
grep -q "qelterm-cli --device demo term" "$work/nodisplay.out" || fail "no command-line terminal named"

# The installed qelterm starts a window on the demo board and takes its
# settings from the temporary profile.
QT_QPA_PLATFORM=offscreen timeout 5 "$root/usr/bin/qelterm" --device demo \
  --profile "$work/profile.ini" >"$work/gui.log" 2>&1 && rc=0 || rc=$?
[ "$rc" = 124 ] || { cat "$work/gui.log"; fail "installed qelterm ended with $rc instead of running"; }
echo "package OK: $deb"
