#!/usr/bin/env bash
# check_package.sh BUILD_DIR VERSION
# Builds the .deb from BUILD_DIR into a temporary folder, unpacks it into a scratch root and
# checks it the way a user's machine and Debian's tools would.
set -euo pipefail
source "$(dirname "$0")/../support/private_xvfb.sh"

build_dir=$(cd "$1" && pwd)
version=$2
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

apps=(org.velmora.Launcher org.velmora.Installer)
programs=(velmora-launcher velmora-installer)
titles=("Velmora - Launcher & Control Panel" "Velmora - Full Installer")

# --- build and unpack ------------------------------------------------------------------------
if ! cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
debs=("$work"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: expected one .deb, got: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
root=$work/root
dpkg-deb -x "$deb" "$root"
pass "built and unpacked $(basename "$deb")"

# --- control fields ----------------------------------------------------------------------------
for field in Maintainer Section Description; do
  [[ -n "$(dpkg-deb -f "$deb" "$field")" ]] || fail "control field $field is empty"
done
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
# Filled by dpkg-shlibdeps from the programs' own libraries.
for lib in libqt6widgets6 libc6; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[[ $(dpkg-deb -f "$deb" Description | wc -l) -ge 3 ]] || fail "no long description"

# --- what is inside ------------------------------------------------------------------------------
expected=()
for i in 0 1; do
  app=${apps[$i]} program=${programs[$i]}
  expected+=("usr/bin/$program" "usr/share/applications/$app.desktop" "usr/share/metainfo/$app.metainfo.xml"
             "usr/share/man/man1/$program.1.gz" "usr/share/icons/hicolor/scalable/apps/$app.svg")
  for size in 16 24 32 48 64 128 256; do
    png=usr/share/icons/hicolor/${size}x${size}/apps/$app.png
    expected+=("$png")
    if [[ -f $root/$png ]]; then
      [[ "$(identify -format '%wx%h' "$root/$png")" == "${size}x${size}" ]] || fail "$png is not ${size}x${size}"
    fi
  done
done
expected+=(usr/share/doc/velmora-desktop/changelog.gz usr/share/doc/velmora-desktop/copyright
           usr/share/polkit-1/actions/org.velmora.installer.policy)
actual=$(cd "$root" && find . -type f -printf '%P\n' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [[ "$actual" != "$wanted" ]]; then
  fail "package files differ from the expected list:"
  diff <(echo "$wanted") <(echo "$actual") >&2 || true
else
  pass "package holds exactly the ${#expected[@]} expected files"
fi
# No file may carry a path of the machine that built it.
for place in "$build_dir" "$HOME"; do
  [[ -n "$place" && "$place" != / ]] || continue
  if leaks=$(grep -rlF -- "$place" "$root"); then fail "files naming $place: $leaks"; fi
done

# --- the programs, run from the unpacked tree without any display ------------------------------
for program in "${programs[@]}"; do
  exe=$root/usr/bin/$program
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$exe" --version) || fail "$program --version failed"
  [[ "$out" == "$program $version" ]] || fail "$program --version printed '$out', not '$program $version'"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$exe" --help) || fail "$program --help failed"
  [[ "$out" == Usage:* && "$out" == *--version* ]] || fail "$program --help does not show its usage: $out"
  page=$(zcat "$root/usr/share/man/man1/$program.1.gz")
  [[ "$page" == *".TH ${program^^} \"1\""*"$program $version"* ]] || fail "$program.1 lacks its title or version"
  [[ "$page" == *'\-\-version'* ]] || fail "$program.1 lacks the options from --help"
  # Every usage line of --help belongs to the synopsis, not to the text below it.
  synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH DESCRIPTION/p' <<<"$page")
  usage_options=$(awk '/^Usage:/ { u = 1 } u && /^$/ { exit } u' <<<"$out" | sed -n "s/.*$program  *\(--[a-z-]*\).*/\1/p")
  for word in $usage_options; do
    [[ "$synopsis" == *"$word"* || "$synopsis" == *"${word//-/\\-}"* ]] || fail "$program.1: the usage with $word is not in its SYNOPSIS"
  done
done
pass "both programs answer --version and --help from the package"

# --- validators ---------------------------------------------------------------------------------
for app in "${apps[@]}"; do
  # One main category (Audio goes with AudioVideo), so a menu shows the entry once.
  categories=$(sed -n 's/^Categories=//p' "$root/usr/share/applications/$app.desktop")
  mains=0
  for category in ${categories//;/ }; do
    case $category in
      Audio|AudioVideo|Video|Development|Education|Game|Graphics|Network|Office|Science|Settings|System|Utility)
        [[ $category == Audio && $categories == *AudioVideo* ]] || mains=$((mains + 1)) ;;
    esac
  done
  [[ $mains == 1 ]] || fail "$app.desktop has $mains main categories: $categories"
  desktop-file-validate "$root/usr/share/applications/$app.desktop" || fail "desktop-file-validate $app"
  appstreamcli validate --no-net "$root/usr/share/metainfo/$app.metainfo.xml" || fail "appstreamcli $app"
  release=$(grep -o -m1 '<release version="[^"]*"' "$root/usr/share/metainfo/$app.metainfo.xml" | cut -d'"' -f2)
  [[ "$release" == "$version" ]] || fail "$app.metainfo.xml: newest release is '$release', not $version"
done
policy=$root/usr/share/polkit-1/actions/org.velmora.installer.policy
xmllint --noout "$policy" || fail "org.velmora.installer.policy is no well-formed XML"
grep -qF '<annotate key="org.freedesktop.policykit.exec.path">/usr/bin/velmora-installer</annotate>' "$policy" ||
  fail "org.velmora.installer.policy does not name /usr/bin/velmora-installer"
changelog_version=$(zcat "$root/usr/share/doc/velmora-desktop/changelog.gz" | head -1 | sed -n 's/^[^ ]* (\([^)]*\)).*/\1/p')
[[ "$changelog_version" == "$version" ]] || fail "changelog: newest entry is '$changelog_version', not $version"

lintian_out=$(lintian --fail-on error --display-level '>=warning' --tag-display-limit 0 "$deb" 2>&1) ||
  fail "lintian reports errors"
[[ -z "$lintian_out" ]] || echo "$lintian_out"
pass "validators done"

# --- the menu entries' Exec lines under Xvfb: the window class is the StartupWMClass ------------
start_private_xvfb 1280x900x24 || { fail "Xvfb did not start"; exit 1; }
for i in 0 1; do
  app=${apps[$i]}
  entry=$root/usr/share/applications/$app.desktop
  read -ra command <<<"$(sed -n 's/^Exec=//p' "$entry" | sed 's/ *%[fFuUick]//g')"
  wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
  home=$work/home-$i
  mkdir -p "$home"
  env -u WAYLAND_DISPLAY DISPLAY="$xvfb_display" QT_QPA_PLATFORM=xcb HOME="$home" \
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home" PATH="$root/usr/bin:$PATH" \
    "${command[@]}" >"$work/run-$i.log" 2>&1 &
  app_pid=$!
  window=$(DISPLAY="$xvfb_display" timeout 30 xdotool search --sync --name "^${titles[$i]}\$" | head -1) || true
  if [[ -z "$window" ]]; then
    fail "$app: no window titled '${titles[$i]}' from Exec=${command[*]}"
    cat "$work/run-$i.log" >&2
  else
    class=$(DISPLAY="$xvfb_display" xprop -id "$window" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
    if [[ "$class" == "$wm_class" ]]; then
      pass "$app: Exec=${command[*]} opens a window of class '$class'"
    else
      fail "$app: window class '$class', StartupWMClass '$wm_class'"
    fi
  fi
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
done

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
