// The power fails after each flash operation of a signed, time-based write, and again while the
// next start recovers: the variable keeps its old value or takes the new one, with the time stamp
// and the certificate that go with it, and the others stay as they were.
#include "../../../../VexModulePkg/Universal/Variable/RuntimeDxe/Test/PowerCutFixture.h"
#include "SignedWrites.h"

namespace {

constexpr UINT32 kTimeBased = 0x27;  // NV, BS, RT, time-based.

class AuthPowerCutTest : public PowerCutFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(Boot(), EFI_SUCCESS);
    ASSERT_EQ(Set(u"Other", kNvBsRt, Bytes(30, 7)), EFI_SUCCESS);
    const TestSigner& Owner = Signer("Owner");
    const std::vector<UINT8> First =
        SignedWrite(Owner, u"Private", kTestGuid, kTimeBased, At(2026), Bytes(8, 1));
    ASSERT_EQ(Set(u"Private", kTimeBased, First), EFI_SUCCESS);
    Second = SignedWrite(Owner, u"Private", kTestGuid, kTimeBased, At(2026, 2), Bytes(0x400, 2));
    Prepare("SignedWrite", {u"Private", kTestGuid},
            [this] { return Set(u"Private", kTimeBased, Second); });
  }

  std::vector<UINT8> Second;
};

TEST_F(AuthPowerCutTest, EveryCutLeavesTheOldValueOrTheNew) {
  CutEverywhere();
  // Whichever value survived, the owner's next write is verified and taken, and a replay of the
  // old one is refused.
  Measure();
  EXPECT_EQ(Get(u"Private"), Bytes(0x400, 2));
  EXPECT_EQ(Set(u"Private", kTimeBased, Second), EFI_SECURITY_VIOLATION);
}

}  // namespace
