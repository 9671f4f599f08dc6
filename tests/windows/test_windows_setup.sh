#!/usr/bin/env bash
# The Windows installer of both programs, under Wine: a silent install into the folder given
# with /D=, both installed programs answer --version with nothing but what the installer put
# there, the "Apps & features" entry is complete, and a silent uninstall leaves nothing of it in
# the file tree or the registry, while config.db and the server's installation folder stay.
#   test_windows_setup.sh SETUP.exe VERSION   (WINEPREFIX and VELMORA_WINE set by CTest)
set -euo pipefail
setup=$1
version=$2
wine=${VELMORA_WINE:-wine}
# The installed programs must find every DLL in their own folder.
unset WINEPATH
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmoraDesktop'
fail() { echo "FAIL: $*" >&2; exit 1; }

windows_variable() { "$wine" cmd /c "echo %$1%" </dev/null 2>/dev/null | tr -d '\r'; }
appdata=$(winepath -u "$(windows_variable APPDATA)")
local_appdata=$(winepath -u "$(windows_variable LOCALAPPDATA)")
[[ -d "$appdata" && -d "$local_appdata" ]] || fail "no APPDATA/LOCALAPPDATA in $WINEPREFIX"
drive_c="$WINEPREFIX/drive_c"
target_windows='C:\velmora-setup-test\Velmora'
target="$drive_c/velmora-setup-test/Velmora"
start_menu="$appdata/Microsoft/Windows/Start Menu/Programs/Velmora"
# What an interrupted earlier run may have left goes first.
rm -rf "$drive_c/velmora-setup-test" "$start_menu"
# The folder above the chosen one is there already, as %LOCALAPPDATA%\Programs usually is.
mkdir -p "$drive_c/velmora-setup-test"
"$wine" reg delete "$key" /f </dev/null >/dev/null 2>&1 || true

# What is the user's and must outlive the uninstall; the prefix's own, if any, comes back after.
mkdir -p "$appdata/Velmora" "$local_appdata/Velmora"
config="$appdata/Velmora/config.db"
[[ ! -e "$config" ]] || mv "$config" "$config.before-setup-test"
restore() {
  rm -f "$config" "$local_appdata/Velmora/server.marker"
  [[ ! -e "$config.before-setup-test" ]] || mv "$config.before-setup-test" "$config"
}
trap restore EXIT
echo keep >"$appdata/Velmora/config.db"
echo keep >"$local_appdata/Velmora/server.marker"
# Other tests' temporary folders come and go meanwhile (Wine's is Temp).
ours() { find "$drive_c" -ipath '*velmora*' ! -ipath '*/temp/*' | sort; }
before=$(ours)

"$wine" "$setup" /S "/D=$target_windows" </dev/null || fail "the silent install ended with status $?"
for file in velmora-launcher.exe velmora-installer.exe "Uninstall Velmora.exe" platforms/qwindows.dll \
  platforms/qoffscreen.dll tls/qschannelbackend.dll Qt6Core.dll; do
  [[ -f "$target/$file" ]] || fail "not installed: $file"
done
for link in "Velmora Launcher.lnk" "Velmora Installer.lnk"; do
  [[ -f "$start_menu/$link" ]] || fail "no Start-menu shortcut $link"
done

entry=$("$wine" reg query "$key" </dev/null 2>/dev/null | tr -d '\r') || fail "no uninstall entry $key"
for value in "DisplayName	REG_SZ	Velmora" "DisplayVersion	REG_SZ	$version" "Publisher	REG_SZ	Velmora" \
  "DisplayIcon	REG_SZ	$target_windows\\velmora-launcher.exe,0" \
  "UninstallString	REG_SZ	\"$target_windows\\Uninstall Velmora.exe\"" "EstimatedSize	REG_DWORD	0x"; do
  grep -qF "$value" <<<"$(sed 's/^ *//; s/    /\t/g' <<<"$entry")" || fail "the uninstall entry lacks \"$value\": $entry"
done

for program in velmora-launcher velmora-installer; do
  answer=$("$wine" "$target/$program.exe" --version </dev/null 2>&1 | tr -d '\r') || fail "$program --version failed: $answer"
  [[ "$answer" == *"$program $version"* ]] || fail "$program --version answered: $answer"
done

"$wine" "$target/Uninstall Velmora.exe" /S </dev/null || fail "the silent uninstall ended with status $?"
# The uninstaller runs from a copy of itself in the temporary folder and returns at once.
for _ in $(seq 120); do
  [[ -e "$target" ]] || break
  sleep 1
done
[[ ! -e "$target" ]] || fail "left in the file tree: $(find "$target")"
[[ ! -e "$start_menu" ]] || fail "left in the Start menu: $(find "$start_menu")"
if "$wine" reg query "$key" </dev/null >/dev/null 2>&1; then fail "the uninstall entry is still there"; fi
[[ "$(ours)" == "$before" ]] || fail "files left or lost: $(diff <(echo "$before") <(ours))"
[[ "$(cat "$appdata/Velmora/config.db")" == keep ]] || fail "config.db was touched"
[[ -f "$local_appdata/Velmora/server.marker" ]] || fail "the server's installation folder was touched"
rm -rf "$drive_c/velmora-setup-test"
echo "PASS: installed, started and uninstalled without a trace"
