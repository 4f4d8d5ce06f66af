// What the boot manager library's tests share: device paths and stored options made by hand, and a
// fixture with the device-path protocols.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <Guid/GlobalVariable.h>
#include <Host/DxeTest.h>
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Library/BootManagerLib.h>
#include <Library/DevicePathProtocolsLib.h>

using Bytes = std::vector<UINT8>;

// A path of PCI nodes with these device numbers, then the end.
inline Bytes PciPath(std::initializer_list<UINT8> Devices) {
  Bytes Path;
  for (const UINT8 Device : Devices) {
    const PCI_DEVICE_PATH Node{kNodeHeader<PCI_DEVICE_PATH>, 0, Device};
    const auto* const Raw = reinterpret_cast<const UINT8*>(&Node);
    Path.insert(Path.end(), Raw, Raw + sizeof Node);
  }
  const auto* const End = reinterpret_cast<const UINT8*>(&kEndDevicePathNode);
  Path.insert(Path.end(), End, End + sizeof kEndDevicePathNode);
  return Path;
}

inline const EFI_DEVICE_PATH_PROTOCOL* AsPath(const Bytes& Path) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path.data());
}

inline Bytes Utf16(const std::u16string& Text) {
  Bytes Result(reinterpret_cast<const UINT8*>(Text.c_str()),
               reinterpret_cast<const UINT8*>(Text.c_str() + Text.size() + 1));
  return Result;
}

// A stored load option: its header, the description, FilePathListLength bytes of Paths, the data.
inline Bytes StoredOption(UINT32 Attributes, const std::u16string& Description, const Bytes& Paths,
                          const Bytes& Data = {}, std::optional<UINT16> ListLength = {}) {
  Bytes Value(6);
  std::memcpy(Value.data(), &Attributes, 4);
  const UINT16 Length = ListLength.value_or(static_cast<UINT16>(Paths.size()));
  std::memcpy(Value.data() + 4, &Length, 2);
  for (const Bytes& Part : {Utf16(Description), Paths, Data}) {
    Value.insert(Value.end(), Part.begin(), Part.end());
  }
  return Value;
}

inline Bytes Order(std::initializer_list<UINT16> Numbers) {
  Bytes Value(Numbers.size() * 2);
  std::memcpy(Value.data(), std::data(Numbers), Value.size());
  return Value;
}

inline const Bytes kMarker{reinterpret_cast<const UINT8*>(&kAutoCreatedOptionGuid),
                           reinterpret_cast<const UINT8*>(&kAutoCreatedOptionGuid + 1)};

class BootManagerTest : public DxeTest {
 protected:
  BootManagerTest() { InstallDevicePathProtocols(); }

  void SetGlobal(const CHAR16* Name, const Bytes& Value) {
    Variables.Set(Name, kGlobalVariableGuid, Value);
  }
  std::optional<Bytes> Global(const CHAR16* Name) {
    return Variables.Get(Name, kGlobalVariableGuid);
  }
  const std::string& Log() { return Machine().DebugLog; }
};
