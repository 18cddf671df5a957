; The installer for Windows users, built with Debian's nsis (makensis):
; a 64-bit installer in German that puts gillespie.exe and the licence in a
; folder of their own, a Start-menu entry "Gillespie-Algorithmus" with the
; program's icon, an uninstaller and the entry under Settings > Apps.
;
; Without administrator rights it installs for the current user alone
; (%LOCALAPPDATA%\Programs, the user's Start menu, HKCU); with them it asks
; for elevation and installs for all users (Program Files, the common Start
; menu, HKLM), unless told /CURRENTUSER. /ALLUSERS and /CURRENTUSER choose
; on the command line, /S installs silently, /D=FOLDER (the last switch,
; without quotes) sets the folder in either mode.
;
; makensis gets what is packed from the command line:
;   -DVERSION=1.0.0 -DPROGRAM=gillespie.exe -DLICENSE=LICENSE.txt
;   -DICON=gillespie.ico -DOUTFILE=gillespie-1.0.0-setup.exe
; Two runs with the same inputs give the same bytes: no file times are
; stored (SetDateSave off), and makensis writes no time of its own.

!ifndef VERSION | PROGRAM | LICENSE | ICON | OUTFILE
  !error "makensis needs -DVERSION, -DPROGRAM, -DLICENSE, -DICON and -DOUTFILE"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
SetDateSave off
ManifestDPIAware true
ManifestSupportedOS all

!define NAME "Gillespie-Algorithmus"
!define PUBLISHER "The Gillespie demonstration developers"
; The key of the entry under Apps, in HKLM for all users, in HKCU for one.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"

Name "${NAME}"
OutFile "${OUTFILE}"
BrandingText "${NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1031 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1031 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "FileDescription" "Installation von ${NAME} ${VERSION}"
VIAddVersionKey /LANG=1031 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1031 "LegalCopyright" "MIT-Lizenz, siehe LICENSE.txt"

; Per user or for all users, as the rights allow (see the top).
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${NAME}"
; A second run installs where the first did, in the same mode.
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
; The folder given with /D= stays the folder, whichever mode is chosen
; (see KeepGivenFolder).
!define MULTIUSER_INSTALLMODE_FUNCTION KeepGivenFolder
!define MULTIUSER_INIT_TEXT_ADMINREQUIRED "$(^Caption) braucht Administratorrechte."
!define MULTIUSER_INIT_TEXT_POWERREQUIRED "$(^Caption) braucht Administratorrechte."
!define MULTIUSER_INIT_TEXT_ALLUSERSNOTPOSSIBLE "Ohne Administratorrechte kann $(^Name) nicht für alle Benutzer installiert werden."
!include MultiUser.nsh
!include MUI2.nsh
!include FileFunc.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\gillespie.exe"

; Every page titles the window afresh (see ShowTitle below).
!define MULTIUSER_PAGE_CUSTOMFUNCTION_SHOW ShowTitle
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowTitle
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowTitle
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowTitle
!insertmacro MUI_PAGE_FINISH
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.ShowTitle
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.ShowTitle
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

; The window's title, "Installation von Gillespie-Algorithmus" and
; "Deinstallation von Gillespie-Algorithmus". NSIS titles the window with
; the caption followed by the page's own, which the Modern UI's pages and
; the install mode page set to a space, as they show their titles in
; their headers: each page gives the window its title again without it.
Function ShowTitle
  SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:$(^SetupCaption)"
FunctionEnd

Function un.ShowTitle
  SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:$(^UninstallCaption)"
FunctionEnd

; NSIS sets $INSTDIR from /D= before .onInit; without an InstallDir it is
; empty otherwise. Choosing the mode (in .onInit, and again on the mode's
; page) sets $INSTDIR to that mode's folder: the given one is put back.
Var GivenFolder

Function .onInit
  SetRegView 64
  StrCpy $GivenFolder $INSTDIR
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function KeepGivenFolder
  ${If} $GivenFolder != ""
    StrCpy $INSTDIR $GivenFolder
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  File "/oname=gillespie.exe" "${PROGRAM}"
  File "/oname=LICENSE.txt" "${LICENSE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut starts the program in its folder, where the library
  ; looks for its optional allegro.cfg.
  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\gillespie.exe" "" \
    "$INSTDIR\gillespie.exe" 0 SW_SHOWNORMAL "" "Gillespies direkte Methode mit zwei Reaktionen"

  ; The uninstaller is told the mode it was installed in, so that an
  ; administrator's uninstall of a per-user copy looks in HKCU.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\gillespie.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" \
    '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" \
    '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Takes away what the installer put there, and the folder if nothing else
; is left in it (files the user put there stay).
Section "Uninstall"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  Delete "$INSTDIR\gillespie.exe"
  Delete "$INSTDIR\LICENSE.txt"
  ; This runs in a copy of the uninstaller in the temporary folder, which
  ; the uninstaller in the folder started before it ended. On a busy
  ; machine that one may not have ended yet, and a program that runs
  ; cannot be deleted: try again for up to 5 s.
  StrCpy $1 0
  ${Do}
    Delete "$INSTDIR\uninstall.exe"
    ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 50
  RMDir "$INSTDIR"
  ; A per-user install may have made the user's programs folder
  ; (%LOCALAPPDATA%\Programs); it goes too if nothing else is in it.
  ${If} $MultiUser.InstallMode == "CurrentUser"
    GetKnownFolderPath $0 {5CD7AEE2-2219-4A67-B85D-6C9CE15660CB}
    StrCmp $0 "" 0 +2
      StrCpy $0 "$LOCALAPPDATA\Programs"
    RMDir "$0"
  ${EndIf}
SectionEnd
