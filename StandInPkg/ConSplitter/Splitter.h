// The console of the system table: one input and one output that stand for every console device
// there is. Devices come and go as drivers connect and disconnect them; the system table's
// protocols stay, and work on whatever devices are left, none included.
#pragma once

#include <Library/DeviceDriverLib.h>
#include <Protocol/SimpleTextInputEx.h>
#include <Protocol/SimpleTextOutput.h>

// A text output, and the text inputs on its handle if it has them.
class ConsoleDevice : public ManagedDevice {
 public:
  using Consumed = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
  static constexpr const CHAR16* kDriverName = u"Console Splitter";
  static constexpr const CHAR16* kControllerName = nullptr;  // The device's driver names it.

  // A device's, which has a path: not the splitter's own output, nor one that passes its output on
  // to the system table's, such as a shell's logger.
  static bool Supports(Consumed& Out, EFI_HANDLE Controller);
  EFI_STATUS Start(Consumed& Out, const EFI_DEVICE_PATH_PROTOCOL* Remaining);
  ~ConsoleDevice();

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In = nullptr;       // Null if it has none.
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* InEx = nullptr;  // Null if it has none.
  LIST_NODE mLink{};

 private:
  void OpenInput(const EFI_GUID& Protocol, void** Interface);
  void CloseInput(const EFI_GUID& Protocol, void* Interface);
};

class Splitter {
 public:
  // Installs the protocols on two new handles, and enters them into the system table. Standard
  // error is the output too.
  EFI_STATUS Install();

  void Join(ConsoleDevice& Device);
  void Leave(ConsoleDevice& Device);

  // The members of the protocols.
  EFI_STATUS ResetOutput(BOOLEAN ExtendedVerification);
  EFI_STATUS OutputString(const CHAR16* String);
  EFI_STATUS TestString(const CHAR16* String);
  EFI_STATUS QueryMode(UINTN ModeNumber, UINTN* Columns, UINTN* Rows);
  EFI_STATUS SetMode(UINTN ModeNumber);
  EFI_STATUS SetAttribute(UINTN Attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN Column, UINTN Row);
  EFI_STATUS EnableCursor(BOOLEAN Visible);
  EFI_STATUS ResetInput(BOOLEAN ExtendedVerification);
  EFI_STATUS ReadKeyStroke(EFI_INPUT_KEY* Key);
  EFI_STATUS ReadKeyStrokeEx(EFI_KEY_DATA* Key);
  EFI_STATUS SetState(const EFI_KEY_TOGGLE_STATE* KeyToggleState);
  EFI_STATUS RegisterKeyNotify(const EFI_KEY_DATA* Key, EFI_KEY_NOTIFY_FUNCTION Function,
                               void** Handle);
  EFI_STATUS UnregisterKeyNotify(void* Handle);

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In{};
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL InEx{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{.MaxMode = 1, .Attribute = 0x07, .CursorVisible = true};

 private:
  // A key notification, and what each device that has input made of it.
  struct Notification {
    struct Copy {
      ConsoleDevice* Device;
      void* Handle;
    };
    EFI_KEY_DATA Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
    PoolVector<Copy> Copies;
  };

  static void EFIAPI OnWaitForKey(EFI_EVENT Event, void* Context);
  static void EFIAPI OnWaitForKeyEx(EFI_EVENT Event, void* Context);

  EFI_STATUS ForEachOutput(auto Operation);
  void TakeCursor();
  void CopyNotification(Notification& Record, ConsoleDevice& Device);

  List<&ConsoleDevice::mLink> mDevices;  // In the order in which they came.
  PoolVector<PoolPtr<Notification>> mNotifications;
  EFI_HANDLE mInputHandle = nullptr;
  EFI_HANDLE mOutputHandle = nullptr;
};

extern Splitter gSplitter;
