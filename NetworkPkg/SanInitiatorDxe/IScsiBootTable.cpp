// The iBFT, rebuilt whole at each publication.
#include "IScsiBootTable.h"

#include <IndustryStandard/IScsiBootFirmwareTable.h>
#include <Library/DebugLib.h>
#include <Library/MathLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/AcpiTable.h>
#include <Support/List.h>
#include <Support/PoolPtr.h>

#include "IScsiAttemptStore.h"

namespace {

constexpr UINTN kControlOffset = sizeof(IBFT_TABLE_HEADER);
constexpr UINTN kInitiatorRoom = 80;  // The initiator and its padding.
constexpr UINTN kNicRoom = 104;
constexpr UINTN kTargetRoom = 56;
constexpr UINTN kPairsInControl = 2;  // The slots that the shortest control structure holds.
constexpr UINTN kAlign = 8;

struct BootTable {
  UINT8* Base;
  UINT8* Heap;     // Texts grow down from the end.
  UINTN Capacity;  // Pairs that the control structure has room for.
  UINTN Pairs;
};

template <typename T>
void Put(UINT8* At, const T& Value) {
  CopyMem(At, &Value, sizeof Value);
}

// The OEM identity of the XSDT (or RSDT) header; false when there is neither.
bool ReadRootHeader(EFI_ACPI_DESCRIPTION_HEADER& Header) {
  void* Pointer = nullptr;
  if (EFI_ERROR(LookupConfigurationTable(kAcpi20TableGuid, &Pointer)) &&
      EFI_ERROR(LookupConfigurationTable(kAcpi10TableGuid, &Pointer))) {
    return false;
  }
  if (Pointer == nullptr) return false;
  EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER Rsdp;
  CopyMem(&Rsdp, Pointer, sizeof Rsdp);
  UINT64 Root = Rsdp.RsdtAddress;
  if (Rsdp.Revision >= 2 && Rsdp.XsdtAddress != 0) Root = Rsdp.XsdtAddress;
  if (Root == 0) return false;
  CopyMem(&Header, reinterpret_cast<const void*>(static_cast<UINTN>(Root)), sizeof Header);
  return true;
}

UINTN PairCount() {
  if (mPrivate->MpioEnabled) {
    return mPrivate->KerberosMpioCount < mPrivate->MpioCount
               ? UINTN{mPrivate->MpioCount} - mPrivate->KerberosMpioCount
               : 0;
  }
  return mPrivate->ValidSinglePathCount;
}

UINTN ControlLength(UINTN Count) { return Count >= 3 ? 4 * Count + 10 : sizeof(IBFT_CONTROL); }

UINTN InitiatorOffset(UINTN Count) {
  const UINTN Length = ControlLength(Count);
  return kControlOffset + (Length + kAlign - 1) / kAlign * kAlign;
}

void WriteHeaders(BootTable& Table, const EFI_ACPI_DESCRIPTION_HEADER& Root, UINTN Count) {
  IBFT_TABLE_HEADER Header{};
  Header.Signature = kIbftSignature;
  Header.Length = kIScsiBootTableSize;
  Header.Revision = kIbftRevision;
  CopyMem(Header.OemId, Root.OemId, sizeof Header.OemId);
  Header.OemTableId = Root.OemTableId;
  Put(Table.Base, Header);
  IBFT_CONTROL Control{};
  Control.Header = {kIbftControlId, kIbftStructureVersion,
                    static_cast<UINT16>(ControlLength(Count)), 0, 0};
  Control.InitiatorOffset = static_cast<UINT16>(InitiatorOffset(Count));
  Put(Table.Base + kControlOffset, Control);
}

UINT16 Offset(const BootTable& Table, const UINT8* At) {
  return static_cast<UINT16>(At - Table.Base);
}

void WriteInitiator(BootTable& Table, UINTN Count) {
  IBFT_INITIATOR Initiator{};
  Initiator.Header = {kIbftInitiatorId, kIbftStructureVersion, sizeof(IBFT_INITIATOR), 0,
                      kIbftBlockValid | kIbftBootSelected};
  const UINTN Length = AsciiStrnLenS(mPrivate->InitiatorName, kIScsiNameSize - 1);
  const UINT8* Name = IScsiPutHeapString(&Table.Heap, mPrivate->InitiatorName, Length);
  Initiator.NameLength = static_cast<UINT16>(Length);
  Initiator.NameOffset = Offset(Table, Name);
  Put(Table.Base + InitiatorOffset(Count), Initiator);
}

// Whether the attempt may be a pair of the table.
bool IsPublishable(const ISCSI_ATTEMPT_RECORD& Attempt) {
  const ISCSI_SESSION_SETTINGS& Session = Attempt.SessionConfigData;
  if (Session.Enabled == kIScsiDisabled || Attempt.AuthenticationType == kIScsiAuthKerberos ||
      !Attempt.IbftEligible || Session.IpMode > kIScsiIpModeAutoconfig) {
    return false;
  }
  return !mPrivate->MpioEnabled || Session.Enabled == kIScsiEnabledForMpio;
}

bool UsesIpv6(const ISCSI_ATTEMPT_RECORD& Attempt) {
  const UINT8 Mode = Attempt.SessionConfigData.IpMode;
  return Mode == kIScsiIpMode6 ||
         (Mode == kIScsiIpModeAutoconfig && Attempt.AutoConfigFamily == kIScsiFamily6);
}

// Address is a copy: the record's fields are unaligned.
void PutAddress(const ISCSI_ATTEMPT_RECORD& Attempt, EFI_IP_ADDRESS Address, UINT8 Field[16]) {
  if (UsesIpv6(Attempt)) {
    CopyMem(Field, &Address, 16);
  } else {
    IScsiIpv4ToMapped(Address.v4, Field);
  }
}

// The texts of one target, in the order in which they go to the heap.
struct TargetTexts {
  const CHAR8* Text[5];
  UINTN Length[5];
  UINTN Count;

  void Add(const CHAR8* Field, UINTN Size) {
    Text[Count] = Field;
    Length[Count++] = AsciiStrnLenS(Field, Size - 1);
  }
  UINTN HeapSize() const {
    UINTN Size = 0;
    for (UINTN Index = 0; Index < Count; ++Index) Size += Length[Index] + 1;
    return Size;
  }
};

TargetTexts TextsOf(const ISCSI_ATTEMPT_RECORD& Attempt) {
  TargetTexts Texts{};
  const ISCSI_CHAP_SETTINGS& Chap = Attempt.AuthConfig;
  Texts.Add(Attempt.SessionConfigData.TargetName, kIScsiNameSize);
  if (Attempt.AuthenticationType == kIScsiAuthChap) {
    Texts.Add(Chap.CHAPName, kIScsiChapNameSize);
    Texts.Add(Chap.CHAPSecret, kIScsiChapSecretSize);
    if (Chap.CHAPType == kIScsiChapMutual) {
      Texts.Add(Chap.ReverseCHAPName, kIScsiChapNameSize);
      Texts.Add(Chap.ReverseCHAPSecret, kIScsiChapSecretSize);
    }
  }
  return Texts;
}

void WriteNic(UINT8* At, UINT8 Index, const ISCSI_ATTEMPT_RECORD& Attempt,
              const ISCSI_NIC_RECORD& Nic) {
  IBFT_NIC Record{};
  const UINT8 Flags = Index == 0 ? kIbftBlockValid | kIbftBootSelected | kIbftNicGlobal
                                 : kIbftBlockValid | kIbftNicGlobal;
  Record.Header = {kIbftNicId, kIbftStructureVersion, sizeof(IBFT_NIC), Index, Flags};
  const ISCSI_SESSION_SETTINGS& Session = Attempt.SessionConfigData;
  PutAddress(Attempt, Session.LocalIp, Record.Ip);
  Record.SubnetMaskPrefix =
      UsesIpv6(Attempt) ? Session.PrefixLength : IScsiPrefixLengthOfMask(Session.SubnetMask);
  Record.Origin = Session.InitiatorInfoViaDhcp ? kIbftOriginDhcp : kIbftOriginManual;
  PutAddress(Attempt, Session.Gateway, Record.Gateway);
  PutAddress(Attempt, Attempt.PrimaryDns, Record.PrimaryDns);
  PutAddress(Attempt, Attempt.SecondaryDns, Record.SecondaryDns);
  PutAddress(Attempt, Attempt.DhcpServer, Record.DhcpServer);
  Record.VlanId = Nic.VlanId;
  CopyMem(Record.Mac, Nic.MacAddress.Addr, sizeof Record.Mac);
  Record.PciLocation =
      static_cast<UINT16>((Nic.BusNumber << 8) | (Nic.DeviceNumber << 3) | Nic.FunctionNumber);
  Put(At, Record);
}

UINT8 ChapTypeOf(const ISCSI_ATTEMPT_RECORD& Attempt) {
  if (Attempt.AuthenticationType != kIScsiAuthChap) return kIbftChapNone;
  return Attempt.AuthConfig.CHAPType == kIScsiChapMutual ? kIbftChapMutual : kIbftChapOneWay;
}

void WriteTarget(BootTable& Table, UINT8* At, UINT8 Index, const ISCSI_ATTEMPT_RECORD& Attempt) {
  IBFT_TARGET Record{};
  Record.Header = {
      kIbftTargetId, kIbftStructureVersion, sizeof(IBFT_TARGET), Index,
      static_cast<UINT8>(Index == 0 ? kIbftBlockValid | kIbftBootSelected : kIbftBlockValid)};
  const ISCSI_SESSION_SETTINGS& Session = Attempt.SessionConfigData;
  PutAddress(Attempt, Session.TargetIp, Record.Ip);
  Record.Port = Session.TargetPort;
  CopyMem(Record.Lun, Session.BootLun, sizeof Record.Lun);
  Record.ChapType = ChapTypeOf(Attempt);
  Record.NicIndex = Index;
  // Length and offset of each text, in the order of the record's fields.
  UINT16* const Fields[] = {&Record.NameLength, &Record.ChapNameLength, &Record.ChapSecretLength,
                            &Record.ReverseChapNameLength, &Record.ReverseChapSecretLength};
  const TargetTexts Texts = TextsOf(Attempt);
  for (UINTN Text = 0; Text < Texts.Count; ++Text) {
    const UINT8* Placed = IScsiPutHeapString(&Table.Heap, Texts.Text[Text], Texts.Length[Text]);
    Fields[Text][0] = static_cast<UINT16>(Texts.Length[Text]);
    Fields[Text][1] = Offset(Table, Placed);
  }
  Put(At, Record);
}

// Adds the attempt as the next pair; false when it does not fit, which ends the pairs.
bool AddPair(BootTable& Table, UINTN Count, const ISCSI_ATTEMPT_RECORD& Attempt) {
  const ISCSI_NIC_RECORD* const Nic = IScsiFindNicByIndex(Attempt.NicIndex);
  ASSERT_NOT_NULL(Nic);
  if (Nic == nullptr || Table.Pairs >= Table.Capacity) return false;
  UINT8* const NicAt =
      Table.Base + InitiatorOffset(Count) + kInitiatorRoom + Table.Pairs * (kNicRoom + kTargetRoom);
  UINT8* const TargetAt = NicAt + kNicRoom;
  const UINT8* const End = TargetAt + sizeof(IBFT_TARGET);
  if (End > Table.Heap || static_cast<UINTN>(Table.Heap - End) < TextsOf(Attempt).HeapSize()) {
    return false;
  }
  const UINT8 Index = static_cast<UINT8>(Table.Pairs);
  WriteNic(NicAt, Index, Attempt, *Nic);
  WriteTarget(Table, TargetAt, Index, Attempt);
  UINT8* const Slot = Table.Base + kControlOffset + offsetof(IBFT_CONTROL, Nic0Offset) + 4 * Index;
  Put(Slot, Offset(Table, NicAt));
  Put(Slot + 2, Offset(Table, TargetAt));
  ++Table.Pairs;
  return true;
}

// The boot-selected attempt, then the others in list order. Nothing when the boot-selected one
// may not be published.
void WritePairs(BootTable& Table, UINTN Count) {
  const ISCSI_ATTEMPT_RECORD* const Boot = IScsiFindAttemptByIndex(mPrivate->BootSelectedIndex);
  if (Boot == nullptr || !IsPublishable(*Boot) || !AddPair(Table, Count, *Boot)) return;
  for (const ISCSI_ATTEMPT_RECORD& Attempt :
       ListRange<&ISCSI_ATTEMPT_RECORD::Link>{mPrivate->AttemptConfigs}) {
    if (&Attempt == Boot || !IsPublishable(Attempt)) continue;
    if (!AddPair(Table, Count, Attempt)) return;
  }
}

EFI_STATUS Install(EFI_ACPI_TABLE_PROTOCOL& Acpi, UINTN Count,
                   const EFI_ACPI_DESCRIPTION_HEADER& Root) {
  auto Buffer = PoolPtr<UINT8>::Zeroed(kIScsiBootTableSize);
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  BootTable Table{Buffer.Get(), Buffer.Get() + kIScsiBootTableSize,
                  Count > kPairsInControl ? Count : kPairsInControl, 0};
  WriteHeaders(Table, Root, Count);
  WriteInitiator(Table, Count);
  WritePairs(Table, Count);
  Table.Base[offsetof(IBFT_TABLE_HEADER, Checksum)] =
      ChecksumBytes8(Table.Base, kIScsiBootTableSize);
  UINTN Key = 0;
  RETURN_IF_ERROR(Acpi.InstallAcpiTable(&Acpi, Table.Base, kIScsiBootTableSize, &Key));
  mPrivate->BootTableKey = Key;
  mPrivate->BootTablePublished = true;
  return EFI_SUCCESS;
}

}  // namespace

UINT8* IScsiPutHeapString(UINT8** Heap, const CHAR8* Data, UINTN Length) {
  *Heap -= Length + 1;
  CopyMem(*Heap, Data, Length);
  (*Heap)[Length] = 0;
  return *Heap;
}

void IScsiIpv4ToMapped(const EFI_IPv4_ADDRESS& Address, UINT8 Mapped[16]) {
  ZeroMem(Mapped, 16);
  Mapped[10] = 0xFF;
  Mapped[11] = 0xFF;
  CopyMem(Mapped + 12, Address.Addr, sizeof Address.Addr);
}

EFI_STATUS IScsiPublishBootTable() {
  EFI_ACPI_TABLE_PROTOCOL* Acpi = nullptr;
  RETURN_IF_ERROR(LocateProtocol(Acpi));
  EFI_ACPI_DESCRIPTION_HEADER Root;
  if (!ReadRootHeader(Root)) return EFI_SUCCESS;
  if (mPrivate->BootTablePublished) {
    RETURN_IF_ERROR(Acpi->UninstallAcpiTable(Acpi, mPrivate->BootTableKey));
    mPrivate->BootTablePublished = false;
  }
  const UINTN Count = PairCount();
  if (Count == 0) return EFI_SUCCESS;
  return Install(*Acpi, Count > kIScsiMaxAttempts ? kIScsiMaxAttempts : Count, Root);
}
