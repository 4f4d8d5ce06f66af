// The initiator name protocol and its variable.
#include <string>

#include <Host/DxeTest.h>

#include "../IScsiAttempt.h"
#include "../IScsiInitiatorName.h"

namespace {

class InitiatorNameTest : public DxeTest {
 protected:
  // Without Size, the call passes the length of Name plus its NUL. With Size, it passes that value
  // as it stands and writes back what the protocol left there.
  EFI_STATUS Set(std::string Name, UINTN* Size = nullptr) {
    // Taken before the resize below, which changes Name.size(). The padding to at least 300 bytes
    // keeps a Size such as 225 inside the buffer.
    UINTN Given = Size != nullptr ? *Size : Name.size() + 1;
    Name.resize(Name.size() + 1 > 300 ? Name.size() + 1 : 300, '\0');
    const EFI_STATUS Status = gIScsiInitiatorName.Set(&gIScsiInitiatorName, &Given, Name.data());
    if (Size != nullptr) *Size = Given;
    return Status;
  }
  std::optional<std::vector<UINT8>> Stored() {
    return Variables.Get(kIScsiInitiatorNameVariable, kIScsiAttemptVendor);
  }
};

TEST_F(InitiatorNameTest, StoresACheckedLowerCaseName) {
  ASSERT_EQ(Set("IQN.2024-05.Org.Corvat:Host-1"), EFI_SUCCESS);
  // The variable holds the final NUL too: 29 characters and one NUL make 30 bytes, and Get reports
  // the same 30.
  const std::string Expected = std::string("iqn.2024-05.org.corvat:host-1") + '\0';
  EXPECT_EQ(Stored(), std::vector<UINT8>(Expected.begin(), Expected.end()));
  char Buffer[224];
  UINTN Size = sizeof Buffer;
  ASSERT_EQ(gIScsiInitiatorName.Get(&gIScsiInitiatorName, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, Expected.size());
  EXPECT_STREQ(Buffer, Expected.c_str());
  // A buffer of 3 bytes is refused, but Size still comes back as the 30 bytes that a second call
  // would need.
  Size = 3;
  EXPECT_EQ(gIScsiInitiatorName.Get(&gIScsiInitiatorName, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Expected.size());
}

TEST_F(InitiatorNameTest, RefusesWhatIsNoName) {
  struct Case {
    const char* Name;
    std::string Text;
    UINTN Size;
    EFI_STATUS Expected;
  };
  // Each size counts the final NUL: "iqn.a b" has 7 characters, hence 8. "iqn.abc" with 7 cuts the
  // NUL off, and 4 + 220 + 1 = 225 is one byte over the limit of 224.
  const Case kCases[] = {{"empty", "", 1, EFI_PROTOCOL_ERROR},
                         {"eui", "eui.0123456789abcdef", 21, EFI_PROTOCOL_ERROR},
                         {"blank", "iqn.a b", 8, EFI_PROTOCOL_ERROR},
                         {"underscore", "iqn.a_b", 8, EFI_PROTOCOL_ERROR},
                         {"size 0", "iqn.a", 0, EFI_INVALID_PARAMETER},
                         {"no final NUL", "iqn.abc", 7, EFI_INVALID_PARAMETER},
                         {"too long", "iqn." + std::string(220, 'a'), 225, EFI_INVALID_PARAMETER}};
  for (const Case& Each : kCases) {
    UINTN Size = Each.Size;
    EXPECT_EQ(Set(Each.Text, &Size), Each.Expected) << Each.Name;
    if (Each.Size > 224) EXPECT_EQ(Size, 224u);
  }
  EXPECT_FALSE(Stored());
  UINTN Size = 10;
  // The variable does not exist at this point, so this result shows that the null buffer is
  // checked before the lookup.
  EXPECT_EQ(gIScsiInitiatorName.Get(&gIScsiInitiatorName, &Size, nullptr), EFI_INVALID_PARAMETER);
  char Buffer[16];
  EXPECT_EQ(gIScsiInitiatorName.Get(&gIScsiInitiatorName, &Size, Buffer), EFI_NOT_FOUND);
}

}  // namespace
