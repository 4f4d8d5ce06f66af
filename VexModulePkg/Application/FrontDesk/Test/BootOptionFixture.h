// Boot options stored by hand, and a console that a test types into, for FrontDesk's tests.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <Guid/GlobalVariable.h>
#include <Host/DxeTest.h>
#include <Host/FakeSettings.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>

namespace FrontDeskTesting {

using Bytes = std::vector<UINT8>;

inline void Append(Bytes& To, const void* Data, UINTN Size) {
  const auto* const Raw = static_cast<const UINT8*>(Data);
  To.insert(To.end(), Raw, Raw + Size);
}

inline Bytes WithEnd(Bytes Path) {
  Append(Path, &kEndDevicePathNode, sizeof kEndDevicePathNode);
  return Path;
}

// A path of one PCI node of that device number.
inline Bytes PciPath(UINT8 Device) {
  const PCI_DEVICE_PATH Node{kNodeHeader<PCI_DEVICE_PATH>, 0, Device};
  Bytes Path;
  Append(Path, &Node, sizeof Node);
  return WithEnd(Path);
}

// A BBS node of that type with its ASCII description, then the end.
inline Bytes BbsPath(UINT16 DeviceType, const std::string& Description) {
  BBS_BBS_DEVICE_PATH Node{kNodeHeader<BBS_BBS_DEVICE_PATH>, DeviceType, 0};
  const UINTN Length = sizeof Node + Description.size() + 1;
  Node.Header.Length[0] = static_cast<UINT8>(Length);
  Node.Header.Length[1] = static_cast<UINT8>(Length >> 8);
  Bytes Path;
  Append(Path, &Node, sizeof Node);
  Append(Path, Description.c_str(), Description.size() + 1);
  return WithEnd(Path);
}

inline Bytes StoredOption(UINT32 Attributes, const std::u16string& Description, const Bytes& Path,
                          const Bytes& Data = {}) {
  Bytes Value;
  Append(Value, &Attributes, sizeof Attributes);
  const auto Length = static_cast<UINT16>(Path.size());
  Append(Value, &Length, sizeof Length);
  Append(Value, Description.c_str(), (Description.size() + 1) * sizeof(CHAR16));
  Value.insert(Value.end(), Path.begin(), Path.end());
  Value.insert(Value.end(), Data.begin(), Data.end());
  return Value;
}

inline Bytes Order(std::initializer_list<UINT16> Numbers) {
  Bytes Value;
  Append(Value, std::data(Numbers), Numbers.size() * sizeof(UINT16));
  return Value;
}

inline std::u16string BootName(UINT16 Number) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string Name = u"Boot";
  for (int Shift = 12; Shift >= 0; Shift -= 4) Name += kDigits[(Number >> Shift) & 0xF];
  return Name;
}

// A console whose user presses Keys in turn, and which keeps what is written to it.
struct FakeTextConsole {
  static FakeTextConsole* mActive;

  static EFI_STATUS EFIAPI ReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) {
    if (mActive->Keys.empty()) return EFI_DEVICE_ERROR;
    *Key = mActive->Keys.front();
    mActive->Keys.pop_front();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Write(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* Text) {
    mActive->Written += Text;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Query(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN* Columns,
                                 UINTN* Rows) {
    *Columns = 80;
    *Rows = 25;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Accept(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI AcceptNothing(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI AcceptPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN) {
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI AcceptCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) {
    return EFI_SUCCESS;
  }

  FakeTextConsole() {
    mActive = this;
    gST->ConIn = &Input;
    gST->ConOut = &Output;
  }
  ~FakeTextConsole() {
    gST->ConIn = nullptr;
    gST->ConOut = nullptr;
    mActive = nullptr;
  }

  std::deque<EFI_INPUT_KEY> Keys;
  std::u16string Written;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Input{.ReadKeyStroke = ReadKey};
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{.MaxMode = 1};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Output{.OutputString = Write,
                                         .QueryMode = Query,
                                         .SetAttribute = Accept,
                                         .ClearScreen = AcceptNothing,
                                         .SetCursorPosition = AcceptPosition,
                                         .EnableCursor = AcceptCursor,
                                         .Mode = &Mode};
};
inline FakeTextConsole* FakeTextConsole::mActive = nullptr;

}  // namespace FrontDeskTesting
