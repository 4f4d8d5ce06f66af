// QEMU's SMBIOS tables, the entry point made for them, and the protocol's edits.
#include <cstring>
#include <string>
#include <vector>

#include <Host/DxeTest.h>
#include <IndustryStandard/Smbios.h>

#include "FirmwareInformation.h"
#include "RecordStore.h"

namespace {

using Bytes = std::vector<UINT8>;

// BIOS information with two strings, system information with none, and the end.
const Bytes kTables = {0, 6, 0, 0, 1, 2, 'V', 'e', 'n', 'd', 'o',  'r',  0, '1', 0,
                       0, 1, 5, 1, 0, 0, 0,   0,   127, 4,   0xFF, 0xFE, 0, 0};

// The total is kept in eight bits, so it wraps modulo 256. A region with a correct SMBIOS checksum
// byte sums to 0.
UINT8 Sum(const void* Data, UINTN Size) {
  UINT8 Total = 0;
  for (UINTN Index = 0; Index < Size; ++Index) Total += static_cast<const UINT8*>(Data)[Index];
  return Total;
}

// The store is a global, and the tests compare whole tables, so they rely on Install leaving it
// without structures.
class SmbiosTest : public DxeTest {
 protected:
  SmbiosTest() {
    EXPECT_EQ(gRecordStore.Install(2, 8), EFI_SUCCESS);
    Smbios = LocateProtocolOrNull<EFI_SMBIOS_PROTOCOL>();
  }

  // Looked up on each call rather than kept, because a change to the store builds the entry point
  // and the table anew.
  static const SMBIOS_TABLE_ENTRY_POINT& EntryPoint() {
    void* Found = nullptr;
    EXPECT_EQ(LookupConfigurationTable(kSmbiosTableGuid, &Found), EFI_SUCCESS);
    return *static_cast<const SMBIOS_TABLE_ENTRY_POINT*>(Found);
  }

  // A copy of the published bytes, which stays comparable after later edits replace the table.
  static Bytes Table() {
    const auto& Entry = EntryPoint();
    const auto* Start = ToPointer<const UINT8>(Entry.TableAddress);
    return Bytes(Start, Start + Entry.TableLength);
  }

  EFI_SMBIOS_PROTOCOL* Smbios = nullptr;
};

TEST_F(SmbiosTest, PublishesQemusStructuresWithAnEntryPoint) {
  ASSERT_EQ(gRecordStore.AddTable(kTables), EFI_SUCCESS);
  const auto& Entry = EntryPoint();
  EXPECT_EQ(std::string(Entry.AnchorString, 4), "_SM_");
  EXPECT_EQ(Sum(&Entry, sizeof Entry), 0);
  // The last 15 bytes of the entry point carry a checksum of their own, inside the range that the
  // first one covers.
  EXPECT_EQ(Sum(Entry.IntermediateAnchorString, 15), 0);
  // The end structure counts too: types 0, 1 and 127.
  EXPECT_EQ(Entry.NumberOfSmbiosStructures, 3);
  // The type 0 structure is the largest: 6 formatted bytes, 7 for the first string with its zero,
  // 2 for the second and 1 closing zero make 16.
  EXPECT_EQ(Entry.MaxStructureSize, 16);
  // The major version is in the high four bits and the minor in the low four.
  EXPECT_EQ(Entry.SmbiosBcdRevision, 0x28);
  EXPECT_EQ(Table(), kTables);
}

TEST_F(SmbiosTest, EditsStructuresThroughTheProtocol) {
  ASSERT_EQ(gRecordStore.AddTable(kTables), EFI_SUCCESS);
  EFI_SMBIOS_HANDLE Handle = 0;
  UINTN Number = 2;
  EXPECT_EQ(Smbios->UpdateString(Smbios, &Handle, &Number, "2.0"), EFI_SUCCESS);
  // The structure has two strings, so number 3 names none.
  Number = 3;
  EXPECT_EQ(Smbios->UpdateString(Smbios, &Handle, &Number, "x"), EFI_NOT_FOUND);
  // One character more than kMaxStringLength. The length is refused although Number was last set
  // to a string that does not exist.
  EXPECT_EQ(Smbios->UpdateString(Smbios, &Handle, &Number, std::string(65, 'x').c_str()),
            EFI_UNSUPPORTED);

  const UINT8 Added[] = {4, 4, 0x34, 0x12, 'c', 'p', 'u', 0, 0};
  // The reserved value asks the store to choose a handle. The 0x1234 inside the record is not
  // used.
  Handle = SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ(Smbios->Add(Smbios, nullptr, &Handle,
                        reinterpret_cast<const EFI_SMBIOS_TABLE_HEADER*>(Added)),
            EFI_SUCCESS);
  EXPECT_EQ(Handle, 0x100);
  // Handle 1 belongs to the system information, so asking for it explicitly is refused.
  Handle = 1;
  EXPECT_EQ(Smbios->Add(Smbios, nullptr, &Handle,
                        reinterpret_cast<const EFI_SMBIOS_TABLE_HEADER*>(Added)),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(Smbios->Remove(Smbios, 1), EFI_SUCCESS);

  std::vector<UINT16> Handles;
  EFI_SMBIOS_TABLE_HEADER* Record;
  // Handle is the cursor: the reserved value starts before the first structure, and each call
  // moves it on. The end structure is not listed.
  for (Handle = SMBIOS_HANDLE_PI_RESERVED;
       Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr) == EFI_SUCCESS;)
    Handles.push_back(Handle);
  EXPECT_EQ(Handles, (std::vector<UINT16>{0, 0x100}));
  const EFI_SMBIOS_TYPE Processor = 4;
  Handle = SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ(Smbios->GetNext(Smbios, &Handle, &Processor, &Record, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Handle, 0x100);

  // The new string makes type 0 two bytes longer, type 1 is gone, and the added structure stands
  // before the end with handle 0x100, stored low byte first as 0, 1.
  const Bytes Expected = {0, 6, 0, 0, 1, 2,   'V', 'e', 'n', 'd', 'o', 'r', 0,    '2',  '.', '0', 0,
                          0, 4, 4, 0, 1, 'c', 'p', 'u', 0,   0,   127, 4,   0xFF, 0xFE, 0,   0};
  EXPECT_EQ(Table(), Expected);
}

TEST_F(SmbiosTest, RefusesStructuresThatAreCutShort) {
  // In turn: a length below the 4-byte header, strings without the second closing zero, a length
  // of 40 in 6 bytes, and a structure without strings that has one zero instead of two.
  for (const Bytes& Damaged : {Bytes{0, 3, 0, 0, 0, 0}, Bytes{0, 6, 0, 0, 1, 2, 'V', 0},
                               Bytes{0, 40, 0, 0, 0, 0}, Bytes{1, 5, 1, 0, 0, 0}}) {
    EXPECT_EQ(gRecordStore.AddTable(Damaged), EFI_INVALID_PARAMETER);
  }
}

// Without a type 0 from QEMU the firmware adds its own, after QEMU's structures; with one, QEMU's
// is the only one.
TEST_F(SmbiosTest, FirmwareInformationIsAddedOnlyWhereQemuGivesNone) {
  // Type 0 takes the first 16 bytes; system information and the end remain, 7 and 6 bytes.
  const Bytes WithoutType0(kTables.begin() + 16, kTables.end());
  ASSERT_EQ(gRecordStore.AddTable(WithoutType0), EFI_SUCCESS);
  ASSERT_EQ(AddFirmwareInformation(gRecordStore), EFI_SUCCESS);
  // The size byte 0x1F counts 64 KiB blocks less one: 32 * 64 KiB = 2 MiB.
  const Bytes Expected = {
      0,    0x18, 0,    1,                                       // Type 0, version 2.8's length.
      1,    2,    0,    0,    3,   0x1F,                         // Strings, no segment, 2 MiB.
      0x80, 0,    0x01, 0,    0,   0,    0,   0,                 // PCI, selectable boot.
      0x01, 0x18,                                                // ACPI; UEFI, virtual machine.
      1,    0,    0xFF, 0xFF,                                    // Release 1.0, no controller.
      'C',  'o',  'r',  'v',  'a', 't',  0,   '1', '.', '0', 0,  // Vendor and version.
      '1',  '2',  '/',  '2',  '9', '/',  '2', '0', '2', '6', 0,  // Release date.
      0};
  const Bytes Found = Table();
  // Must hold before the slice below, whose iterators would be out of range in a shorter table.
  ASSERT_EQ(Found.size(), WithoutType0.size() + Expected.size());
  EXPECT_EQ(Bytes(Found.begin() + 7, Found.end() - 6), Expected);

  // A second call, and a table that has QEMU's, add nothing.
  ASSERT_EQ(AddFirmwareInformation(gRecordStore), EFI_SUCCESS);
  EXPECT_EQ(Table(), Found);
}

TEST_F(SmbiosTest, QemusFirmwareInformationStays) {
  ASSERT_EQ(gRecordStore.AddTable(kTables), EFI_SUCCESS);
  ASSERT_EQ(AddFirmwareInformation(gRecordStore), EFI_SUCCESS);
  EXPECT_EQ(Table(), kTables);
}

// From version 3.1 on the structure carries the extended size too.
TEST_F(SmbiosTest, FirmwareInformationOfVersion3CarriesTheExtendedRomSize) {
  // Replaces the fixture's version 2.8. The entry point then has another GUID and layout, so
  // Table() does not serve here.
  ASSERT_EQ(gRecordStore.Install(3, 1), EFI_SUCCESS);
  ASSERT_EQ(AddFirmwareInformation(gRecordStore), EFI_SUCCESS);
  void* Found = nullptr;
  ASSERT_EQ(LookupConfigurationTable(kSmbios3TableGuid, &Found), EFI_SUCCESS);
  const auto& Entry = *static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT*>(Found);
  // No other structure was added, so the table starts with type 0.
  const auto& Information = *ToPointer<const SMBIOS_FIRMWARE_INFORMATION>(Entry.TableAddress);
  // Two bytes more than the 0x18 of version 2.8, for the extended size, which counts in MiB here.
  EXPECT_EQ(Information.Header.Length, 0x1A);
  EXPECT_EQ(Information.ExtendedRomSize, 2);
}

}  // namespace
