// The terminal over a scripted serial port: the bytes that it sends, and the keys that it reads.
#include <deque>
#include <string>
#include <vector>

#include <Host/DxeTest.h>
#include <Library/DevicePathLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Protocol/SerialIo.h>
#include <Protocol/SimpleTextInputEx.h>
#include <Protocol/SimpleTextOutput.h>

#include "Terminal.h"

// Found by argument-dependent lookup, so in the namespace of the key.
bool operator==(const EFI_KEY_DATA& First, const EFI_KEY_DATA& Second) {
  // The toggle state is left out, so keys that differ only in that count as equal.
  return First.Key == Second.Key && First.KeyState.KeyShiftState == Second.KeyState.KeyShiftState;
}

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison of keys fails.
// The character is shown as a number, which keeps control characters readable.
void PrintTo(const EFI_KEY_DATA& Key, std::ostream* Stream) {
  *Stream << "{scan " << Key.Key.ScanCode << ", char " << int{Key.Key.UnicodeChar} << ", shift "
          << std::hex << Key.KeyState.KeyShiftState << std::dec << "}";
}

namespace {

using namespace std::chrono_literals;

// What the port has received and the driver has not read yet. The protocol functions below are
// plain functions, so the state of the scripted port lives at namespace scope.
std::deque<UINT8> mArriving;
std::string mSent;

EFI_STATUS EFIAPI SerialWrite(EFI_SERIAL_IO_PROTOCOL*, UINTN* Size, const void* Buffer) {
  // Takes all bytes and leaves the size as it is, so a write is never short.
  mSent.append(static_cast<const char*>(Buffer), *Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialRead(EFI_SERIAL_IO_PROTOCOL*, UINTN* Size, void* Buffer) {
  UINTN Count = 0;
  for (; Count < *Size && !mArriving.empty(); ++Count) {
    static_cast<UINT8*>(Buffer)[Count] = mArriving.front();
    mArriving.pop_front();
  }
  // Like a real port, gives the bytes that it has and reports a timeout when they are fewer than
  // asked for.
  const bool IsShort = Count < *Size;
  *Size = Count;
  return IsShort ? EFI_TIMEOUT : EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialGetControl(EFI_SERIAL_IO_PROTOCOL*, UINT32* Control) {
  *Control = mArriving.empty() ? EFI_SERIAL_INPUT_BUFFER_EMPTY : 0;
  return EFI_SUCCESS;
}

// The nodes of a device path follow each other without gaps, hence the packing.
struct [[gnu::packed]] PortPath {
  ACPI_HID_DEVICE_PATH Port{kNodeHeader<ACPI_HID_DEVICE_PATH>, kSerialPortHid, 0};
  EFI_DEVICE_PATH_PROTOCOL End = kEndDevicePathNode;
};

// The keys that NoteKey was called with, in order.
std::vector<EFI_KEY_DATA> mNotified;

EFI_STATUS EFIAPI NoteKey(EFI_KEY_DATA* Key) {
  mNotified.push_back(*Key);
  return EFI_SUCCESS;
}

// Builds the key that the decoder is expected to give. Both valid bits are set, so a key without
// modifiers has a shift state of EFI_SHIFT_STATE_VALID and not zero.
EFI_KEY_DATA Key(UINT16 ScanCode, CHAR16 Character, UINT32 Shift = 0) {
  return {{ScanCode, Character}, {EFI_SHIFT_STATE_VALID | Shift, EFI_TOGGLE_STATE_VALID}};
}

// Each test starts with the driver connected to a scripted port and a default terminal running on
// it. Tests put input in mArriving and let time pass so that the poll timer reads it; output
// collects in mSent.
class TerminalTest : public DxeTest {
 protected:
  TerminalTest() {
    InstallDevicePathProtocols();
    EXPECT_EQ(InstallDeviceDriver<Terminal>(gImageHandle), EFI_SUCCESS);
    mPort = Install(mSerial);
    // The port needs its path before it is connected, because the child's path is built by adding
    // a node to it.
    Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, &mPath, mPort);
    // Without a remaining path the driver makes a terminal of the default type, VT-UTF8.
    EXPECT_EQ(gBS->ConnectController(mPort, nullptr, nullptr, true), EFI_SUCCESS);
    Out = LocateProtocolOrNull<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>();
    In = LocateProtocolOrNull<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>();
    InEx = LocateProtocolOrNull<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>();
  }

  // The bytes sent since the last call.
  static std::string Sent() { return std::exchange(mSent, {}); }

  // 200 ms are ten polls, and twice the escape timeout, so a lone Esc at the end of the bytes has
  // become a key when this returns.
  void Type(std::string_view Bytes) {
    mArriving.insert(mArriving.end(), Bytes.begin(), Bytes.end());
    AdvanceTime(200ms);
  }

  // Reads until the queue is empty, so a second call gives only keys that came in between.
  std::vector<EFI_KEY_DATA> KeysEx() {
    std::vector<EFI_KEY_DATA> Keys;
    for (EFI_KEY_DATA Each; InEx->ReadKeyStrokeEx(InEx, &Each) == EFI_SUCCESS;)
      Keys.push_back(Each);
    return Keys;
  }

  EFI_SERIAL_IO_MODE mMode{};
  // The three null members are Reset, SetAttributes and SetControl, which the terminal does not
  // call. A driver change that uses one of them needs a function here.
  EFI_SERIAL_IO_PROTOCOL mSerial{EFI_SERIAL_IO_PROTOCOL_REVISION,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 SerialGetControl,
                                 SerialWrite,
                                 SerialRead,
                                 &mMode};
  PortPath mPath;
  EFI_HANDLE mPort = nullptr;
  // These point into the child. A test that disconnects the port or changes the type must locate
  // them again before use.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In = nullptr;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* InEx = nullptr;
};

TEST_F(TerminalTest, AChildOfThePortIsAUtf8Console) {
  ASSERT_NE(InEx, nullptr);
  EFI_HANDLE Handle;
  // There is room for a single handle, so the call succeeds only if exactly one console exists.
  UINTN Size = sizeof Handle;
  ASSERT_EQ(gBS->LocateHandle(ByProtocol, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid, nullptr, &Size,
                              &Handle),
            EFI_SUCCESS);
  // Walks to the last node before the end, which is the one that the driver added.
  const auto* Node = GetHandleDevicePath(Handle);
  while (!IsDevicePathEnd(GetNextDevicePathNode(Node))) Node = GetNextDevicePathNode(Node);
  ASSERT_NE(NodeAs<MESSAGING_VENDOR_DEVICE_PATH>(Node), nullptr);
  EXPECT_EQ(NodeAs<MESSAGING_VENDOR_DEVICE_PATH>(Node)->Guid, kVtUtf8Guid);

  // The attribute was unknown, so it is sent whole: 0 resets, 22 is normal brightness, 37 and 40
  // are light gray on black. Then come the erase, the home position and the visible cursor, in the
  // order of Screen::Reset.
  EXPECT_EQ(Sent(), "\x1b[0;22;37;40m\x1b[2J\x1b[H\x1b[?25h");
  EXPECT_EQ(Out->Mode->MaxMode, 2);
  UINTN Columns, Rows;
  EXPECT_EQ(Out->QueryMode(Out, 1, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Rows, 50U);
  // Modes are numbered from 0, so 2 is the first that does not exist.
  EXPECT_EQ(Out->QueryMode(Out, 2, &Columns, &Rows), EFI_UNSUPPORTED);

  EXPECT_EQ(gBS->DisconnectController(mPort, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(LocateProtocolOrNull<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(), nullptr);
  AdvanceTime(100ms);  // The poll timer is gone with the device.
}

// The vendor node that asks for a type of terminal.
struct [[gnu::packed]] TypePath {
  MESSAGING_VENDOR_DEVICE_PATH Node;
  EFI_DEVICE_PATH_PROTOCOL End = kEndDevicePathNode;
};

// The end node comes from its default initializer. The result must outlive the call that is given
// a pointer to its header.
TypePath Asking(const EFI_GUID& Type) {
  return {{kNodeHeader<MESSAGING_VENDOR_DEVICE_PATH>, Type}};
}

// The GUID that ends the path of each terminal of the port.
std::vector<EFI_GUID> TerminalTypes() {
  std::vector<EFI_GUID> Types;
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  // Finding no handle is an error for this call, and here it means that there are no terminals.
  if (gBS->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid, nullptr, &Count,
                              &Handles) != EFI_SUCCESS) {
    return Types;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    const auto* Node = GetHandleDevicePath(Handles[Index]);
    while (!IsDevicePathEnd(GetNextDevicePathNode(Node))) Node = GetNextDevicePathNode(Node);
    const auto* const Vendor = NodeAs<MESSAGING_VENDOR_DEVICE_PATH>(Node);
    Types.push_back(Vendor != nullptr ? Vendor->Guid : EFI_GUID{});
  }
  // The buffer was allocated for the caller, who has to free it.
  gBS->FreePool(Handles);
  return Types;
}

// Follows one port through requests of each kind: another type, the same type, none in particular,
// an end node, and nodes that the driver does not accept.
TEST_F(TerminalTest, ARemainingPathChoosesTheTypeAndAnotherStartsThePortAgain) {
  const TypePath Vt100 = Asking(kVt100Guid);
  // The fixture's VT-UTF8 terminal does not serve this type, so it is replaced. Exactly one GUID
  // is expected afterwards, which shows that the old child is gone.
  EXPECT_EQ(gBS->ConnectController(mPort, nullptr, &Vt100.Node.Header, false), EFI_SUCCESS);
  EXPECT_EQ(TerminalTypes(), std::vector{kVt100Guid});
  // The protocol found by the fixture belonged to the replaced child.
  Out = LocateProtocolOrNull<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>();
  // Discards what the new terminal sent as it started.
  Sent();
  EXPECT_EQ(Out->OutputString(Out, u"\x250C\x2500\x2192"), EFI_SUCCESS);
  // A VT100 terminal gets ASCII: the corner becomes "+", the line "-" and the right arrow ">".
  EXPECT_EQ(Sent(), "+->");

  // The terminal that is there serves a request for no particular type, and for its own.
  EXPECT_EQ(gBS->ConnectController(mPort, nullptr, nullptr, true), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->ConnectController(mPort, nullptr, &Vt100.Node.Header, false), EFI_NOT_FOUND);
  const EFI_DEVICE_PATH_PROTOCOL End = kEndDevicePathNode;
  // Connecting with an end node succeeds although nothing new is started, and the VT100 terminal
  // stays.
  EXPECT_EQ(gBS->ConnectController(mPort, nullptr, &End, false), EFI_SUCCESS);
  EXPECT_EQ(TerminalTypes(), std::vector{kVt100Guid});

  // A vendor node that names no terminal, or another kind of node, is not the driver's.
  const TypePath Unknown = Asking(kUartFlowControlGuid);
  EXPECT_EQ(gBS->ConnectController(mPort, nullptr, &Unknown.Node.Header, false), EFI_NOT_FOUND);
  // An ACPI node is no messaging vendor node, so RequestedType gives no type for it.
  EXPECT_EQ(gBS->ConnectController(mPort, nullptr, &mPath.Port.Header, false), EFI_NOT_FOUND);
  EXPECT_EQ(TerminalTypes(), std::vector{kVt100Guid});

  // An end node starts the port without a terminal, which a later request makes.
  EXPECT_EQ(gBS->DisconnectController(mPort, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gBS->ConnectController(mPort, nullptr, &End, false), EFI_SUCCESS);
  EXPECT_EQ(TerminalTypes(), std::vector<EFI_GUID>{});
  Sent();
  // The port is started but has no terminal, so Serves turns down even a request without a path,
  // and the driver makes the default one.
  EXPECT_EQ(gBS->ConnectController(mPort, nullptr, nullptr, false), EFI_SUCCESS);
  EXPECT_EQ(TerminalTypes(), std::vector{kVtUtf8Guid});
}

// Prints one text on terminals of different types, to see each character set and the fallbacks in
// it.
TEST_F(TerminalTest, EachTypeShowsTheDrawingCharactersInItsOwnSet) {
  struct Case {
    const EFI_GUID& Type;
    std::string Bytes;
    EFI_STATUS Status;
  };
  // Frame corner, double line, arrow and triangle, then a letter beyond ASCII.
  const CHAR16* const kText = u"\x2554\x2550\x2191\x25BC\xE9";
  // UTF-8 shows everything. Code page 437 has bytes for the corner and the double line, but arrow
  // and triangle fall back to ASCII there too. The letter 0xE9 is not in the glyph table, so the
  // other types print "?" and warn. VT100, VT100+ and SCO all take the default branch of
  // CharsetOf.
  const Case kCases[] = {
      {kVtUtf8Guid, "\xE2\x95\x94\xE2\x95\x90\xE2\x86\x91\xE2\x96\xBC\xC3\xA9", EFI_SUCCESS},
      {kPcAnsiGuid, "\xC9\xCD^v?", EFI_WARN_UNKNOWN_GLYPH},
      {kVt100Guid, "+=^v?", EFI_WARN_UNKNOWN_GLYPH},
      {kVt100PlusGuid, "+=^v?", EFI_WARN_UNKNOWN_GLYPH},
      {kScoTermGuid, "+=^v?", EFI_WARN_UNKNOWN_GLYPH},
  };
  for (const Case& Each : kCases) {
    const TypePath Request = Asking(Each.Type);
    // The port is released first, so each case starts its terminal afresh, even one of the type
    // that is already running.
    gBS->DisconnectController(mPort, nullptr, nullptr);
    Sent();
    ASSERT_EQ(gBS->ConnectController(mPort, nullptr, &Request.Node.Header, false), EFI_SUCCESS);
    ASSERT_EQ(TerminalTypes(), std::vector{Each.Type});
    Out = LocateProtocolOrNull<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>();
    // Each start clears the screen of the terminal it makes.
    EXPECT_EQ(Sent(), "\x1b[0;22;37;40m\x1b[2J\x1b[H\x1b[?25h");
    EXPECT_EQ(Out->OutputString(Out, kText), Each.Status);
    EXPECT_EQ(Sent(), Each.Bytes) << testing::PrintToString(Each.Bytes);
    EXPECT_EQ(Out->TestString(Out, u"\x2554\x2191"), EFI_SUCCESS);
    // TestString has to agree with OutputString: it accepts the letter just where printing gave no
    // warning.
    EXPECT_EQ(Out->TestString(Out, u"\xE9") == EFI_SUCCESS, Each.Status == EFI_SUCCESS);
  }
}

// The steps build on each other: each starts from the cursor and attribute that the one before
// left, so their order is part of the test.
TEST_F(TerminalTest, SendsOnlyWhatChanges) {
  Sent();
  struct Step {
    std::function<EFI_STATUS()> Action;
    std::string Bytes;
    // The cursor that Mode must show after the step.
    INT32 Column, Row;
  };
  const auto Print = [&](const CHAR16* Text) {
    // The inner function copies the text but reaches Out through this, and runs later, in the loop
    // below.
    return [=, this] { return Out->OutputString(Out, Text); };
  };
  const auto Attribute = [&](UINTN Value) {
    return [=, this] { return Out->SetAttribute(Out, Value); };
  };
  const auto Move = [&](UINTN Column, UINTN Row) {
    return [=, this] { return Out->SetCursorPosition(Out, Column, Row); };
  };
  // An attribute sends nothing by itself; the next character brings it. The wide bit causes no
  // bytes at all, and brown after yellow differs only in brightness, so "22" is enough. A move to
  // where the cursor is sends nothing, and one to the start of its row sends "\r". Esc, tab and a
  // surrogate half print as "?" and take a cell each, so the column goes from 5 to 9. The last
  // backspace, from column 0 of row 4, needs a full position to reach column 79 of row 3.
  const Step kSteps[] = {
      {Print(u"ab"), "ab", 2, 0},
      {Attribute(EFI_YELLOW | EFI_BACKGROUND_BLUE), "", 2, 0},
      {Print(u"c"), "\x1b[1;33;44mc", 3, 0},
      {Attribute(EFI_WIDE_ATTRIBUTE | EFI_YELLOW | EFI_BACKGROUND_BLUE), "", 3, 0},
      {Print(u"d"), "d", 4, 0},
      {Attribute(EFI_BROWN | EFI_BACKGROUND_BLUE), "", 4, 0},
      {Print(u"e\r"), "\x1b[22me\r", 0, 0},
      {Move(0, 0), "", 0, 0},
      {Move(5, 3), "\x1b[4;6H", 5, 3},
      {Print(u"\x2500\x1b\t\xD800"), "\xE2\x94\x80???", 9, 3},
      {Print(u"\b\b\n"), "\b\b\n", 7, 4},
      {Move(0, 4), "\r", 0, 4},
      {Print(u"\b"), "\x1b[4;80H", 79, 3},
  };
  for (const Step& Each : kSteps) {
    Each.Action();
    EXPECT_EQ(Sent(), Each.Bytes) << Each.Bytes;
    EXPECT_EQ(Out->Mode->CursorColumn, Each.Column) << Each.Bytes;
    EXPECT_EQ(Out->Mode->CursorRow, Each.Row) << Each.Bytes;
  }
  // The mode still works after the warning, and TestString refuses the same character without
  // printing it.
  EXPECT_EQ(Out->OutputString(Out, u"\x1b"), EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(Out->TestString(Out, u"\x1b"), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->TestString(Out, u"ok\r\n\x2554"), EFI_SUCCESS);
}

TEST_F(TerminalTest, WrapsAfterTheLastColumnOnlyWhenMoreFollows) {
  const std::u16string Row(80, u'x');
  // Row 24 is the last of the 25 in mode 0, where a wrap would scroll the screen.
  Out->SetCursorPosition(Out, 0, 24);
  Sent();
  Out->OutputString(Out, Row.c_str());
  EXPECT_EQ(Sent(), std::string(80, 'x'));
  // Mode already shows the wrapped cursor, though the terminal has been sent nothing but the 80
  // characters. The row stays at 24, as there is none below.
  EXPECT_EQ(Out->Mode->CursorColumn, 0);
  EXPECT_EQ(Out->Mode->CursorRow, 24);

  // The last cell is filled without a scroll when the cursor moves away.
  Out->SetCursorPosition(Out, 0, 24);
  // Mode holds this position already, yet the bytes must go out, because the terminal's cursor is
  // still in the last column.
  EXPECT_EQ(Sent(), "\x1b[25;1H");
  Out->OutputString(Out, (Row + u"y").c_str());
  // Here another character follows, so the wrap is sent as "\r\n" right before it, and the screen
  // scrolls.
  EXPECT_EQ(Sent(), std::string(80, 'x') + "\r\ny");
  EXPECT_EQ(Out->Mode->CursorColumn, 1);
  // Columns run from 0 to 79.
  EXPECT_EQ(Out->SetCursorPosition(Out, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetMode(Out, 1), EFI_SUCCESS);
  // Row 49 exists only in mode 1, which has 50 rows.
  EXPECT_EQ(Out->SetCursorPosition(Out, 3, 49), EFI_SUCCESS);
}

// Each case is a run of bytes and the keys that must come out of it, in order.
TEST_F(TerminalTest, DecodesKeys) {
  struct Case {
    std::string Bytes;
    std::vector<EFI_KEY_DATA> Keys;
  };
  // Both 0x7F and 0x08 mean backspace, and a control byte becomes its letter with Control pressed:
  // 0x03 is "c". Home is accepted in two forms. The parameters of "\x1b[1;5A" do not change the
  // key, while an unknown number or one too large gives none.  U+1F600 does not fit a CHAR16 and
  // is dropped. In the malformed case the "(" that breaks off a sequence is still a key; the
  // overlong form, the surrogate and 0xFF give nothing. An Esc before another Esc, or before "x",
  // is a key by itself.
  const Case kCases[] = {
      {"aZ\r\t", {Key(0, 'a'), Key(0, 'Z'), Key(0, '\r'), Key(0, '\t')}},
      {"\x7f\x08", {Key(0, CHAR_BACKSPACE), Key(0, CHAR_BACKSPACE)}},
      {"\x03\x13", {Key(0, 'c', EFI_LEFT_CONTROL_PRESSED), Key(0, 's', EFI_LEFT_CONTROL_PRESSED)}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D",
       {Key(SCAN_UP, 0), Key(SCAN_DOWN, 0), Key(SCAN_RIGHT, 0), Key(SCAN_LEFT, 0)}},
      {"\x1b[H\x1b[F\x1bOH\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {Key(SCAN_HOME, 0), Key(SCAN_END, 0), Key(SCAN_HOME, 0), Key(SCAN_INSERT, 0),
        Key(SCAN_DELETE, 0), Key(SCAN_PAGE_UP, 0), Key(SCAN_PAGE_DOWN, 0)}},
      {"\x1bOP\x1b[18~\x1b[20~\x1b[21~\x1b[24~",
       {Key(SCAN_F1, 0), Key(SCAN_F7, 0), Key(SCAN_F9, 0), Key(SCAN_F10, 0), Key(SCAN_F12, 0)}},
      {"\x1b[1;5A\x1b[99~\x1b[9999999999~x", {Key(SCAN_UP, 0), Key(0, 'x')}},
      {"\xc3\xa9\xe2\x94\x80\xf0\x9f\x98\x80", {Key(0, u'\xE9'), Key(0, u'\x2500')}},
      {"\xc3(\xc0\xaf\xed\xa0\x80\xff.", {Key(0, '('), Key(0, '.')}},
      {"\x1b", {Key(SCAN_ESC, 0)}},
      {"\x1b\x1b[A\x1bx", {Key(SCAN_ESC, 0), Key(SCAN_UP, 0), Key(SCAN_ESC, 0), Key(0, 'x')}},
  };
  for (const Case& Each : kCases) {
    // The time that passes in here ends a sequence left open, so no case affects the next.
    Type(Each.Bytes);
    EXPECT_EQ(KeysEx(), Each.Keys) << testing::PrintToString(Each.Bytes);
  }
}

TEST_F(TerminalTest, ALoneEscapeWaitsForTheTimeout) {
  mArriving.push_back(0x1b);
  // Two polls have run by now: the Esc has been read, but its timeout of 100 ms has not passed.
  AdvanceTime(40ms);
  EXPECT_EQ(KeysEx(), std::vector<EFI_KEY_DATA>{});
  // The rest arrives in time and joins the waiting Esc, so one arrow key comes out, and no Esc.
  Type("[B");
  EXPECT_EQ(KeysEx(), std::vector{Key(SCAN_DOWN, 0)});
}

TEST_F(TerminalTest, PlainReadsGiveControlCharacters) {
  Type("\x03q\x1b[A");
  EFI_INPUT_KEY Read;
  // Control with "c" reads as the character 3 through the plain protocol, where the extended one
  // gives the letter and a modifier.
  const EFI_INPUT_KEY kExpected[] = {{0, 3}, {0, 'q'}, {SCAN_UP, 0}};
  for (const EFI_INPUT_KEY& Expected : kExpected) {
    // Checking the event runs OnWaitForKey, which signals it because a key is queued. The check
    // clears the signal again, so each round depends on what the queue holds.
    EXPECT_EQ(gBS->CheckEvent(In->WaitForKey), EFI_SUCCESS);
    ASSERT_EQ(In->ReadKeyStroke(In, &Read), EFI_SUCCESS);
    EXPECT_EQ(Read, Expected);
  }
  EXPECT_EQ(gBS->CheckEvent(In->WaitForKey), EFI_NOT_READY);
  EXPECT_EQ(In->ReadKeyStroke(In, &Read), EFI_NOT_READY);
}

TEST_F(TerminalTest, NotifiesMatchingKeysAsTheyArrive) {
  // The toggle state of zero matches any, but the shift state must be equal, so a plain "c" does
  // not match.
  const EFI_KEY_DATA ControlC{{0, 'c'}, {EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED, 0}};
  // This pattern matches nothing here, because the decoder reports the letter and not the control
  // character.
  const EFI_KEY_DATA ControlCharacter{{0, 3},
                                      {EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED, 0}};
  const EFI_KEY_DATA AnyQ{{0, 'q'}, {0, 0}};
  void* Handles[3];
  EXPECT_EQ(InEx->RegisterKeyNotify(InEx, &ControlC, NoteKey, &Handles[0]), EFI_SUCCESS);
  EXPECT_EQ(InEx->RegisterKeyNotify(InEx, &ControlCharacter, NoteKey, &Handles[1]), EFI_SUCCESS);
  EXPECT_EQ(InEx->RegisterKeyNotify(InEx, &AnyQ, NoteKey, &Handles[2]), EFI_SUCCESS);
  void* Again;
  EXPECT_EQ(InEx->RegisterKeyNotify(InEx, &AnyQ, NoteKey, &Again), EFI_SUCCESS);
  // The same pattern and function give the first handle back, so "q" is noted once and not twice.
  EXPECT_EQ(Again, Handles[2]);

  Type("\x03qc");
  // Of the three keys typed, the plain "c" is missing, as it lacks the Control that its pattern
  // asks for.
  EXPECT_EQ(mNotified, (std::vector{Key(0, 'c', EFI_LEFT_CONTROL_PRESSED), Key(0, 'q')}));
  EXPECT_EQ(KeysEx().size(), 3U);  // Notified keys are read too.

  // Removes the registration that was asked for twice. The second call finds nothing left under
  // that handle.
  EXPECT_EQ(InEx->UnregisterKeyNotify(InEx, Handles[2]), EFI_SUCCESS);
  EXPECT_EQ(InEx->UnregisterKeyNotify(InEx, Handles[2]), EFI_INVALID_PARAMETER);
  mNotified.clear();
  Type("q");
  EXPECT_TRUE(mNotified.empty());
}

// More keys than the queue holds: the rest wait in the port and come in order as the queue is
// read. The x after each Esc makes two keys of one byte; "[A" must not be cut from its Esc.
TEST_F(TerminalTest, KeysThatFindTheQueueFullWaitInThePort) {
  std::string Typed;
  std::vector<EFI_KEY_DATA> Expected;
  // Every third round is an arrow: 500 arrows and 1000 pairs make 2500 keys, more than twice the
  // 1024 that the queue holds.
  for (UINTN Index = 0; Index < 1500; ++Index) {
    Typed += Index % 3 == 0 ? "\x1b[A" : "\x1bx";
    if (Index % 3 == 0) {
      Expected.push_back(Key(SCAN_UP, 0));
    } else {
      Expected.push_back(Key(SCAN_ESC, 0));
      Expected.push_back(Key(0, 'x'));
    }
  }
  // The queue fills up during these polls, and what does not fit stays in mArriving.
  Type(Typed);
  std::vector<EFI_KEY_DATA> Keys;
  // Each round empties the queue and then gives the polls time to fill it again. The loop ends at
  // the first read that finds no key.
  for (std::vector<EFI_KEY_DATA> Read; !(Read = KeysEx()).empty(); AdvanceTime(200ms)) {
    Keys.insert(Keys.end(), Read.begin(), Read.end());
  }
  EXPECT_EQ(Keys, Expected);
  EXPECT_TRUE(mArriving.empty());
  Type("k");
  // The "k" is in the queue by now. Reset must drop it, and leave the terminal able to take the
  // "z" that follows.
  In->Reset(In, false);
  Type("z");
  EXPECT_EQ(KeysEx(), std::vector{Key(0, 'z')});
}

}  // namespace
