; The Windows setup program: a per-user installation (no administrator rights) of corvane.exe,
; its WebView2 loader, the analysis server and its manifest, with Start menu and optional
; desktop shortcuts and an uninstaller; in French and English.
;
; makensis -DVERSION=1.2.0 -DSTAGE=<folder with the files> -DOUTPUT=<setup.exe> corvane.nsi
; Silent: setup.exe /S [/D=<folder>]; the uninstaller: uninstall.exe /S [/REMOVESETTINGS].

Unicode true
; A 64-bit setup for a 64-bit program (and Wine without its 32-bit half runs it).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

!define PRODUCT "Corvane"
!define PUBLISHER "Corvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane"
!define SERVER "corvane_backend-x86_64-pc-windows-msvc.exe"
; The single-instance mutex of a running Corvane (per session, as the program creates it).
!define INSTANCE_MUTEX "Local\org.corvane.Corvane.Instance"
; The Evergreen WebView2 runtime's client key, as Microsoft documents its detection.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\Corvane"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${STAGE}\corvane.ico"
!define MUI_UNICON "${STAGE}\corvane.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\corvane.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"

LangString SectionProgram ${LANG_ENGLISH} "Corvane"
LangString SectionProgram ${LANG_FRENCH} "Corvane"
LangString SectionDesktop ${LANG_ENGLISH} "Desktop shortcut"
LangString SectionDesktop ${LANG_FRENCH} "Raccourci sur le bureau"
LangString SectionSettings ${LANG_ENGLISH} "Also remove my settings and web data"
LangString SectionSettings ${LANG_FRENCH} "Supprimer aussi mes réglages et données web"
LangString Running ${LANG_ENGLISH} "Corvane is running. Close it, then choose Retry to continue."
LangString Running ${LANG_FRENCH} "Corvane est en cours d'exécution. Fermez-le, puis choisissez Réessayer pour continuer."
LangString RunningSilent ${LANG_ENGLISH} "Corvane is running: close it before installing or uninstalling."
LangString RunningSilent ${LANG_FRENCH} "Corvane est en cours d'exécution : fermez-le avant d'installer ou de désinstaller."
LangString NoRuntime ${LANG_ENGLISH} "Corvane needs the Microsoft Edge WebView2 runtime, which is not installed on this computer.$\r$\n$\r$\nOpen its download page now?"
LangString NoRuntime ${LANG_FRENCH} "Corvane a besoin du runtime Microsoft Edge WebView2, qui n'est pas installé sur cet ordinateur.$\r$\n$\r$\nOuvrir sa page de téléchargement maintenant ?"
LangString NoRuntimeLog ${LANG_ENGLISH} "The Microsoft Edge WebView2 runtime is not installed; Corvane will not start until it is (${WEBVIEW2_DOWNLOAD})."
LangString NoRuntimeLog ${LANG_FRENCH} "Le runtime Microsoft Edge WebView2 n'est pas installé ; Corvane ne démarrera pas sans lui (${WEBVIEW2_DOWNLOAD})."

; Waits until no Corvane runs, asking the user; a silent run that finds one stops with code 2.
!macro WaitForClosedCorvane un
Function ${un}WaitForClosedCorvane
  retry:
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r0'
    ${If} $0 P<> 0
      System::Call 'kernel32::CloseHandle(p r0)'
      ${If} ${Silent}
        DetailPrint "$(RunningSilent)"
        SetErrorLevel 2
        Quit
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(Running)" IDRETRY retry
      Quit
    ${EndIf}
FunctionEnd
!macroend
!insertmacro WaitForClosedCorvane ""
!insertmacro WaitForClosedCorvane "un."

; The runtime's version where Microsoft documents it: machine-wide (32-bit view on 64-bit
; Windows) or for this user; "" or "0.0.0.0" means absent.
Function WebView2Version
  SetRegView 32
  ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  SetRegView lastused
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
  Call WaitForClosedCorvane
FunctionEnd

Section "$(SectionProgram)" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; An upgrade replaces the program files; the user's settings live elsewhere and stay.
  File "${STAGE}\corvane.exe"
  File "${STAGE}\WebView2Loader.dll"
  File "${STAGE}\backend.manifest.json"
  File "${STAGE}\corvane.ico"
  SetOutPath "$INSTDIR\binaries"
  File "${STAGE}\binaries\${SERVER}"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Corvane"
  CreateShortcut "$SMPROGRAMS\Corvane\Corvane.lnk" "$INSTDIR\corvane.exe" "" "$INSTDIR\corvane.ico" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvane.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; What the installation found is noted in install.log beside the program, so that a silent
  ; installation says it too.
  Call WebView2Version
  FileOpen $1 "$INSTDIR\install.log" w
  ${If} $0 == ""
    DetailPrint "$(NoRuntimeLog)"
    FileWrite $1 "$(NoRuntimeLog)$\r$\n"
  ${Else}
    FileWrite $1 "Microsoft Edge WebView2 runtime $0$\r$\n"
  ${EndIf}
  FileClose $1
  ${If} $0 == ""
    ${IfNot} ${Silent}
      MessageBox MB_YESNO|MB_ICONINFORMATION "$(NoRuntime)" IDNO done
      ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
      done:
    ${EndIf}
  ${EndIf}
SectionEnd

Section /o "$(SectionDesktop)" SecDesktop
  CreateShortcut "$DESKTOP\Corvane.lnk" "$INSTDIR\corvane.exe" "" "$INSTDIR\corvane.ico" 0
SectionEnd


Section "un.$(SectionProgram)" SecUnProgram
  SectionIn RO
  Delete "$INSTDIR\corvane.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\backend.manifest.json"
  Delete "$INSTDIR\corvane.ico"
  Delete "$INSTDIR\install.log"
  Delete "$INSTDIR\binaries\${SERVER}"
  RMDir "$INSTDIR\binaries"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Corvane\Corvane.lnk"
  RMDir "$SMPROGRAMS\Corvane"
  Delete "$DESKTOP\Corvane.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Kept unless asked: the configuration, the registry mirror of the language, the web data.
Section /o "un.$(SectionSettings)" SecUnSettings
  Delete "$LOCALAPPDATA\Corvane\config.json"
  RMDir /r "$LOCALAPPDATA\Corvane\WebView2"
  RMDir "$LOCALAPPDATA\Corvane"
  DeleteRegKey HKCU "Software\Corvane"
SectionEnd

Function un.onInit
  SetShellVarContext current
  Call un.WaitForClosedCorvane
  ; /REMOVESETTINGS on the command line selects the settings' removal in a silent run.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecUnSettings}
  ${EndIf}
FunctionEnd
