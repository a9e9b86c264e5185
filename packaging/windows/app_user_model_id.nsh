; Gives a shortcut the AppUserModelID the program sets for itself, so that Windows shows the
; running program and the shortcut as one taskbar entry. Plain COM through the System plugin:
; IShellLinkW -> IPersistFile::Load, IPropertyStore::SetValue(PKEY_AppUserModel_ID), Commit,
; IPersistFile::Save. A failure is logged and leaves an ordinary shortcut.
!include "LogicLib.nsh"

!macro FATHOMLY_SET_SHORTCUT_APP_ID LINK APP_ID
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrCpy $1 0
  StrCpy $2 0
  StrCpy $3 0
  ; CLSID_ShellLink, IID_IShellLinkW
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r0'
  ${If} $0 = 0
    ; IUnknown::QueryInterface(IID_IPersistFile)
    System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r2) i .r0'
  ${EndIf}
  ${If} $0 = 0
    ; IPersistFile::Load(link, STGM_READWRITE)
    System::Call '$2->5(w "${LINK}", i 2) i .r0'
  ${EndIf}
  ${If} $0 = 0
    ; IUnknown::QueryInterface(IID_IPropertyStore)
    System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r3) i .r0'
  ${EndIf}
  ${If} $0 = 0
    ; PROPERTYKEY PKEY_AppUserModel_ID, and a PROPVARIANT of type VT_LPWSTR (31) holding the id
    System::Call '*(&g16 "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r4'
    System::Call '*(&w64 "${APP_ID}") p .r5'
    System::Call '*(&i2 31, &i2 0, &i4 0, p r5, &i8 0) p .r6'
    ; IPropertyStore::SetValue, then Commit
    System::Call '$3->6(p r4, p r6) i .r0'
    ${If} $0 = 0
      System::Call '$3->7() i .r0'
    ${EndIf}
    System::Free $6
    System::Free $5
    System::Free $4
  ${EndIf}
  ${If} $0 = 0
    ; IPersistFile::Save(NULL, TRUE)
    System::Call '$2->6(p 0, i 1) i .r0'
  ${EndIf}
  ${If} $0 <> 0
    DetailPrint "The shortcut ${LINK} keeps no application id (error $0)."
  ${EndIf}
  ${If} $3 P<> 0
    System::Call '$3->2()'
  ${EndIf}
  ${If} $2 P<> 0
    System::Call '$2->2()'
  ${EndIf}
  ${If} $1 P<> 0
    System::Call '$1->2()'
  ${EndIf}
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
!macroend
