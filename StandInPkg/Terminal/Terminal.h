// A terminal on a serial port: a child with the text input, extended input and output protocols.
#pragma once

#include <optional>

#include <Library/DeviceDriverLib.h>
#include <Protocol/SerialIo.h>

#include "KeyDecoder.h"
#include "Screen.h"

// The kinds of terminal that a console path can name, by the vendor node that ends it.
enum class TerminalType : UINT8 {
  PcAnsi,
  Vt100,
  Vt100Plus,
  VtUtf8,
  TtyTerm,
  Linux,
  XtermR6,
  Vt400,
  Sco
};

// The type that a remaining device path asks for: none, or an end node, asks for the default.
// Empty when the path names no terminal.
std::optional<TerminalType> RequestedType(const EFI_DEVICE_PATH_PROTOCOL* Remaining);

// A port has one terminal at a time. Asked for another type, it is started again with that.
class Terminal : public ManagedDevice {
 public:
  using Consumed = EFI_SERIAL_IO_PROTOCOL;
  static constexpr const CHAR16* kDriverName = u"Serial Terminal Driver";
  static constexpr const CHAR16* kControllerName = u"Serial Port";
  static constexpr UINT64 kPollPeriod = 20'000;  // In microseconds.

  static constexpr TerminalType kDefaultType = TerminalType::VtUtf8;

  static bool Supports(Consumed&) { return true; }
  static bool Accepts(const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
    return RequestedType(Remaining).has_value();
  }
  bool Serves(const EFI_DEVICE_PATH_PROTOCOL* Remaining) const;
  // An end node starts the port without a terminal.
  EFI_STATUS Start(Consumed& Serial, const EFI_DEVICE_PATH_PROTOCOL* Remaining);
  ~Terminal();

  Screen& Output() { return *mScreen; }

  // The members of the input protocols that the screen does not serve.
  EFI_STATUS Reset(BOOLEAN ExtendedVerification);
  EFI_STATUS ReadKeyStroke(EFI_INPUT_KEY* Key);
  EFI_STATUS ReadKeyStrokeEx(EFI_KEY_DATA* Key);
  EFI_STATUS SetState(const EFI_KEY_TOGGLE_STATE* KeyToggleState);
  EFI_STATUS RegisterKeyNotify(const EFI_KEY_DATA* Key, EFI_KEY_NOTIFY_FUNCTION Function,
                               void** Handle);
  EFI_STATUS UnregisterKeyNotify(void* Handle);

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In{};
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL InEx{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};

 private:
  struct Notification {
    EFI_KEY_DATA Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
  };
  // Room for a pasted line or two. A byte is taken from the port only when the keys that it may
  // make have room; until then it waits in the port.
  static constexpr UINTN kQueueSize = 1024;
  static constexpr UINTN kMostKeysPerByte = 2;  // Esc and a key that is no sequence after it.
  static constexpr UINTN kMaxBytesPerPoll = 256;

  static void EFIAPI OnPoll(EFI_EVENT Event, void* Context);
  static void EFIAPI OnWaitForKey(EFI_EVENT Event, void* Context);
  static void Deliver(void* Context, const EFI_KEY_DATA& Key);

  void Poll();
  std::optional<UINT8> ReadByte();
  std::optional<EFI_KEY_DATA> TakeKey();

  EFI_SERIAL_IO_PROTOCOL* mSerial = nullptr;
  std::optional<TerminalType> mType;  // Of the child, while there is one.
  std::optional<Screen> mScreen;
  KeyDecoder mDecoder{Deliver, this};
  UINT64 mNow = 0;
  EFI_EVENT mPollTimer = nullptr;

  EFI_KEY_DATA mKeys[kQueueSize] = {};
  UINTN mFirstKey = 0;
  UINTN mKeyCount = 0;
  PoolVector<PoolPtr<Notification>> mNotifications;

  MESSAGING_VENDOR_DEVICE_PATH mNode{kNodeHeader<MESSAGING_VENDOR_DEVICE_PATH>, {}};
  ChildDevice mChild;
};
