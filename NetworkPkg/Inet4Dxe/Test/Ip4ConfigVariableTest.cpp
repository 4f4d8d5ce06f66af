// The stored configuration: its exact bytes, damaged variables, and the form's address text.
#include <cstring>
#include <string>
#include <vector>

#include <Host/DxeTest.h>
#include <Library/NetBufferLib.h>

#include "../Ip4ConfigVariable.h"
#include "../Ip4Text.h"

namespace {

constexpr CHAR16 kName[] = u"525400123456";
const UINT8 kPolicyStatic[] = {0, 0, 0, 0};
const UINT8 kManual[] = {10, 0, 2, 15, 255, 255, 255, 0};
const UINT8 kGateway[] = {10, 0, 2, 2};

// A space steps At back by one so that the loop's step of two moves on by one; at index 0 the
// unsigned At wraps and comes back to 1. Each group between spaces therefore needs an even number
// of digits, and a lone last digit is dropped without notice.
std::vector<UINT8> FromHex(const std::string& Hex) {
  std::vector<UINT8> Bytes;
  for (UINTN At = 0; At + 1 < Hex.size(); At += 2) {
    if (Hex[At] == ' ') {
      --At;
      continue;
    }
    Bytes.push_back(static_cast<UINT8>(std::stoul(Hex.substr(At, 2), nullptr, 16)));
  }
  return Bytes;
}

// Static, one address, one gateway, as `ifconfig -s eth0 static 10.0.2.15 255.255.255.0
// 10.0.2.2` leaves it.
const std::vector<UINT8> kStaticVariable = FromHex(
    "47ed0300 340000000400000001000000 2c0000000800000002000000 280000000400000003000000 "
    "0a000202 0a00020fffffff00 00000000");

class Ip4ConfigVariableTest : public DxeTest {
 protected:
  // The sum is taken with its own two bytes at zero, and its complement is stored low byte first:
  // the known bytes sum to 0x12B8, and ~0x12B8 = 0xED47 is stored as 47 ED. A damaged copy is
  // resealed because otherwise the checksum alone could get it rejected and the check under test
  // would not be reached. Bytes is a copy, so the caller's vector stays as it was.
  static std::vector<UINT8> Resealed(std::vector<UINT8> Bytes) {
    Bytes[0] = Bytes[1] = 0;
    const UINT16 Sum = static_cast<UINT16>(~NetBlockSum16(Bytes.data(), Bytes.size()));
    Bytes[0] = static_cast<UINT8>(Sum);
    Bytes[1] = static_cast<UINT8>(Sum >> 8);
    return Bytes;
  }
};

TEST_F(Ip4ConfigVariableTest, StaticConfigurationHasItsKnownBytesAndReadsBack) {
  // Records follow this order, but their data fills the variable from its end: the policy lies at
  // 0x34, the address at 0x2C and the gateway at 0x28, straight after the 4-byte head and three
  // 12-byte records. Swapping items here changes the expected bytes.
  const IP4_CONFIG_STORED_ITEM Items[] = {{Ip4Config2DataTypePolicy, kPolicyStatic},
                                          {Ip4Config2DataTypeManualAddress, kManual},
                                          {Ip4Config2DataTypeGateway, kGateway}};
  ASSERT_EQ(Ip4ConfigVariableWrite(kName, Items), EFI_SUCCESS);
  const HostVariables::Variable* Stored = Variables.Find(kName, EFI_IP4_CONFIG2_PROTOCOL::kGuid);
  ASSERT_NE(Stored, nullptr);
  EXPECT_EQ(Stored->Data, kStaticVariable);
  EXPECT_EQ(Stored->Attributes, kIp4ConfigVariableAttributes);

  Ip4ConfigStoredItems Read;
  ASSERT_EQ(Ip4ConfigVariableRead(kName, Read), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Read[Ip4Config2DataTypeManualAddress].begin(),
                               Read[Ip4Config2DataTypeManualAddress].end()),
            std::vector<UINT8>(std::begin(kManual), std::end(kManual)));
  EXPECT_EQ(Read[Ip4Config2DataTypeGateway].size(), 4u);
  EXPECT_EQ(Read[Ip4Config2DataTypePolicy].size(), 4u);
  EXPECT_TRUE(Read[Ip4Config2DataTypeDnsServer].empty());
}

TEST_F(Ip4ConfigVariableTest, ADamagedVariableIsDeletedAndNotUsed) {
  struct Case {
    const char* What;
    std::vector<UINT8> Bytes;
  };
  std::vector<UINT8> BadSum = kStaticVariable;
  BadSum[0] ^= 1;
  // Offsets into the known bytes: 12 is the first record's type, 16 the second's data offset (0x50
  // is past the 56-byte end), 0x34 the policy value, 8 the policy's size and 2 the record count,
  // where 9 records would need 4 + 9 * 12 = 112 bytes.
  std::vector<UINT8> UnknownType = kStaticVariable;
  UnknownType[12] = 5;
  std::vector<UINT8> OutsideData = kStaticVariable;
  OutsideData[16] = 0x50;
  std::vector<UINT8> BadPolicy = kStaticVariable;
  BadPolicy[0x34] = 2;
  std::vector<UINT8> LongPolicy = kStaticVariable;
  LongPolicy[8] = 8;
  std::vector<UINT8> TooManyRecords = kStaticVariable;
  TooManyRecords[2] = 9;
  // BadSum is not resealed, as its sum is the damage. The three bytes of the last case sum to
  // 0xFFFF, as a sealed block does, so its length has to give it away.
  const Case Cases[] = {{"checksum", BadSum},
                        {"type", Resealed(UnknownType)},
                        {"data outside", Resealed(OutsideData)},
                        {"policy value", Resealed(BadPolicy)},
                        {"policy size", Resealed(LongPolicy)},
                        {"count", Resealed(TooManyRecords)},
                        {"cut short", std::vector<UINT8>{0xFF, 0xFF, 0}}};
  for (const Case& Each : Cases) {
    // Written anew each round, since the read before it must have deleted the variable.
    Variables.Set(kName, EFI_IP4_CONFIG2_PROTOCOL::kGuid, Each.Bytes, kIp4ConfigVariableAttributes);
    Ip4ConfigStoredItems Read;
    EXPECT_EQ(Ip4ConfigVariableRead(kName, Read), EFI_NOT_FOUND) << Each.What;
    EXPECT_EQ(Variables.Find(kName, EFI_IP4_CONFIG2_PROTOCOL::kGuid), nullptr) << Each.What;
    for (const PoolBytes& Item : Read) EXPECT_TRUE(Item.empty()) << Each.What;
  }
  Ip4ConfigStoredItems Read;
  EXPECT_EQ(Ip4ConfigVariableRead(kName, Read), EFI_NOT_FOUND);  // None at all.
}

TEST_F(Ip4ConfigVariableTest, AddressTextKeepsItsLenientForms) {
  struct Case {
    const CHAR16* Text;
    bool Valid;
    EFI_IPv4_ADDRESS Address;
  };
  const Case Cases[] = {{u"192.168.10.12", true, {{192, 168, 10, 12}}},
                        {u"10..2.15", true, {{10, 0, 2, 15}}},  // An empty octet is 0.
                        {u"10.0.2.15.", true, {{10, 0, 2, 15}}},
                        {u"10.0.2.15..", false, {}},
                        {u"10.0.2", false, {}},
                        {u"10.0.2.256", false, {}},
                        {u"10.0.2.1a", false, {}},
                        {u"10.0.2.1.5", false, {}}};
  for (const Case& Each : Cases) {
    EFI_IPv4_ADDRESS Address{};
    EXPECT_EQ(Ip4TextToAddress(Each.Text, Address) == EFI_SUCCESS, Each.Valid)
        << std::string(Each.Text, Each.Text + std::char_traits<CHAR16>::length(Each.Text));
    if (Each.Valid) EXPECT_EQ(std::memcmp(Address.Addr, Each.Address.Addr, 4), 0);
  }
  // The text below is the longest there is: 15 characters and the terminator have to fit.
  CHAR16 Text[kIp4AddressTextLength];
  Ip4AddressToText({{255, 255, 255, 255}}, Text);
  EXPECT_EQ(std::u16string(Text), u"255.255.255.255");
}

TEST_F(Ip4ConfigVariableTest, DnsListsAndMaskLengths) {
  PoolVector<EFI_IPv4_ADDRESS> List;
  ASSERT_EQ(Ip4TextToAddressList(u"192.168.10.8 192.168.10.9", List), EFI_SUCCESS);
  ASSERT_EQ(List.size(), 2u);
  EXPECT_EQ(List.data()[1].Addr[3], 9);
  EXPECT_EQ(Ip4TextToAddressList(u"", List), EFI_SUCCESS);
  EXPECT_TRUE(List.empty());
  // The first address is good, so the empty list shows that no partial result is left.
  EXPECT_EQ(Ip4TextToAddressList(u"192.168.10.8 nonsense", List), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(List.empty());

  EXPECT_EQ(Ip4FormMaskLength({{255, 255, 255, 0}}), 24u);
  // Sixteen bits are set here, but not in one run from the top, which gives 0.
  EXPECT_EQ(Ip4FormMaskLength({{255, 0, 255, 0}}), 0u);
  EXPECT_EQ(Ip4FormMaskLength({{255, 255, 255, 255}}), 32u);
}

}  // namespace
