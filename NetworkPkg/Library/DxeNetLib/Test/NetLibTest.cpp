// The map, the address classes, and the lookups on a network interface's handles.
#include <cstring>
#include <string>
#include <vector>

#include <Host/DxeTest.h>
#include <Library/NetLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleNetwork.h>

namespace {

class NetLibTest : public DxeTest {};

TEST_F(NetLibTest, MapReusesTheItemRemovedLastAndRefillsBy64) {
  NET_MAP Map;
  NetMapInitialize(&Map);
  std::vector<int> Keys(65);
  const UINTN Before = Memory.LiveCount();
  for (int& Key : Keys) ASSERT_EQ(NetMapAppend(&Map, &Key, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Memory.LiveCount() - Before, 128u);
  EXPECT_EQ(Map.Count, 65u);

  NET_MAP_ITEM* Item = NetMapLookupKey(&Map, &Keys[3]);
  ASSERT_NE(Item, nullptr);
  EXPECT_EQ(NetMapTakeItem(&Map, Item), &Keys[3]);
  EXPECT_FALSE(NetItemInMap(&Map, Item));
  int Extra = 0;
  ASSERT_EQ(NetMapAppend(&Map, &Extra, nullptr), EFI_SUCCESS);
  EXPECT_EQ(NetMapLookupKey(&Map, &Extra), Item);
  EXPECT_EQ(NetMapTakeFirst(&Map), &Keys[0]);
  NetMapRelease(&Map);
  EXPECT_EQ(Memory.LiveCount(), Before);
}

TEST_F(NetLibTest, ForEachVisitsEveryItemWhileItsCallbackRemovesThem) {
  NET_MAP Map;
  NetMapInitialize(&Map);
  int Keys[4];
  for (int& Key : Keys) NetMapAppend(&Map, &Key, nullptr);
  std::vector<void*> Seen;
  auto Take = [](NET_MAP* M, NET_MAP_ITEM* Item, void* Arg) {
    static_cast<std::vector<void*>*>(Arg)->push_back(NetMapTakeItem(M, Item));
    return EFI_SUCCESS;
  };
  EXPECT_EQ(NetMapForEach(&Map, Take, &Seen), EFI_SUCCESS);
  EXPECT_EQ(Seen, (std::vector<void*>{&Keys[0], &Keys[1], &Keys[2], &Keys[3]}));
  EXPECT_TRUE(NetMapIsVacant(&Map));
  NetMapRelease(&Map);
}

TEST_F(NetLibTest, AddressClassesAndUnicast) {
  EXPECT_EQ(NetMaskToPrefixLength(0xFFFFFF00), 24);
  EXPECT_EQ(NetMaskToPrefixLength(0), 0);
  EXPECT_EQ(NetMaskToPrefixLength(0xFF00FF00), 33);
  EXPECT_EQ(NetIp4AddressClass(0xE0000001), kIp4AddressClassD);
  EXPECT_EQ(NetIp4AddressClass(0xF0000001), kIp4AddressClassE);
  EXPECT_EQ(NetIp4AddressClass(0x0A000001), kIp4AddressClassA);
  struct Case {
    UINT32 Address, Mask;
    bool Unicast;
  };
  for (const Case& Each :
       {Case{0xC0A801FF, 0xFFFFFF00, false}, Case{0xC0A80100, 0xFFFFFF00, false},
        Case{0xC0A80101, 0xFFFFFF00, true}, Case{0xC0A80100, 0xFFFFFFFE, true},
        Case{0xC0A80101, 0xFFFFFFFE, true}, Case{0, 0xFFFFFFFF, false},
        Case{0xFFFFFFFF, 0xFFFFFFFF, false}, Case{0xC0A80100, 0xFF00FF00, true}}) {
    EXPECT_EQ(NetIp4IsUnicastAddress(Each.Address, Each.Mask), Each.Unicast) << Each.Address;
  }
}

// A device path of the given nodes and an end node.
std::vector<UINT8> PathOf(std::initializer_list<std::vector<UINT8>> Nodes) {
  std::vector<UINT8> Path;
  for (const auto& Node : Nodes) Path.insert(Path.end(), Node.begin(), Node.end());
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  return Path;
}
const std::vector<UINT8> kPci = {0x01, 0x01, 6, 0, 0, 3};
const std::vector<UINT8> kInstanceEnd = {0x7F, 0x01, 4, 0};
const std::vector<UINT8> kVlan100 = {0x03, 0x14, 6, 0, 100, 0};

TEST_F(NetLibTest, VlanIdComesFromTheFirstVlanNodeEvenAfterAnInstanceEnd) {
  struct Case {
    std::vector<UINT8> Path;
    UINT16 VlanId;
  };
  for (const Case& Each : {Case{PathOf({kPci}), 0}, Case{PathOf({kPci, kVlan100}), 100},
                           Case{PathOf({kPci, kInstanceEnd, kVlan100}), 100}}) {
    const EFI_HANDLE Handle = Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, Each.Path.data());
    EXPECT_EQ(NetReadVlanId(Handle), Each.VlanId);
  }
  EXPECT_EQ(NetReadVlanId(NewHandle()), 0);
}

TEST_F(NetLibTest, MacTextHasTwoDigitsAByteAndTheVlan) {
  EFI_SIMPLE_NETWORK_MODE Mode{};
  Mode.HwAddressSize = 6;
  const UINT8 Mac[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0xAB};
  std::memcpy(Mode.CurrentAddress.Addr, Mac, sizeof(Mac));
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  Snp.Mode = &Mode;
  const EFI_HANDLE Nic = Install(Snp);
  const std::vector<UINT8> Path = PathOf({kPci, kVlan100});
  const EFI_HANDLE Vlan = Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, Path.data(), NewHandle());
  Install(Snp, Vlan);

  CHAR16* Text = nullptr;
  ASSERT_EQ(NetFormatMacText(Nic, nullptr, &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"5254001234AB");
  gBS->FreePool(Text);
  ASSERT_EQ(NetFormatMacText(Vlan, nullptr, &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"5254001234AB\\0064");
  gBS->FreePool(Text);
  EXPECT_EQ(NetFormatMacText(NewHandle(), nullptr, &Text), EFI_UNSUPPORTED);
}

// The NIC's driver opens its protocol by driver, and its children are recorded as openers by
// child controller; only the first names the NIC.
TEST_F(NetLibTest, NicHandleIsTheControllerThatOpenedByDriver) {
  static constexpr EFI_GUID kService = "0E0A4B6C-1D2E-4F30-8A41-5B6C7D8E9F01"_guid;
  int Interface = 0;
  const EFI_HANDLE Nic = Install(kService, &Interface);
  const EFI_HANDLE Driver = NewHandle();
  const EFI_HANDLE Child = NewHandle();
  void* Opened = nullptr;
  ASSERT_EQ(gBS->OpenProtocol(Nic, &kService, &Opened, Driver, Nic, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->OpenProtocol(Nic, &kService, &Opened, Driver, Child,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);
  EXPECT_EQ(NetFindNicHandle(Nic, &kService), Nic);
  const UINTN Live = Memory.LiveCount();
  EXPECT_EQ(NetFindNicHandle(NewHandle(), &kService), nullptr);
  EXPECT_EQ(Memory.LiveCount(), Live);
}

}  // namespace
