// Device paths that variables hold: only a path whose nodes and end lie within the data comes back.
#include <cstring>
#include <vector>

#include <Host/DxeTest.h>
#include <Host/HostTest.h>
#include <Library/DevicePathLib.h>

namespace {

constexpr EFI_GUID kVendor = "3C0C7B1A-5F47-4E0B-9A55-2D6A8C2B91E4"_guid;
constexpr CHAR16 kName[] = u"Path";

using Bytes = std::vector<UINT8>;

const Bytes kPciNode = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, 1};
const Bytes kEnd = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

Bytes Joined(const Bytes& First, const Bytes& Second) {
  Bytes All = First;
  All.insert(All.end(), Second.begin(), Second.end());
  return All;
}

class DevicePathVariableTest : public DxeTest {};

TEST_F(DevicePathVariableTest, AWellFormedPathComesBackAsACopy) {
  const Bytes Path = Joined(kPciNode, kEnd);
  Variables.Set(kName, kVendor, Path);
  const PoolDevicePath Read = ReadDevicePathVariable(kName, kVendor);
  ASSERT_TRUE(Read);
  EXPECT_EQ(std::memcmp(Read.Get(), Path.data(), Path.size()), 0);
  Variables.Find(kName, kVendor)->Data[5] = 9;
  EXPECT_EQ(reinterpret_cast<const UINT8*>(Read.Get())[5], 1) << "the copy is the caller's own";
}

TEST_F(DevicePathVariableTest, BytesThatAreNoPathGiveNothing) {
  struct Case {
    const char* Name;
    Bytes Data;
  };
  Bytes Long = kPciNode;
  Long[2] = 0x40;
  Bytes Short = kPciNode;
  Short[2] = 2;
  for (const Case& Each : {Case{"shorter than a node", {0x7F, 0xFF}}, Case{"no end node", kPciNode},
                           Case{"a node longer than the data", Joined(Long, kEnd)},
                           Case{"a node shorter than its header", Joined(Short, kEnd)},
                           Case{"an end that does not fit", Joined(kPciNode, {0x7F, 0xFF, 4})}}) {
    SCOPED_TRACE(Each.Name);
    Variables.Set(kName, kVendor, Each.Data);
    PoolDevicePath Path;
    EXPECT_EQ(ReadDevicePathVariable(kName, kVendor, Path), EFI_COMPROMISED_DATA);
    EXPECT_FALSE(Path);
    EXPECT_FALSE(ReadDevicePathVariable(kName, kVendor));
  }
}

TEST_F(DevicePathVariableTest, AnAbsentVariableGivesGetVariablesStatus) {
  PoolDevicePath Path;
  EXPECT_EQ(ReadDevicePathVariable(kName, kVendor, Path), EFI_NOT_FOUND);
  EXPECT_FALSE(Path);
}

}  // namespace
