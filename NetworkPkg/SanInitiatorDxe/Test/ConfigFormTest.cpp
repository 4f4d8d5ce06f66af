// The configuration form set on the real HII database and browser: text forms, keywords routed
// through the driver's own RouteConfig, and attempts entered on the page.
#include <cstring>
#include <string>
#include <vector>

#include <Host/FormTest.h>
#include <Library/AllocationLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiServicesLib.h>
#include <Library/PrintLib.h>
#include <Library/StringLib.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>

#include "../IScsiAttemptStore.h"
#include "../IScsiConfig.h"
#include "../IScsiDriver.h"
#include "../IScsiInitiatorName.h"

namespace {

using Data = ISCSI_CONFIG_IFR_NVDATA;

// Wraps the text in a string so that EXPECT_EQ compares characters; two bare CHAR16 pointers would
// be compared as pointers. The text must be terminated and not null.
std::u16string Of(const CHAR16* Text) { return Text; }

// Each test starts with one interface, no attempt and no initiator name set by the fixture. Tests
// then act in one of two ways: they route bytes into the driver with Route and its three wrappers,
// or they list page steps and call Browse. Results are read back from the driver through Extract,
// from the variables through Stored and Order, or from the globals mPrivate and mCallbackInfo.
class ConfigFormTest : public FormTest {
 protected:
  ConfigFormTest() {
    mPrivate = static_cast<ISCSI_MODULE_STATE*>(AllocZeroPool(sizeof(ISCSI_MODULE_STATE)));
    // Zeroed memory is not yet an empty list, so both heads are initialised before a record is
    // linked in and before the form is installed.
    InitListHead(&mPrivate->NicInfoList);
    InitListHead(&mPrivate->AttemptConfigs);
    auto* Nic = static_cast<ISCSI_NIC_RECORD*>(AllocZeroPool(sizeof(ISCSI_NIC_RECORD)));
    Nic->NicIndex = 1;
    Nic->HwAddressSize = 6;
    // The first byte has its two top bits set on purpose. The ISID made from this address has them
    // cleared, 0xC0 becoming 0, and a later check looks for exactly that.
    const UINT8 Mac[] = {0xC0, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(Nic->MacAddress.Addr, Mac, sizeof Mac);
    Nic->BusNumber = 0;
    Nic->DeviceNumber = 3;
    InsertNodeAtTail(&mPrivate->NicInfoList, &Nic->Link);
    // The count and both indexes must agree with the single record linked above, whose NicIndex is
    // 1.
    mPrivate->NicCount = 1;
    mPrivate->MaxNicIndex = 1;
    mPrivate->CurrentNicIndex = 1;
    // GoogleTest's fatal assertions cannot be used in a constructor, so a failed step is reported
    // here and the set-up still goes on.
    EXPECT_EQ(IScsiFormInstall(gImageHandle), EFI_SUCCESS);
    EXPECT_EQ(IScsiCreateAttempts(), EFI_SUCCESS);
    EXPECT_EQ(IScsiAddKeywordQuestions(), EFI_SUCCESS);
  }
  ~ConfigFormTest() override { IScsiFormUnload(gImageHandle); }

  // The size passed to Set counts the terminator, so a name of 27 characters gives 28. A failed
  // assertion here returns from SetName only; the calling test continues.
  static void SetName(const char* Name) {
    UINTN Size = std::strlen(Name) + 1;
    ASSERT_EQ(gIScsiInitiatorName.Set(&gIScsiInitiatorName, &Size, const_cast<char*>(Name)),
              EFI_SUCCESS);
  }

  // Routes Width bytes at Offset of Block, as a keyword handler would.
  static EFI_STATUS Route(const Data& Block, UINTN Offset, UINTN Width) {
    // The header ties the request to this driver's storage by GUID, name and driver handle.
    const PoolString Header =
        HiiConstructConfigHdr(kIScsiConfigGuid, kIScsiVarstoreName, mCallbackInfo->DriverHandle);
    // The 64 extra characters hold the two labels, 8 and 7 characters, at most 16 hex digits for
    // each number, and the terminator: 48 at worst. UnicodeFormat is given the buffer's size in
    // bytes, hence the multiplication.
    std::vector<CHAR16> Request(StrLen(Header.CStr()) + 64);
    UnicodeFormat(Request.data(), Request.size() * sizeof(CHAR16), u"%s&OFFSET=%x&WIDTH=%x",
                  Header.CStr(), Offset, Width);
    EFI_STRING Config = nullptr;
    const CHAR16* Progress = nullptr;
    // BlockToConfig turns only the requested range of Block into a value string. The zeros in the
    // rest of Block therefore never reach the driver as settings.
    EXPECT_EQ(gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, Request.data(),
                                               reinterpret_cast<const UINT8*>(&Block),
                                               sizeof(Block), &Config, &Progress),
              EFI_SUCCESS);
    // The string comes from pool; Owned takes it over and must live until RouteConfig has
    // returned.
    const PoolString Owned = PoolString::Adopt(Config);
    // The driver's own access protocol is called directly, so the status a test sees is the one
    // RouteConfig returned.
    EFI_HII_CONFIG_ACCESS_PROTOCOL& Access = mCallbackInfo->ConfigAccess;
    return Access.RouteConfig(&Access, Owned.CStr(), &Progress);
  }

  // The array length is deduced from the member pointer, so the copy limit and the routed width
  // follow the field's type. A field of N characters is routed as 2N bytes, including the zeros
  // after the text. Text has to fit with its terminator.
  template <UINTN kLength>
  static EFI_STATUS RouteText(CHAR16 (Data::*Field)[kLength], const CHAR16* Text) {
    Data Block{};
    StrCpyS(Block.*Field, kLength, Text);
    // The offset is measured as the distance between the field and the start of a real Block,
    // because offsetof needs a member's name and not a member pointer.
    return Route(
        Block,
        reinterpret_cast<const UINT8*>(&(Block.*Field)) - reinterpret_cast<const UINT8*>(&Block),
        sizeof(Block.*Field));
  }

  // A keyword text of attempt 1's block.
  template <UINTN kLength>
  static EFI_STATUS RouteKeyword(CHAR16 (ISCSI_KEYWORD_TEXTS::*Field)[kLength], const CHAR16* Text,
                                 UINT8 Number = 1) {
    // Attempts count from 1 and the array from 0, so Number 2 fills Keywords[1]. Number must not
    // be 0.
    Data Block{};
    StrCpyS(Block.Keywords[Number - 1].*Field, kLength, Text);
    return Route(Block,
                 reinterpret_cast<const UINT8*>(&(Block.Keywords[Number - 1].*Field)) -
                     reinterpret_cast<const UINT8*>(&Block),
                 sizeof(CHAR16) * kLength);
  }

  // The field holds one byte for each of eight attempts. Only the byte of the chosen attempt is
  // routed, with a width of 1; routing the whole array would also send zeros for the other seven.
  static EFI_STATUS RouteByte(UINT8 (Data::*Field)[8], UINT8 Value, UINT8 Number = 1) {
    Data Block{};
    (Block.*Field)[Number - 1] = Value;
    return Route(Block,
                 reinterpret_cast<const UINT8*>(&(Block.*Field)[Number - 1]) -
                     reinterpret_cast<const UINT8*>(&Block),
                 1);
  }

  // A null request asks for the whole storage. The answer is a configuration string, which
  // ConfigToBlock writes back into a Data so that tests can read fields by name.
  static Data Extract() {
    EFI_HII_CONFIG_ACCESS_PROTOCOL& Access = mCallbackInfo->ConfigAccess;
    const CHAR16* Progress = nullptr;
    EFI_STRING Results = nullptr;
    EXPECT_EQ(Access.ExtractConfig(&Access, nullptr, &Progress, &Results), EFI_SUCCESS);
    const PoolString Owned = PoolString::Adopt(Results);
    Data Block{};
    // Size goes in as the capacity of Block, so it has to be set before the call.
    UINTN Size = sizeof(Block);
    EXPECT_EQ(
        gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Owned.CStr(), &Block, &Size, &Progress),
        EFI_SUCCESS);
    return Block;
  }

  // Returns the raw bytes of the variable named after the attempt, such as "Attempt 2", or nothing
  // if there is none. The attempts are kept under another GUID than the order list.
  std::optional<std::vector<UINT8>> Stored(UINTN Number) {
    CHAR16 Name[16];
    UnicodeFormatFromAscii(Name, "Attempt %d", Number);
    return Variables.Get(Name, kIScsiAttemptVendor);
  }
  // The list holds one byte per attempt, its number, in the order of the attempts.
  std::optional<std::vector<UINT8>> Order() {
    return Variables.Get(u"AttemptOrder", kIScsiConfigGuid);
  }

  // As a member it is constructed before the constructor's body runs, and destroyed after the form
  // has been unloaded. Tests find the text of pop-ups in its static Shown.
  PopUpConsole mConsole;
};

TEST_F(ConfigFormTest, TextFormsOfLunsIsidsMacsAndAddresses) {
  struct LunCase {
    std::vector<UINT8> Lun;
    const CHAR16* Text;
  };
  // A LUN is four units of two bytes, high byte first. Leading zeros of a unit and zero units at
  // the end are dropped, but a zero unit in the middle stays: 12 34, 00 00, 56 78, 00 00 gives
  // 1234-0-5678. All zeros still print one 0.
  const LunCase Luns[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, u"0"},
      {{0, 1, 0, 0, 0, 0, 0, 0}, u"1"},
      {{0x12, 0x34, 0, 0, 0x56, 0x78, 0, 0}, u"1234-0-5678"},
  };
  for (const LunCase& Each : Luns) {
    // The longest text is four units of four digits with three dashes, 19 characters, plus the
    // terminator.
    CHAR16 Text[21];
    IScsiLunToText(Each.Lun.data(), Text);
    EXPECT_EQ(Of(Text), Of(Each.Text));
    UINT8 Back[8];
    CHAR8 Narrow[21];
    // The formatter writes CHAR16 but the parser reads CHAR8, so the round trip needs a conversion
    // in between.
    UnicodeStrToAsciiStrS(Text, Narrow, sizeof(Narrow));
    ASSERT_EQ(IScsiTextToLun(Narrow, Back), EFI_SUCCESS);
    EXPECT_EQ(std::vector<UINT8>(Back, Back + 8), Each.Lun);
  }
  // The nines are a marker: the check after the loop fails if a refused text has overwritten the
  // first byte.
  UINT8 Lun[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // In turn: no text, an empty unit, five digits in a unit, five units, a character that is not a
  // hex digit, and a dash with nothing after it.
  for (const char* Bad : {"", "1--2", "12345", "1-2-3-4-5", "1-x", "1-"}) {
    EXPECT_EQ(IScsiTextToLun(Bad, Lun), EFI_INVALID_PARAMETER) << Bad;
  }
  EXPECT_EQ(Lun[0], 9);

  const UINT8 Mac[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  CHAR16 Text[96];
  // The 5 is added after a backslash as four hex digits; the next call passes 0 and gets no suffix
  // at all.
  IScsiMacToText(Text, 96, 5, 6, Mac);
  EXPECT_EQ(Of(Text), u"00:11:22:33:44:55\\0005");
  IScsiMacToText(Text, 96, 0, 6, Mac);
  EXPECT_EQ(Of(Text), u"00:11:22:33:44:55");
  // Eight characters include the terminator, so seven remain and the cut falls in the middle of
  // the third byte.
  IScsiMacToText(Text, 8, 5, 6, Mac);  // Cut at the buffer, still terminated.
  EXPECT_EQ(Of(Text), u"00:11:2");

  EFI_IP_ADDRESS Six{};
  // Bytes 2 to 14 stay zero, so the six middle groups must collapse into one double colon and the
  // last group must lose its leading zeros.
  Six.v6.Addr[0] = 0xFE;
  Six.v6.Addr[1] = 0x80;
  Six.v6.Addr[15] = 0x01;
  IScsiIpToText(Six, true, Text, 96);
  EXPECT_EQ(Of(Text), u"fe80::1");

  UINT8 Isid[6] = {0x80, 0x01, 0x02, 0x03, 0x04, 0x05};
  CHAR16 IsidText[13];
  IScsiIsidToText(IsidText, Isid);
  EXPECT_EQ(Of(IsidText), u"800102030405");
  // The text sets only the last three bytes: AB goes to byte 3, CD to byte 4 and EF to byte 5.
  EXPECT_EQ(IScsiParseIsid(Isid, u"ABCDEF"), EFI_SUCCESS);
  EXPECT_EQ(Isid[3], 0xAB);
  EXPECT_EQ(Isid[5], 0xEF);
  // The first five digits are valid, so a parser that wrote as it read would leave 0x12 in byte 3.
  // The last check of this test sees that it still holds 0xAB.
  EXPECT_EQ(IScsiParseIsid(Isid, u"12345G"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(IScsiParseIsid(Isid, u"1234"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Isid[3], 0xAB);
}

TEST_F(ConfigFormTest, AttemptListsRefuseZeroRepeatsNineAndMoreThanEight) {
  UINT8 Numbers[8];
  // The numbers land in the order of the text and the remaining places are zero, here 1, 3, 0.
  // Zero thus means an unused place, which fits with attempt 0 being refused below.
  ASSERT_EQ(IScsiParseAttemptList(u"attempt:1 attempt:3", IScsiListMode::New, Numbers),
            EFI_SUCCESS);
  EXPECT_EQ(Numbers[0], 1);
  EXPECT_EQ(Numbers[1], 3);
  EXPECT_EQ(Numbers[2], 0);
  // The keyword is matched with its case, so a capital A is refused. The last text has nine
  // entries; since only 1 to 8 are valid, its ninth has to repeat a number.
  for (const CHAR16* Bad :
       {u"", u"attempt:0", u"attempt:1 attempt:1", u"attempt:9", u"Attempt:1", u"attempt:x",
        u"attempt:1 attempt:2 attempt:3 attempt:4 attempt:5 attempt:6 attempt:7 attempt:8 "
        u"attempt:1"}) {
    EXPECT_EQ(IScsiParseAttemptList(Bad, IScsiListMode::New, Numbers), EFI_INVALID_PARAMETER);
  }
  // Nothing is loaded yet, so no number names an existing attempt.
  EXPECT_EQ(IScsiParseAttemptList(u"attempt:1", IScsiListMode::Existing, Numbers),
            EFI_INVALID_PARAMETER);
}

// The steps build on each other: attempts 2 and 5 are added once, then changed, reordered and
// partly deleted. Moving a step changes what the later ones find.
TEST_F(ConfigFormTest, KeywordsAddConfigureOrderAndDeleteAttempts) {
  // Without an initiator name the lists are refused.
  EXPECT_NE(RouteText(&Data::iSCSIAddAttempts, u"attempt:2"), EFI_SUCCESS);
  EXPECT_NE(PopUpConsole::Shown.find(u"please configure iSCSI initiator name first"),
            std::u16string::npos);
  SetName("iqn.2024-05.org.corvat:host");
  // One bad number refuses the whole list. The valid attempt 2 is not added either, and the next
  // line can still ask for it as new.
  EXPECT_EQ(RouteText(&Data::iSCSIAddAttempts, u"attempt:2 attempt:9"), EFI_INVALID_PARAMETER);
  ASSERT_EQ(RouteText(&Data::iSCSIAddAttempts, u"attempt:2 attempt:5"), EFI_SUCCESS);
  EXPECT_EQ(Order(), (std::vector<UINT8>{2, 5}));
  const auto Two = Stored(2);
  ASSERT_TRUE(Two);
  // The saved bytes are checked by their offsets and not through the record type, so a change in
  // the stored layout fails here even if the code agrees with itself.
  EXPECT_EQ((*Two)[1048], 1);  // Active,
  EXPECT_EQ((*Two)[16], 1);    // on interface 1,
  EXPECT_EQ((*Two)[476], 0);   // ISID byte 0: C0 with the top bits cleared.

  // Numbers: limits and the port's default.
  EXPECT_EQ(RouteByte(&Data::iSCSIBootEnable, 3), EFI_INVALID_PARAMETER);
  // Attempt 2 is loaded, so this refusal and the next come from the value, unlike the one for
  // attempt 4, which comes from the attempt.
  EXPECT_EQ(RouteByte(&Data::iSCSIIpAddressType, 3, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RouteByte(&Data::iSCSIAuthenticationMethod, 2, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RouteByte(&Data::iSCSIBootEnable, 1, 4), EFI_INVALID_PARAMETER);  // Not loaded.
  ASSERT_EQ(RouteByte(&Data::iSCSIBootEnable, 1, 2), EFI_SUCCESS);
  // Two attempts exist but the count is 1: it follows enabled attempts, not loaded ones. Deleting
  // attempt 2 below brings it back to 0.
  EXPECT_EQ(mPrivate->SinglePathCount, 1);
  Data Port{};
  Port.iSCSITargetTcpPort[1] = 0;
  // Ports take two bytes each, so attempt 2 lies 2 bytes into the array. A port of 0 is replaced
  // by the default, 3260 or 0x0CBC, whose low byte 0xBC is stored first.
  ASSERT_EQ(Route(Port, offsetof(Data, iSCSITargetTcpPort) + 2, 2), EFI_SUCCESS);
  EXPECT_EQ(Stored(2)->at(182), 0xBC);

  // Refused texts change nothing.
  ASSERT_EQ(RouteKeyword(&ISCSI_KEYWORD_TEXTS::iSCSITargetName, u"iqn.2000-01.a:b:c", 2),
            EFI_SUCCESS);
  // A valid name was stored just before, so Kept can show that this refused one did not replace
  // it.
  EXPECT_EQ(RouteKeyword(&ISCSI_KEYWORD_TEXTS::iSCSITargetName, u"eui.1234", 2),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(RouteKeyword(&ISCSI_KEYWORD_TEXTS::iSCSILUN, u"1-x", 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RouteKeyword(&ISCSI_KEYWORD_TEXTS::iSCSIISID, u"12", 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RouteKeyword(&ISCSI_KEYWORD_TEXTS::iSCSIChapSecret, u"short", 2),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(RouteKeyword(&ISCSI_KEYWORD_TEXTS::iSCSIChapUsername, u"user", 2), EFI_SUCCESS);
  // Read only after all the refusals and one accepted user name. That last save would also have
  // written out anything a refused text had left in the loaded record.
  const auto Kept = Stored(2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Kept->data() + 224)), "iqn.2000-01.a:b:c");
  EXPECT_EQ(Kept->at(479), 0x33);     // The ISID as the MAC gave it.
  EXPECT_EQ(Kept->at(759 + 127), 0);  // No secret was kept.

  // A stored secret is shown as asterisks, which routed back leave it as it is.
  ASSERT_EQ(RouteKeyword(&ISCSI_KEYWORD_TEXTS::iSCSIChapSecret, u"0123456789abcdef", 2),
            EFI_SUCCESS);
  // The text fields of attempt 2 are in Keywords[1] here too.
  Data Shown = Extract();
  EXPECT_EQ(Of(Shown.Keywords[1].iSCSIChapSecret), Of(kIScsiHiddenSecret));
  EXPECT_EQ(Of(Shown.Keywords[1].iSCSITargetName), u"iqn.2000-01.a:b:c");
  // Every entry is followed by a space, the last one included.
  EXPECT_EQ(Of(Shown.iSCSIDisplayAttemptList), u"Attempt:2 Attempt:5 ");
  EXPECT_EQ(Of(Shown.iSCSIMacAddr), u"C0:11:22:33:44:55");
  ASSERT_EQ(RouteKeyword(&ISCSI_KEYWORD_TEXTS::iSCSIChapSecret, kIScsiHiddenSecret, 2),
            EFI_SUCCESS);
  // The variable is read, because Extract would show asterisks for either secret. Had the routed
  // asterisks been taken as a new secret, they would be stored here.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Stored(2)->data() + 759 + 127)),
            "0123456789abcdef");

  // Order, then delete.
  EXPECT_EQ(RouteText(&Data::iSCSIAttemptOrder, u"attempt:5 attempt:5"), EFI_INVALID_PARAMETER);
  ASSERT_EQ(RouteText(&Data::iSCSIAttemptOrder, u"attempt:5"), EFI_SUCCESS);
  // Only attempt 5 was named. It moves to the front and the unnamed attempt 2 keeps its place
  // behind it, so 2, 5 becomes 5, 2.
  EXPECT_EQ(Order(), (std::vector<UINT8>{5, 2}));
  ASSERT_EQ(RouteText(&Data::iSCSIDeleteAttempts, u"attempt:2"), EFI_SUCCESS);
  EXPECT_EQ(Order(), (std::vector<UINT8>{5}));
  // Deleting does not remove the variable. It stays with its active byte cleared, while the number
  // leaves the order list.
  EXPECT_EQ(Stored(2)->at(1048), 0);
  EXPECT_EQ(mPrivate->SinglePathCount, 0);
  EXPECT_EQ(mPrivate->AttemptCount, 1);
}

TEST_F(ConfigFormTest, RoutingWithoutAnOffsetOrWithANameAppliesNoField) {
  SetName("iqn.2024-05.org.corvat:host");
  const PoolString Header =
      HiiConstructConfigHdr(kIScsiConfigGuid, kIScsiVarstoreName, mCallbackInfo->DriverHandle);
  EFI_HII_CONFIG_ACCESS_PROTOCOL& Access = mCallbackInfo->ConfigAccess;
  const CHAR16* Progress = nullptr;
  // The header alone names the storage but no range in it, and that is refused.
  EXPECT_EQ(Access.RouteConfig(&Access, Header.CStr(), &Progress), EFI_INVALID_PARAMETER);

  Data Block{};
  // This name differs from the one set above, so that a change can be told from no change.
  StrCpyS(Block.InitiatorName, 224, u"iqn.2024-06.org.corvat:other");
  StrCpyS(Block.iSCSIAddAttempts, 96, u"attempt:1");
  // One range starts at offset 0 and stops before iSCSIAttemptOrder. The name in it is applied and
  // the add list is not, although a name was already set and the list itself is valid.
  ASSERT_EQ(Route(Block, 0, offsetof(Data, iSCSIAttemptOrder)), EFI_SUCCESS);
  CHAR8 Name[224];
  UINTN Size = sizeof(Name);
  ASSERT_EQ(gIScsiInitiatorName.Get(&gIScsiInitiatorName, &Size, Name), EFI_SUCCESS);
  EXPECT_STREQ(Name, "iqn.2024-06.org.corvat:other");
  EXPECT_EQ(mPrivate->AttemptCount, 0);
}

// Deleting an attempt and freeing its record are separate steps when a session uses it. The lookup
// stops finding it at once, but the record must live until IScsiSessionEnded.
TEST_F(ConfigFormTest, DeletingAnAttemptInUseKeepsItUntilItsSessionEnds) {
  SetName("iqn.2024-05.org.corvat:host");
  ASSERT_EQ(RouteText(&Data::iSCSIAddAttempts, u"attempt:1"), EFI_SUCCESS);
  ISCSI_SESSION_RECORD Session{};
  // The session points at the loaded record itself, so it has to be taken before the attempt is
  // deleted; afterwards the lookup gives null.
  Session.ConfigData = IScsiFindAttemptByIndex(1);
  IScsiSessionStarted(Session);
  ASSERT_EQ(RouteText(&Data::iSCSIDeleteAttempts, u"attempt:1"), EFI_SUCCESS);
  EXPECT_EQ(IScsiFindAttemptByIndex(1), nullptr);
  EXPECT_EQ(Session.ConfigData->AttemptConfigIndex, 1);  // Still readable under ASan.
  IScsiSessionEnded(Session);
  // The session's pointer is cleared at its end, so it cannot be followed to a released record.
  EXPECT_EQ(Session.ConfigData, nullptr);
}

// The page steps are written down in the order a user would take them. The stored result is read
// only after the call of Browse.
TEST_F(ConfigFormTest, AnAttemptEnteredOnThePageIsSavedAndListed) {
  SetName("iqn.2024-05.org.corvat:host");
  Choose(u"Add an Attempt");
  Choose(u"MAC C0:11:22:33:44:55");
  Look([](const Screen& Page) { EXPECT_EQ(Page.Title, u"Attempt Configuration"); });
  Pick(u"iSCSI Mode", u"Enabled");
  Pick(u"Authentication Type", u"None");
  // The two leading spaces are part of the prompt and are needed to find the question.
  Type(u"  Initiator IP Address", u"10.0.2.15");
  Type(u"  Initiator Subnet Mask", u"255.255.255.0");
  Type(u"  Target Name", u"iqn.2000-01.a:b:c");
  Type(u"  Target Address", u"10.0.2.2");
  Type(u"  Boot LUN", u"1");
  Choose(u"Save Changes");
  // Saving leaves the attempt's page for the one it was opened from.
  Look([](const Screen& Page) { EXPECT_EQ(Page.Title, u"MAC Selection"); });
  PressEsc();
  Look([](const Screen& Page) {
    EXPECT_EQ(Page.Title, u"iSCSI Configuration");
    // Indexing a page by a prompt it lacks throws std::out_of_range, so the absence of an
    // exception shows that the entry is listed.
    EXPECT_NO_THROW(Page[u"Attempt 1"]);
  });
  // The list entry opens the attempt again although its id is also a keyword question's.
  Choose(u"Attempt 1");
  Look([](const Screen& Page) {
    EXPECT_EQ(Page[u"  Target Name"].Text, u"iqn.2000-01.a:b:c");
    EXPECT_EQ(Page[u"  Target Address"].Text, u"10.0.2.2");
  });
  Browse(mCallbackInfo->HiiHandle);
  const auto One = Stored(1);
  ASSERT_TRUE(One);
  // Saving on the page must give the same stored layout as the keywords do: the mode at byte 184,
  // the target name from byte 224.
  EXPECT_EQ(One->at(184), kIScsiEnabled);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(One->data() + 224)), "iqn.2000-01.a:b:c");
  EXPECT_EQ(One->at(448), 10);  // Target address.
  EXPECT_EQ(Order(), (std::vector<UINT8>{1}));
  EXPECT_EQ(mPrivate->SinglePathCount, 1);
}

}  // namespace

namespace {

// The attempts are added by keyword, so this test covers only the two list pages and their
// commits.
TEST_F(ConfigFormTest, ThePagesReorderAndDeleteAttempts) {
  SetName("iqn.2024-05.org.corvat:host");
  ASSERT_EQ(RouteText(&Data::iSCSIAddAttempts, u"attempt:2 attempt:5"), EFI_SUCCESS);
  Choose(u"Change Attempt Order");
  Look([](const Screen& Page) {
    EXPECT_EQ(Page[u"Change Attempt Order"].Options,
              (std::vector<std::u16string>{u"Attempt 2", u"Attempt 5"}));
  });
  // The list is given by attempt numbers, not by positions.
  Reorder(u"Change Attempt Order", {5, 2});
  Choose(u"Commit Changes and Exit");
  Choose(u"Delete Attempts");
  Toggle(u"Attempt 2");
  Choose(u"Commit Changes and Exit");
  Look([](const Screen& Page) {
    EXPECT_EQ(Page.Title, u"iSCSI Configuration");
    EXPECT_NO_THROW(Page[u"Attempt 5"]);
    EXPECT_THROW(Page[u"Attempt 2"], std::out_of_range);
  });
  Browse(mCallbackInfo->HiiHandle);
  EXPECT_EQ(Order(), (std::vector<UINT8>{5}));
  // The page leaves the same traces as the delete keyword: the variable remains, inactive, and
  // only attempt 5 is in the order.
  EXPECT_EQ(Stored(2)->at(1048), 0);
  EXPECT_EQ(mPrivate->AttemptCount, 1);
}

TEST_F(ConfigFormTest, APageSecretShowsAsAsterisksAndARefusedNameKeepsTheOldOne) {
  SetName("iqn.2024-05.org.corvat:host");
  ASSERT_EQ(RouteText(&Data::iSCSIAddAttempts, u"attempt:1"), EFI_SUCCESS);
  ASSERT_EQ(RouteKeyword(&ISCSI_KEYWORD_TEXTS::iSCSITargetName, u"iqn.2000-01.a:b:c"), EFI_SUCCESS);
  ASSERT_EQ(RouteKeyword(&ISCSI_KEYWORD_TEXTS::iSCSIChapSecret, u"0123456789abcdef"), EFI_SUCCESS);
  Choose(u"Attempt 1");
  Look(
      [](const Screen& Page) { EXPECT_EQ(Page[u"    CHAP Secret"].Text, Of(kIScsiHiddenSecret)); });
  // The name is of the eui form, which is refused with a pop-up; the valid name routed above must
  // survive.
  Type(u"  Target Name", u"eui.0123");
  Look([](const Screen&) {
    EXPECT_NE(PopUpConsole::Shown.find(u"Invalid iSCSI Name!"), std::u16string::npos);
  });
  Browse(mCallbackInfo->HiiHandle);
  // The loaded record is read here, not the variable. The page was opened with asterisks in the
  // secret's field, and they must not have become the secret.
  const ISCSI_ATTEMPT_RECORD* Attempt = IScsiFindAttemptByIndex(1);
  EXPECT_STREQ(Attempt->SessionConfigData.TargetName, "iqn.2000-01.a:b:c");
  EXPECT_STREQ(Attempt->AuthConfig.CHAPSecret, "0123456789abcdef");
}

}  // namespace

namespace {

TEST_F(ConfigFormTest, TheInterfaceKeywordHoldsOnlyWholeAddresses) {
  // The fixture already has interface 1, so these five make six. Each address is zero but for its
  // last byte, which tells the entries apart.
  for (UINT8 Index = 2; Index <= 6; ++Index) {
    auto* Nic = static_cast<ISCSI_NIC_RECORD*>(AllocZeroPool(sizeof(ISCSI_NIC_RECORD)));
    Nic->NicIndex = Index;
    Nic->HwAddressSize = 6;
    Nic->MacAddress.Addr[5] = Index;
    InsertNodeAtTail(&mPrivate->NicInfoList, &Nic->Link);
    // Kept in step with the list by hand, as in the fixture.
    ++mPrivate->NicCount;
  }
  const Data Shown = Extract();
  // The length is bounded by 96 characters, so a text that filled its field without a terminator
  // would not be read past the end.
  const std::u16string Text(Shown.iSCSIMacAddr, StrnLenS(Shown.iSCSIMacAddr, 96));
  // An address takes 17 characters and one separator stands between two: five need 89, and six
  // would exceed the 96. The sixth is left out whole, so the text must end with that of interface
  // 5.
  EXPECT_EQ(Text.size(), 5 * 17 + 4u);  // Six would need 107 characters.
  EXPECT_EQ(Text.substr(Text.size() - 17), u"00:00:00:00:00:05");
}

}  // namespace
