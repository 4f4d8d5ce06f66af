// QEMU's tables through a scripted table loader, and the tables that drivers add.
#include <cstring>
#include <string>
#include <vector>

#include <Host/DxeTest.h>
#include <Host/FakeFwCfg.h>
#include <IndustryStandard/QemuLoader.h>
#include <Library/QemuFwCfgLib.h>

#include "TableLoader.h"
#include "TableStore.h"

namespace {

using Bytes = std::vector<UINT8>;

// Offsets in the blob of tables.
constexpr UINT32 kFacs = 0, kDsdt = 64, kFadt = 128, kSsdt = 244, kRsdt = 300;

void Put(Bytes& Blob, UINTN Offset, const void* Data, UINTN Size) {
  std::memcpy(&Blob[Offset], Data, Size);
}

void PutHeader(Bytes& Blob, UINTN Offset, const char* Signature, UINT32 Length,
               UINT8 Revision = 1) {
  EFI_ACPI_DESCRIPTION_HEADER Header{
      .Length = Length, .Revision = Revision, .OemId = {'B', 'O', 'C', 'H', 'S', ' '}};
  std::memcpy(&Header.Signature, Signature, 4);
  Put(Blob, Offset, &Header, sizeof Header);
}

QEMU_LOADER_ENTRY Allocate(const char* File, UINT8 Zone) {
  QEMU_LOADER_ENTRY Entry{QemuLoaderCmdAllocate, {}};
  std::strcpy(Entry.Command.Allocate.File, File);
  Entry.Command.Allocate.Alignment = 64;
  Entry.Command.Allocate.Zone = Zone;
  return Entry;
}

QEMU_LOADER_ENTRY Pointer(const char* From, UINT32 Offset, UINT8 Size, const char* To) {
  QEMU_LOADER_ENTRY Entry{QemuLoaderCmdAddPointer, {}};
  std::strcpy(Entry.Command.AddPointer.PointerFile, From);
  std::strcpy(Entry.Command.AddPointer.PointeeFile, To);
  Entry.Command.AddPointer.PointerOffset = Offset;
  Entry.Command.AddPointer.PointerSize = Size;
  return Entry;
}

QEMU_LOADER_ENTRY Checksum(const char* File, UINT32 Start, UINT32 Length, UINT32 Result) {
  QEMU_LOADER_ENTRY Entry{QemuLoaderCmdAddChecksum, {}};
  std::strcpy(Entry.Command.AddChecksum.File, File);
  Entry.Command.AddChecksum = {{}, Result, Start, Length};
  std::strcpy(Entry.Command.AddChecksum.File, File);
  return Entry;
}

// What QEMU gives a machine: a FACS, DSDT, revision 1 FADT, SSDT and RSDT in one blob, and the root
// pointer in another.
struct QemuTables {
  QemuTables() {
    Tables.resize(344);
    const UINT32 FacsHeader[] = {MakeSignature("FACS"), 64};
    Put(Tables, kFacs, FacsHeader, sizeof FacsHeader);
    PutHeader(Tables, kDsdt, "DSDT", 40);
    PutHeader(Tables, kFadt, "FACP", 116);
    const UINT32 FadtPointers[] = {kFacs, kDsdt};
    Put(Tables, kFadt + 36, FadtPointers, sizeof FadtPointers);
    PutHeader(Tables, kSsdt, "SSDT", 50);
    PutHeader(Tables, kRsdt, "RSDT", 44);
    const UINT32 Entries[] = {kFadt, kSsdt};
    Put(Tables, kRsdt + 36, Entries, sizeof Entries);
    Root.resize(20);
    const UINT64 Signature = kAcpiRootPointerSignature;
    Put(Root, 0, &Signature, 8);
    Put(Root, 16, &kRsdt, 4);

    Commands = {Allocate("etc/acpi/tables", QEMU_LOADER_ALLOCATE_HIGH),
                Allocate("etc/acpi/rsdp", QEMU_LOADER_ALLOCATE_FSEG),
                Pointer("etc/acpi/tables", kFadt + 36, 4, "etc/acpi/tables"),
                Pointer("etc/acpi/tables", kFadt + 40, 4, "etc/acpi/tables"),
                Checksum("etc/acpi/tables", kFadt, 116, kFadt + 9),
                Pointer("etc/acpi/tables", kRsdt + 36, 4, "etc/acpi/tables"),
                Pointer("etc/acpi/tables", kRsdt + 40, 4, "etc/acpi/tables"),
                Checksum("etc/acpi/tables", kRsdt, 44, kRsdt + 9),
                Pointer("etc/acpi/rsdp", 16, 4, "etc/acpi/tables"),
                Checksum("etc/acpi/rsdp", 0, 20, 8)};
  }

  void Serve(FakeFwCfg& Device) const {
    Device.AddFile("etc/acpi/tables", Tables);
    Device.AddFile("etc/acpi/rsdp", Root);
    const auto* First = reinterpret_cast<const UINT8*>(Commands.data());
    Device.AddFile(kQemuTableLoaderFile,
                   Bytes(First, First + Commands.size() * sizeof Commands[0]));
  }

  Bytes Tables, Root;
  std::vector<QEMU_LOADER_ENTRY> Commands;
};

bool SumsToZero(const void* Table, UINTN Size) { return AcpiChecksum(Table, Size) == 0; }

class AcpiTest : public DxeTest {
 protected:
  AcpiTest() {
    EXPECT_EQ(gTableStore.Install(), EFI_SUCCESS);
    Sdt = LocateProtocolOrNull<EFI_ACPI_SDT_PROTOCOL>();
    Table = LocateProtocolOrNull<EFI_ACPI_TABLE_PROTOCOL>();
  }

  EFI_STATUS Load(const QemuTables& Given) {
    Given.Serve(mDevice);
    FwCfgProbe();
    return InstallQemuTables();
  }

  std::vector<EFI_ACPI_SDT_HEADER*> Installed() {
    std::vector<EFI_ACPI_SDT_HEADER*> Found;
    EFI_ACPI_SDT_HEADER* Header;
    EFI_ACPI_TABLE_VERSION Version;
    UINTN Key;
    for (UINTN Index = 0; Sdt->GetAcpiTable(Index, &Header, &Version, &Key) == EFI_SUCCESS; ++Index)
      Found.push_back(Header);
    return Found;
  }

  static std::string Signatures(const std::vector<EFI_ACPI_SDT_HEADER*>& Tables) {
    std::string Text;
    for (const auto* Each : Tables)
      Text.append(reinterpret_cast<const char*>(&Each->Signature), 4) += ' ';
    return Text;
  }

  static const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER& Root() {
    void* Found = nullptr;
    EXPECT_EQ(LookupConfigurationTable(kAcpi20TableGuid, &Found), EFI_SUCCESS);
    return *static_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(Found);
  }

  // The tables that the XSDT lists.
  static std::vector<const EFI_ACPI_DESCRIPTION_HEADER*> Listed() {
    const auto& Xsdt = *ToPointer<const EFI_ACPI_DESCRIPTION_HEADER>(Root().XsdtAddress);
    EXPECT_TRUE(SumsToZero(&Xsdt, Xsdt.Length));
    std::vector<const EFI_ACPI_DESCRIPTION_HEADER*> Tables;
    for (UINTN Offset = sizeof Xsdt; Offset < Xsdt.Length; Offset += 8) {
      UINT64 Address;
      std::memcpy(&Address, reinterpret_cast<const UINT8*>(&Xsdt) + Offset, 8);
      Tables.push_back(ToPointer<const EFI_ACPI_DESCRIPTION_HEADER>(Address));
    }
    return Tables;
  }

  FakeFwCfg mDevice;
  EFI_ACPI_SDT_PROTOCOL* Sdt = nullptr;
  EFI_ACPI_TABLE_PROTOCOL* Table = nullptr;
};

TEST_F(AcpiTest, PublishesQemusTablesLinkedAnew) {
  ASSERT_EQ(Load(QemuTables{}), EFI_SUCCESS);
  const auto Tables = Installed();
  ASSERT_EQ(Signatures(Tables), "FACP FACS DSDT SSDT ");
  const auto& Pointer = Root();
  EXPECT_TRUE(SumsToZero(&Pointer, 20));
  EXPECT_TRUE(SumsToZero(&Pointer, sizeof Pointer));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Pointer.OemId), 6), "BOCHS ");
  EXPECT_EQ(Listed(), (std::vector<const EFI_ACPI_DESCRIPTION_HEADER*>{Tables[0], Tables[3]}));

  const auto& Fadt = *reinterpret_cast<const EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE*>(Tables[0]);
  EXPECT_EQ(Fadt.FirmwareCtrl, ToAddress(Tables[1]));
  EXPECT_EQ(Fadt.Dsdt, ToAddress(Tables[2]));
  for (const auto* Each : {Tables[0], Tables[2], Tables[3]})
    EXPECT_TRUE(SumsToZero(Each, Each->Length));
  EXPECT_EQ(ToAddress(Tables[1]) % 64, 0U);
}

TEST_F(AcpiTest, DriversAddAndRemoveTables) {
  ASSERT_EQ(Load(QemuTables{}), EFI_SUCCESS);
  Bytes Nfit(56);
  PutHeader(Nfit, 0, "NFIT", 56);
  UINTN Key;
  EXPECT_EQ(Table->InstallAcpiTable(Table, Nfit.data(), Nfit.size(), &Key), EFI_SUCCESS);
  EXPECT_EQ(Listed().size(), 3U);
  EXPECT_TRUE(SumsToZero(Listed()[2], 56));
  EXPECT_EQ(Table->InstallAcpiTable(Table, Nfit.data(), 55, &Key), EFI_INVALID_PARAMETER);
  Bytes Fadt(116);
  PutHeader(Fadt, 0, "FACP", 116);
  EXPECT_EQ(Table->InstallAcpiTable(Table, Fadt.data(), Fadt.size(), &Key), EFI_ACCESS_DENIED);
  Bytes Rsdt(36);
  PutHeader(Rsdt, 0, "RSDT", 36);
  EXPECT_EQ(Table->InstallAcpiTable(Table, Rsdt.data(), Rsdt.size(), &Key), EFI_INVALID_PARAMETER);

  EFI_ACPI_SDT_HEADER* Header;
  EFI_ACPI_TABLE_VERSION Version;
  ASSERT_EQ(Sdt->GetAcpiTable(4, &Header, &Version, &Key), EFI_SUCCESS);
  EXPECT_EQ(Table->UninstallAcpiTable(Table, Key), EFI_SUCCESS);
  EXPECT_EQ(Table->UninstallAcpiTable(Table, Key), EFI_NOT_FOUND);
  EXPECT_EQ(Listed().size(), 2U);
}

TEST_F(AcpiTest, RefusesCommandsThatLeaveTheirBlobs) {
  const auto Damaged = [](auto Change) {
    QemuTables Given;
    Change(Given);
    return Given;
  };
  const QemuTables kDamaged[] = {
      Damaged([](QemuTables& Given) { Given.Commands[2].Command.AddPointer.PointerOffset = 342; }),
      Damaged([](QemuTables& Given) { Given.Commands[2].Command.AddPointer.PointerSize = 3; }),
      Damaged([](QemuTables& Given) {
        const UINT32 Far = 4096;
        Put(Given.Tables, kFadt + 36, &Far, 4);
      }),
      Damaged([](QemuTables& Given) { Given.Commands[4].Command.AddChecksum.Length = 1000; }),
      Damaged([](QemuTables& Given) {
        std::strcpy(Given.Commands[3].Command.AddPointer.PointeeFile, "etc/none");
      }),
      Damaged([](QemuTables& Given) {
        const UINT32 Long = 1000;
        Put(Given.Tables, kSsdt + 4, &Long, 4);
      }),
  };
  for (const QemuTables& Each : kDamaged) {
    FakeFwCfg Device;
    Each.Serve(Device);
    FwCfgProbe();
    EXPECT_EQ(InstallQemuTables(), EFI_PROTOCOL_ERROR);
  }
}

}  // namespace
