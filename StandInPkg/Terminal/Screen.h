// The text output protocol on a VT100 terminal, in the character set of its type.
#pragma once

#include <optional>
#include <string_view>

#include <Protocol/SerialIo.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>

// How characters beyond ASCII reach the terminal. A terminal without UTF-8 shows the drawing
// characters of UEFI in its own set where it has them, and as the nearest ASCII otherwise.
enum class Charset { Utf8, Cp437, Ascii };

// Mode holds the cursor and attribute of the UEFI screen. The terminal's own cursor and attribute
// are followed too, so that only what changes is sent; both agree whenever a call returns, except
// that after the last column the terminal wraps only when the next character comes. A cursor move
// in between takes its place, so that filling the last cell never scrolls the screen.
class Screen {
 public:
  static constexpr UINTN kModeCount = 2;

  Screen(EFI_SERIAL_IO_PROTOCOL& Serial, Charset Characters)
      : mSerial(Serial), mCharset(Characters) {}

  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{.MaxMode = kModeCount, .Mode = 0, .Attribute = 0x07};

  // The members of the protocol.
  EFI_STATUS Reset(BOOLEAN ExtendedVerification);
  EFI_STATUS OutputString(const CHAR16* String);
  EFI_STATUS TestString(const CHAR16* String);
  EFI_STATUS QueryMode(UINTN ModeNumber, UINTN* Columns, UINTN* Rows);
  EFI_STATUS SetMode(UINTN ModeNumber);
  EFI_STATUS SetAttribute(UINTN Attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN Column, UINTN Row);
  EFI_STATUS EnableCursor(BOOLEAN Visible);

 private:
  struct Size {
    INT32 Columns;
    INT32 Rows;
  };
  static constexpr Size kModes[kModeCount] = {{80, 25}, {80, 50}};
  static constexpr UINTN kBufferSize = 256;

  Size Current() const { return kModes[Mode.Mode]; }

  void Send(std::string_view Bytes);
  void SendNumber(UINT32 Value);
  bool Shows(CHAR16 Character) const;
  void SendCharacter(CHAR16 Character);
  void SendUtf8(CHAR16 Character);
  void Flush();

  void MoveTerminalCursor(INT32 Column, INT32 Row);
  void SyncCursor();
  void SyncAttribute();
  void LineFeed();
  void Backspace();
  void Print(CHAR16 Character);

  EFI_SERIAL_IO_PROTOCOL& mSerial;
  Charset mCharset;
  char mBuffer[kBufferSize];
  UINTN mBuffered = 0;

  // What the terminal shows, where it is known.
  INT32 mColumn = 0;
  INT32 mRow = 0;
  bool mIsWrapPending = false;
  std::optional<UINT8> mAttribute;
  std::optional<bool> mCursorVisible;
};
