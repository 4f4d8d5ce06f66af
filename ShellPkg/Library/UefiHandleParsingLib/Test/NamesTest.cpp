// Handle numbers and GUID names.
#include <algorithm>

#include <Host/Shell/ShellTest.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/LoadedImage.h>

namespace {

// Names compare through the collation of the shell fixture.
class NamesTest : public ShellTest {};

TEST_F(NamesTest, NumbersHandlesFromOneAndNeverGivesANumberAgain) {
  const UINTN First = HandleParsingGetHandleIndex(gImageHandle);
  EXPECT_EQ(HandleParsingGetHandleByIndex(First), gImageHandle);
  EXPECT_EQ(HandleParsingGetHandleByIndex(0), nullptr);
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  const EFI_HANDLE Early = Install(BlockIo);
  const UINTN EarlyIndex = HandleParsingGetHandleIndex(Early);
  EXPECT_EQ(HandleParsingGetHandleByIndex(EarlyIndex + 1), nullptr);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Early, &EFI_BLOCK_IO_PROTOCOL::kGuid, &BlockIo),
            EFI_SUCCESS);
  EXPECT_EQ(HandleParsingGetHandleByIndex(EarlyIndex), nullptr);
  EXPECT_EQ(HandleParsingGetHandleIndex(Early), 0u);
  // A handle made later gets the next number, even if the database reuses the address.
  const EFI_HANDLE Late = Install(BlockIo);
  EXPECT_EQ(HandleParsingGetHandleIndex(Late), EarlyIndex + 1);
  EXPECT_EQ(HandleParsingGetHandleIndex(nullptr), 0u);
}

std::u16string NameOf(const EFI_GUID& Guid) {
  const PoolString Name = HandleParsingGuidToName(Guid);
  return Name ? std::u16string{Name.View()} : u"(null)";
}

TEST_F(NamesTest, NamesGuidsBothWaysAndTakesRegistrationsOnce) {
  const UINTN Lists = HiiGetAllHandles().size();
  EXPECT_EQ(NameOf(EFI_LOADED_IMAGE_PROTOCOL::kGuid), u"LoadedImage");
  // The names are the strings of a package of the library's own.
  EXPECT_EQ(HiiGetAllHandles().size(), Lists + 1);
  EXPECT_EQ(NameOf("0C95A93D-A006-11D4-BCFA-0080C73C8881"_guid), u"WinNTSerialPort");
  EXPECT_EQ(NameOf("5BE40F57-FA68-4610-BBBF-E9C5FCDAD365"_guid), u"GetPcdInfoProtocol");
  EXPECT_EQ(NameOf(EFI_GUID{}), u"(null)");
  // Two names share a GUID: the first answers, and either finds the GUID.
  constexpr EFI_GUID kEnvironment = "47C7B221-C42A-11D2-8E57-00A0C969723B"_guid;
  EXPECT_EQ(NameOf(kEnvironment), u"ShellEnvironment2");
  ASSERT_NE(HandleParsingNameToGuid(u"shellenvironment"), nullptr);
  EXPECT_EQ(*HandleParsingNameToGuid(u"shellenvironment"), kEnvironment);
  // A name whose GUID is not known here finds nothing.
  EXPECT_EQ(HandleParsingNameToGuid(u"WiFi2"), nullptr);
  constexpr EFI_GUID kNew = "0A0B0C0D-1111-2222-3333-444455556666"_guid;
  EXPECT_EQ(HandleParsingRegisterGuidName(kNew, u"Mine"), EFI_SUCCESS);
  EXPECT_EQ(HandleParsingRegisterGuidName(kNew, u"Again"), EFI_ACCESS_DENIED);
  EXPECT_EQ(HandleParsingRegisterGuidName(EFI_LOADED_IMAGE_PROTOCOL::kGuid, u"X"),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(NameOf(kNew), u"Mine");
  ASSERT_NE(HandleParsingNameToGuid(u"MINE"), nullptr);
  EXPECT_EQ(*HandleParsingNameToGuid(u"MINE"), kNew);
  // The list of known GUIDs ends with the registered one, and holds no unknown row.
  const PoolVector<EFI_GUID> All = HandleParsingGetAllKnownGuids();
  ASSERT_FALSE(All.empty());
  EXPECT_EQ(All.back(), kNew);
  EXPECT_EQ(std::count(All.begin(), All.end(), EFI_GUID{}), 0);
  // The end of the shell takes the package and the registrations away.
  HandleParsingFreeGuidNames();
  EXPECT_EQ(HiiGetAllHandles().size(), Lists);
  EXPECT_EQ(NameOf(kNew), u"(null)");
  HandleParsingFreeGuidNames();
}

}  // namespace
