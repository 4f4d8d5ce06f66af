// The names of the driver and of the pass-thru children it makes.
#include <Library/NetLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ExtScsiPassThru.h>
#include <Support/Record.h>

#include "IScsiBinding.h"
#include "IScsiDriver.h"

namespace {

// Answers name queries for the driver and its controllers through both the older and the newer
// component name protocol. The exported functions differ only in the Iso639 flag they pass to
// NameOfDriver or NameOfController. Controller names live in one shared table, which a query with
// a child handle rebuilds before the lookup, while the driver's name is a constant.
// IScsiFreeControllerNames releases the shared table.
constexpr CHAR16 kDriverName[] = u"iSCSI Driver";
constexpr UINTN kControllerNameSize = 160;  // Bytes.

NameTable mControllerNames;

// Replaces the old entries and stores the name under both "eng" and "en", so that either protocol
// can find it. If the first addition fails, the table has already been emptied.
EFI_STATUS SetControllerName(const CHAR16* Name) {
  FreeNameTable(mControllerNames);
  RETURN_IF_ERROR(AddNameTableString("eng", gIScsiComponentName.SupportedLanguages,
                                     mControllerNames, Name, true));
  return AddNameTableString("en", gIScsiComponentName2.SupportedLanguages, mControllerNames, Name,
                            false);
}

// The name of the child's session: its attempt's interface.
EFI_STATUS NameChild(EFI_HANDLE Controller, EFI_HANDLE Child, UINT8 IpVersion) {
  // Confirms the parent relation first, as RecordOf below is valid only for a pass-thru protocol
  // embedded in this driver's own record.
  RETURN_IF_ERROR(IScsiIsChildOf(Controller, Child, *IScsiGuidsOf(IpVersion).Tcp));
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Child, PassThru));
  const ISCSI_CONTROLLER_RECORD& Private =
      RecordOf<&ISCSI_CONTROLLER_RECORD::IScsiExtScsiPassThru>(PassThru);
  if (Private.Session == nullptr || Private.Session->ConfigData == nullptr) return EFI_UNSUPPORTED;
  // 160 bytes hold 80 characters including the NUL. The format call gets the size in bytes, not in
  // characters.
  CHAR16 Name[kControllerNameSize / sizeof(CHAR16)];
  // For NIC index 2 on IPv4 this gives "iSCSI (IPv4, NicIndex=2)".
  UnicodeFormat(Name, sizeof Name, u"iSCSI (%s, NicIndex=%d)", IpVersion == 6 ? u"IPv6" : u"IPv4",
                UINTN{Private.Session->ConfigData->NicIndex});
  return SetControllerName(Name);
}

// Finds the NIC through the TCP version in use, trying IPv4 before IPv6, so a controller that
// matches both is named as IPv4.
EFI_STATUS NameOfController(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8* Language,
                            const CHAR8* Supported, bool Iso639, const CHAR16** Name) {
  if (Controller == nullptr) return EFI_UNSUPPORTED;
  UINT8 IpVersion = 4;
  EFI_HANDLE Nic = NetFindNicHandle(Controller, IScsiGuidsOf(4).Tcp);
  if (Nic == nullptr) {
    IpVersion = 6;
    Nic = NetFindNicHandle(Controller, IScsiGuidsOf(6).Tcp);
  }
  if (Nic == nullptr) return EFI_UNSUPPORTED;
  void* Identifier = nullptr;
  // Only tests that this driver's private protocol is installed on the NIC; Identifier isn't used.
  // Opening with GET_PROTOCOL needs no matching close.
  RETURN_IF_ERROR(gBS->OpenProtocol(Nic, IScsiGuidsOf(IpVersion).Private, &Identifier,
                                    gIScsiIp4DriverBinding.ImageHandle, Nic,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  if (Child != nullptr) RETURN_IF_ERROR(NameChild(Controller, Child, IpVersion));
  return LookupNameTableString(Language, Supported, mControllerNames, Name, Iso639);
}

EFI_STATUS NameOfDriver(const CHAR8* Language, const CHAR8* Supported, bool Iso639,
                        const CHAR16** Name) {
  // The local table serves only to check the language. The caller receives kDriverName itself,
  // which outlives this function, in place of the table's string.
  NameTable Names;
  RETURN_IF_ERROR(AddNameTableString(Iso639 ? "eng" : "en", Supported, Names, kDriverName, Iso639));
  RETURN_IF_ERROR(LookupNameTableString(Language, Supported, Names, Name, Iso639));
  *Name = kDriverName;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IScsiGetDriverName(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* Language,
                                     const CHAR16** DriverName) {
  return NameOfDriver(Language, This->SupportedLanguages, true, DriverName);
}
EFI_STATUS EFIAPI IScsiGetDriverName2(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                      const CHAR16** DriverName) {
  return NameOfDriver(Language, This->SupportedLanguages, false, DriverName);
}
EFI_STATUS EFIAPI IScsiGetControllerName(EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE Controller,
                                         EFI_HANDLE Child, const CHAR8* Language,
                                         const CHAR16** Name) {
  return NameOfController(Controller, Child, Language, This->SupportedLanguages, true, Name);
}
EFI_STATUS EFIAPI IScsiGetControllerName2(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE Controller,
                                          EFI_HANDLE Child, const CHAR8* Language,
                                          const CHAR16** Name) {
  return NameOfController(Controller, Child, Language, This->SupportedLanguages, false, Name);
}

}  // namespace

// The two tables differ in language code style: "eng" is ISO 639-2 and "en" is RFC 4646.
// SetControllerName reads these same strings, so a language added here also needs an entry there.
constinit const EFI_COMPONENT_NAME_PROTOCOL gIScsiComponentName = {IScsiGetDriverName,
                                                                   IScsiGetControllerName, "eng"};
constinit const EFI_COMPONENT_NAME2_PROTOCOL gIScsiComponentName2 = {IScsiGetDriverName2,
                                                                     IScsiGetControllerName2, "en"};

void IScsiFreeControllerNames() { FreeNameTable(mControllerNames); }
