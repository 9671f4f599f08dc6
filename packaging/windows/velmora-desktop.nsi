; The Windows installer of the launcher and the installer: a per-user install (no administrator
; needed) into %LOCALAPPDATA%\Programs\Velmora, Start-menu shortcuts, and an uninstaller listed
; under "Apps & features". It removes exactly the files it installed: config.db (in APPDATA)
; and the server's installation folder are the user's and stay.
; makensis -DVERSION=… -DOUTFILE=<setup.exe> -DFILES=<list> -DUNFILES=<list>
; (the two lists are written from dist/ by cmake/windows_installer_files.cmake).
; Code signing: sign dist's programs before this runs, and the setup file after (signtool or
; osslsigncode with the publisher's certificate); nothing here needs to change.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "Velmora"
!define PUBLISHER "Velmora"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmoraDesktop"
!define UNINSTALLER "Uninstall Velmora.exe"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Velmora"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Velmora"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateDirectory "$SMPROGRAMS\Velmora"
  CreateShortcut "$SMPROGRAMS\Velmora\Velmora Launcher.lnk" "$INSTDIR\velmora-launcher.exe"
  CreateShortcut "$SMPROGRAMS\Velmora\Velmora Installer.lnk" "$INSTDIR\velmora-installer.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmora-launcher.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize 0 $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !include "${UNFILES}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only emptied folders go: anything the user put there stays, and so does the folder.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Velmora\Velmora Launcher.lnk"
  Delete "$SMPROGRAMS\Velmora\Velmora Installer.lnk"
  RMDir "$SMPROGRAMS\Velmora"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
