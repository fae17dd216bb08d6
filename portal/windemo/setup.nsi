; Setup program of the portal's demo Windows game, made by NSIS as many of
; the portal's real setups are. The portal serves one build for every
; catalog game, with a trailer appended that names it: "TAVRDEMO", the game
; id, its version and a zero (little-endian, four bytes each). It installs
; the game into a Chinese-named folder, records it where the client looks
; (HKCU\Software\Tavrn\InstalledGame\<id>) and registers its uninstaller.
; makensis -INPUTCHARSET UTF8 -DGAME=game.exe -DICON=game.bmp -DOUTFILE=setup.exe [-DX64] setup.nsi

Unicode true
!ifdef X64
  Target amd64-unicode
!endif
Name "塔凛演示游戏"
OutFile "${OUTFILE}"
SilentInstall silent
SilentUnInstall silent
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall"

Var GameId
Var GameVersion

; Reads a little-endian 32-bit number from the file handle on the stack.
Function ReadLe32
  Exch $0
  Push $1
  Push $2
  FileReadByte $0 $1
  FileReadByte $0 $2
  IntOp $2 $2 << 8
  IntOp $1 $1 | $2
  FileReadByte $0 $2
  IntOp $2 $2 << 16
  IntOp $1 $1 | $2
  FileReadByte $0 $2
  IntOp $2 $2 << 24
  IntOp $1 $1 | $2
  Pop $2
  Exch $1
  Exch
  Pop $0
FunctionEnd

Function .onInit
  FileOpen $0 "$EXEPATH" r
  IfErrors noTrailer
  FileSeek $0 -20 END
  FileRead $0 $1 8
  StrCmp $1 "TAVRDEMO" 0 noTrailer
  Push $0
  Call ReadLe32
  Pop $GameId
  Push $0
  Call ReadLe32
  Pop $GameVersion
  FileClose $0
!ifdef X64
  SetRegView 64
  StrCpy $INSTDIR "$PROGRAMFILES64\塔凛游戏\演示游戏$GameId"
!else
  StrCpy $INSTDIR "$PROGRAMFILES\塔凛游戏\演示游戏$GameId"
!endif
  Return
noTrailer:
  FileClose $0
  SetErrorLevel 2
  Quit
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  File "/oname=game.exe" "${GAME}"
  File "/oname=game.bmp" "${ICON}"
  WriteINIStr "$INSTDIR\tavrin.ini" game id $GameId
  WriteRegStr HKCU "Software\Tavrn\InstalledGame\$GameId" "Version" "$GameVersion"
  WriteRegStr HKCU "Software\Tavrn\InstalledGame\$GameId" "GamePath" "$INSTDIR\game.exe"
  WriteRegStr HKCU "Software\Tavrn\InstalledGame\$GameId" "GameIcon" "$INSTDIR\game.bmp"
  WriteUninstaller "$INSTDIR\卸载.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}\TavrinDemo$GameId" "DisplayName" "塔凛演示游戏 $GameId"
  WriteRegStr HKLM "${UNINSTALL_KEY}\TavrinDemo$GameId" "UninstallString" '"$INSTDIR\卸载.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}\TavrinDemo$GameId" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}\TavrinDemo$GameId" "DisplayVersion" "$GameVersion"
SectionEnd

Function un.onInit
!ifdef X64
  SetRegView 64
!endif
FunctionEnd

Section Uninstall
  ReadINIStr $0 "$INSTDIR\tavrin.ini" game id
  Delete "$INSTDIR\game.exe"
  Delete "$INSTDIR\game.bmp"
  Delete "$INSTDIR\launches.log"
  Delete "$INSTDIR\tavrin.ini"
  Delete "$INSTDIR\卸载.exe"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
  StrCmp $0 "" done
  DeleteRegKey HKCU "Software\Tavrn\InstalledGame\$0"
  DeleteRegKey HKLM "${UNINSTALL_KEY}\TavrinDemo$0"
done:
SectionEnd
