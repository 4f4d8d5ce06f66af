// The fakes of the shell's host tests.
#include "ShellFakes.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <Guid/FileInfo.h>
#include <Library/AllocationLib.h>
#include <Library/UefiLib.h>

namespace {

CHAR16 Upper(CHAR16 Character) {
  return Character >= u'a' && Character <= u'z' ? Character - u'a' + u'A' : Character;
}

INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL*, const CHAR16* First, const CHAR16* Second) {
  for (; Upper(*First) == Upper(*Second); ++First, ++Second) {
    if (*First == u'\0') return 0;
  }
  return static_cast<INTN>(Upper(*First)) - static_cast<INTN>(Upper(*Second));
}

// "*" any run, "?" one character, "[a-c]" or "[xyz]" one of a set; case does not matter.
bool Matches(const CHAR16* String, const CHAR16* Pattern) {
  for (;; ++String, ++Pattern) {
    switch (*Pattern) {
      case u'\0':
        return *String == u'\0';
      case u'*':
        for (const CHAR16* Rest = String;; ++Rest) {
          if (Matches(Rest, Pattern + 1)) return true;
          if (*Rest == u'\0') return false;
        }
      case u'?':
        if (*String == u'\0') return false;
        break;
      case u'[': {
        bool InSet = false;
        const CHAR16* Walker = Pattern + 1;
        for (; *Walker != u']' && *Walker != u'\0'; ++Walker) {
          if (Walker[1] == u'-' && Walker[2] != u']' && Walker[2] != u'\0') {
            InSet =
                InSet || (Upper(*String) >= Upper(*Walker) && Upper(*String) <= Upper(Walker[2]));
            Walker += 2;
          } else {
            InSet = InSet || Upper(*String) == Upper(*Walker);
          }
        }
        if (*Walker == u'\0' || !InSet || *String == u'\0') return false;
        Pattern = Walker;
        break;
      }
      default:
        if (Upper(*String) != Upper(*Pattern)) return false;
    }
  }
}

BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL*, const CHAR16* String,
                          const CHAR16* Pattern) {
  return Matches(String, Pattern);
}

}  // namespace

FakeCollation::FakeCollation() {
  Protocol.StriColl = StriColl;
  Protocol.MetaiMatch = MetaiMatch;
}

namespace {

// One console and one keyboard at a time, which the protocols' members find here.
FakeConsole* mConsole;
FakeKeyboard* mKeyboard;

}  // namespace

struct FakeConsoleCalls {
  static FakeConsole& Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) { return *mConsole; }
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                        const CHAR16* String) {
    FakeConsole& Console = Of(This);
    Console.Runs.emplace_back(static_cast<UINTN>(Console.Mode.Attribute), String);
    for (; *String != u'\0'; ++String) Console.Put(*String);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode,
                                     UINTN* Columns, UINTN* Rows) {
    if (Mode != 0) return EFI_UNSUPPORTED;
    *Columns = Of(This).Columns;
    *Rows = Of(This).Rows;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
    Of(This).Mode.Attribute = static_cast<INT32>(Attribute);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
    FakeConsole& Console = Of(This);
    for (std::u16string& Row : Console.mCells) Row.assign(Console.Columns, u' ');
    for (std::vector<UINTN>& Row : Console.mAttributes) {
      Row.assign(Console.Columns, static_cast<UINTN>(Console.Mode.Attribute));
    }
    Console.Mode.CursorColumn = Console.Mode.CursorRow = 0;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column,
                                             UINTN Row) {
    if (Column >= Of(This).Columns || Row >= Of(This).Rows) return EFI_UNSUPPORTED;
    Of(This).Mode.CursorColumn = static_cast<INT32>(Column);
    Of(This).Mode.CursorRow = static_cast<INT32>(Row);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
    Of(This).Mode.CursorVisible = Visible;
    return EFI_SUCCESS;
  }
};

FakeConsole::FakeConsole() {
  mConsole = this;
  Mode.MaxMode = 1;
  Mode.Attribute = 0x07;
  Out.OutputString = FakeConsoleCalls::OutputString;
  Out.QueryMode = FakeConsoleCalls::QueryMode;
  Out.SetAttribute = FakeConsoleCalls::SetAttribute;
  Out.ClearScreen = FakeConsoleCalls::ClearScreen;
  Out.SetCursorPosition = FakeConsoleCalls::SetCursorPosition;
  Out.EnableCursor = FakeConsoleCalls::EnableCursor;
  Out.Mode = &Mode;
  Resize(kColumns, kRows);
}

void FakeConsole::Resize(UINTN NewColumns, UINTN NewRows) {
  Columns = NewColumns;
  Rows = NewRows;
  mCells.assign(Rows, {});
  mAttributes.assign(Rows, {});
  FakeConsoleCalls::ClearScreen(&Out);
}

std::u16string FakeConsole::Row(UINTN Row) const {
  std::u16string Text = mCells.at(Row);
  Text.erase(Text.find_last_not_of(u' ') + 1);
  return Text;
}

void FakeConsole::Scroll() {
  mCells.erase(mCells.begin());
  mCells.emplace_back(Columns, u' ');
  mAttributes.erase(mAttributes.begin());
  mAttributes.emplace_back(Columns, static_cast<UINTN>(Mode.Attribute));
}

void FakeConsole::Put(CHAR16 Character) {
  Transcript.push_back(Character);
  if (Character == u'\r') {
    Mode.CursorColumn = 0;
    return;
  }
  if (Character == u'\n') {
    if (static_cast<UINTN>(Mode.CursorRow) + 1 == Rows) {
      Scroll();
    } else {
      ++Mode.CursorRow;
    }
    return;
  }
  if (Character == 0x08) {
    if (Mode.CursorColumn > 0) --Mode.CursorColumn;
    return;
  }
  const auto Row = static_cast<UINTN>(Mode.CursorRow);
  const auto Column = static_cast<UINTN>(Mode.CursorColumn);
  mCells[Row][Column] = Character;
  mAttributes[Row][Column] = static_cast<UINTN>(Mode.Attribute);
  if (static_cast<UINTN>(++Mode.CursorColumn) == Columns) {
    Mode.CursorColumn = 0;
    Put(u'\n');
    Transcript.pop_back();
  }
}

namespace {

bool PointerNext(const FakeKeyboard& Keyboard) {
  return !Keyboard.Keys.empty() && Keyboard.Keys.front().IsPointer;
}
bool KeyNext(const FakeKeyboard& Keyboard) {
  return !Keyboard.Keys.empty() && !Keyboard.Keys.front().IsPointer &&
         !Keyboard.Keys.front().Action;
}

}  // namespace

struct FakeInputCalls {
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) {
    FakeKeyboard& Keyboard = *mKeyboard;
    Keyboard.RunActions();
    if (Keyboard.Keys.empty()) return EFI_DEVICE_ERROR;
    if (!KeyNext(Keyboard)) return EFI_NOT_READY;
    *Key = Keyboard.Keys.front().Key.Key;
    Keyboard.Keys.pop_front();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, EFI_KEY_DATA* Key) {
    FakeKeyboard& Keyboard = *mKeyboard;
    if (!KeyNext(Keyboard)) return EFI_NOT_READY;
    *Key = Keyboard.Keys.front().Key;
    Keyboard.Keys.pop_front();
    return EFI_SUCCESS;
  }
  static void EFIAPI KeyWaiting(EFI_EVENT Event, void*) {
    mKeyboard->RunActions();
    if (KeyNext(*mKeyboard)) gBS->SignalEvent(Event);
  }
  static EFI_STATUS EFIAPI GetState(EFI_SIMPLE_POINTER_PROTOCOL*, EFI_SIMPLE_POINTER_STATE* State) {
    if (!PointerNext(*mKeyboard)) return EFI_NOT_READY;
    *State = mKeyboard->Keys.front().Pointer;
    mKeyboard->Keys.pop_front();
    return EFI_SUCCESS;
  }
  static void EFIAPI PointerWaiting(EFI_EVENT Event, void*) {
    mKeyboard->RunActions();
    if (PointerNext(*mKeyboard)) gBS->SignalEvent(Event);
  }
};

FakeKeyboard::FakeKeyboard() {
  mKeyboard = this;
  In.ReadKeyStroke = FakeInputCalls::ReadKeyStroke;
  InEx.ReadKeyStrokeEx = FakeInputCalls::ReadKeyStrokeEx;
  EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, FakeInputCalls::KeyWaiting, nullptr,
                             &InEx.WaitForKeyEx),
            EFI_SUCCESS);
}

FakeKeyboard::~FakeKeyboard() { gBS->CloseEvent(InEx.WaitForKeyEx); }

void FakeKeyboard::Type(std::u16string_view Text, UINT32 ShiftState) {
  for (const CHAR16 Character : Text) {
    Keys.push_back({{{SCAN_NULL, Character}, {ShiftState, 0}}, false, {}, {}});
  }
}

void FakeKeyboard::Press(UINT16 ScanCode, UINT32 ShiftState) {
  Keys.push_back({{{ScanCode, 0}, {ShiftState, 0}}, false, {}, {}});
}

void FakeKeyboard::Control(CHAR16 Letter) {
  Type({&Letter, 1}, EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED);
}

void FakeKeyboard::Then(std::function<void()> Action) {
  Keys.push_back({{}, false, {}, std::move(Action)});
}

void FakeKeyboard::RunActions() {
  while (!Keys.empty() && Keys.front().Action) {
    const std::function<void()> Action = std::move(Keys.front().Action);
    Keys.pop_front();
    Action();
  }
}

FakePointer::FakePointer(FakeKeyboard& Script, UINT64 ResolutionX, UINT64 ResolutionY)
    : mScript(Script) {
  Mode = {ResolutionX, ResolutionY, 0, true, false};
  Protocol.GetState = FakeInputCalls::GetState;
  Protocol.Mode = &Mode;
  EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, FakeInputCalls::PointerWaiting, nullptr,
                             &Protocol.WaitForInput),
            EFI_SUCCESS);
}

FakePointer::~FakePointer() { gBS->CloseEvent(Protocol.WaitForInput); }

void FakePointer::Report(INT32 X, INT32 Y, bool LeftButton) {
  mScript.Keys.push_back({{}, true, {X, Y, 0, LeftButton, false}, {}});
}

struct FakeShellFiles::Handle {
  EFI_FILE_PROTOCOL Protocol{};
  FakeShellFiles* Owner;
  std::u16string Name;
  UINT64 Position = 0;
};

// One list that FindFiles gave, with what its entries point to.
struct FakeShellFiles::Found {
  EFI_SHELL_FILE_INFO Head{};
  std::deque<EFI_SHELL_FILE_INFO> Entries;
  std::deque<std::u16string> Names;
  std::deque<EFI_FILE_INFO> Infos;
};

namespace {

FakeShellFiles* mFiles;

bool StartsWithNoCase(std::u16string_view Text, std::u16string_view Prefix) {
  return Text.size() >= Prefix.size() &&
         std::equal(Prefix.begin(), Prefix.end(), Text.begin(),
                    [](CHAR16 First, CHAR16 Second) { return Upper(First) == Upper(Second); });
}

}  // namespace

struct FakeShellFileCalls {
  static FakeShellFiles::Handle& Of(EFI_FILE_PROTOCOL* This) {
    return *reinterpret_cast<FakeShellFiles::Handle*>(This);
  }
  static std::vector<UINT8>& Data(EFI_FILE_PROTOCOL* This) {
    return Of(This).Owner->Files[Of(This).Name];
  }
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL* This, UINTN* Size, void* Buffer) {
    const std::vector<UINT8>& Bytes = Data(This);
    UINT64& Position = Of(This).Position;
    *Size = std::min<UINTN>(*Size, Bytes.size() - std::min<UINTN>(Position, Bytes.size()));
    std::copy_n(Bytes.begin() + static_cast<INTN>(Position), *Size, static_cast<UINT8*>(Buffer));
    Position += *Size;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL* This, UINTN* Size, const void* Buffer) {
    std::vector<UINT8>& Bytes = Data(This);
    UINT64& Position = Of(This).Position;
    const UINTN Growth = Position + *Size > Bytes.size() ? Position + *Size - Bytes.size() : 0;
    UINTN& SpaceLeft = Of(This).Owner->SpaceLeft;
    if (Growth > SpaceLeft) return EFI_VOLUME_FULL;
    SpaceLeft -= Growth;
    if (Bytes.size() < Position + *Size) Bytes.resize(Position + *Size);
    std::copy_n(static_cast<const UINT8*>(Buffer), *Size,
                Bytes.begin() + static_cast<INTN>(Position));
    Position += *Size;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position) {
    *Position = Of(This).Position;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
    Of(This).Position = Position;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* Size,
                                   void* Buffer) {
    if (*Type != EFI_FILE_INFO::kGuid) return EFI_UNSUPPORTED;
    constexpr UINTN kSize = SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16);
    if (*Size < kSize) {
      *Size = kSize;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::fill_n(static_cast<UINT8*>(Buffer), kSize, 0);
    auto* const Info = static_cast<EFI_FILE_INFO*>(Buffer);
    Info->Size = kSize;
    Info->FileSize = Info->PhysicalSize = Data(This).size();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL* This) {
    Of(This).Owner->mOpen.erase(This);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL* This) {
    Of(This).Owner->Files.erase(Of(This).Name);
    return Close(This);
  }

  static EFI_STATUS EFIAPI OpenFileByName(const CHAR16* Name, SHELL_FILE_HANDLE* File,
                                          UINT64 Mode) {
    *File = nullptr;
    FakeShellFiles& Files = *mFiles;
    if (!Files.Files.contains(Name)) {
      if ((Mode & EFI_FILE_MODE_CREATE) == 0) return EFI_NOT_FOUND;
      Files.Files[Name];
    }
    auto Opened = std::make_unique<FakeShellFiles::Handle>();
    Opened->Owner = &Files;
    Opened->Name = Name;
    EFI_FILE_PROTOCOL& Protocol = Opened->Protocol;
    Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
    Protocol.Close = Close;
    Protocol.Delete = Delete;
    Protocol.Read = Read;
    Protocol.Write = Write;
    Protocol.GetPosition = GetPosition;
    Protocol.SetPosition = SetPosition;
    Protocol.GetInfo = GetInfo;
    *File = &Protocol;
    Files.mOpen[&Protocol] = std::move(Opened);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI CreateFile(const CHAR16* Name, UINT64, SHELL_FILE_HANDLE* File) {
    return OpenFileByName(Name, File,
                          EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
  }
  static EFI_STATUS EFIAPI DeleteFileByName(const CHAR16* Name) {
    SHELL_FILE_HANDLE File = nullptr;
    RETURN_IF_ERROR(CreateFile(Name, 0, &File));
    return Delete(static_cast<EFI_FILE_PROTOCOL*>(File));
  }
  static EFI_FILE_PROTOCOL* FileOf(SHELL_FILE_HANDLE File) {
    return static_cast<EFI_FILE_PROTOCOL*>(File);
  }
  static EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE File) {
    return FileOf(File)->Close(FileOf(File));
  }
  static EFI_STATUS EFIAPI DeleteFile(SHELL_FILE_HANDLE File) {
    return FileOf(File)->Delete(FileOf(File));
  }
  static EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer) {
    return FileOf(File)->Read(FileOf(File), Size, Buffer);
  }
  static EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer) {
    return FileOf(File)->Write(FileOf(File), Size, Buffer);
  }
  static EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE File, UINT64* Position) {
    return FileOf(File)->GetPosition(FileOf(File), Position);
  }
  static EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE File, UINT64 Position) {
    return FileOf(File)->SetPosition(FileOf(File), Position);
  }
  static EFI_FILE_INFO* EFIAPI GetFileInfo(SHELL_FILE_HANDLE File) {
    UINTN Size = SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16);
    auto* const Info = static_cast<EFI_FILE_INFO*>(AllocZeroPool(Size));
    if (Info != nullptr) FileOf(File)->GetInfo(FileOf(File), &EFI_FILE_INFO::kGuid, &Size, Info);
    return Info;
  }
  static EFI_STATUS EFIAPI GetFileSize(SHELL_FILE_HANDLE File, UINT64* Size) {
    alignas(8) UINT8 Info[SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)];
    UINTN InfoSize = sizeof(Info);
    RETURN_IF_ERROR(FileOf(File)->GetInfo(FileOf(File), &EFI_FILE_INFO::kGuid, &InfoSize, Info));
    *Size = reinterpret_cast<EFI_FILE_INFO*>(Info)->FileSize;
    return EFI_SUCCESS;
  }
};

namespace {

const CHAR16* EFIAPI GetCurDir(const CHAR16*) {
  return mFiles->Directory.empty() ? nullptr : mFiles->Directory.c_str();
}
const CHAR16* EFIAPI GetAlias(const CHAR16*, BOOLEAN*) { return nullptr; }
const CHAR16* EFIAPI GetEnv(const CHAR16*) { return nullptr; }
const EFI_DEVICE_PATH_PROTOCOL* EFIAPI GetDevicePathFromMap(const CHAR16*) { return nullptr; }
EFI_STATUS EFIAPI SetCurDir(const CHAR16*, const CHAR16*) { return EFI_NOT_FOUND; }

}  // namespace

struct FakeShellFindCalls {
  static EFI_STATUS EFIAPI FindFiles(const CHAR16* Pattern, EFI_SHELL_FILE_INFO** List) {
    *List = nullptr;
    const std::u16string_view Text{Pattern};
    if (!Text.ends_with(u'*')) return EFI_UNSUPPORTED;
    const std::u16string_view Prefix = Text.substr(0, Text.size() - 1);
    const UINTN DirectoryEnd = Prefix.find_last_of(u"\\:") + 1;
    auto Found = std::make_unique<FakeShellFiles::Found>();
    InitListHead(&Found->Head.Link);
    for (const auto& [Name, Data] : mFiles->Files) {
      if (!StartsWithNoCase(Name, Prefix)) continue;
      std::u16string_view Entry = std::u16string_view{Name}.substr(DirectoryEnd);
      const bool IsDirectory = Entry.ends_with(u'\\');
      if (IsDirectory) Entry.remove_suffix(1);
      if (Entry.empty() || Entry.find(u'\\') != std::u16string_view::npos) continue;
      EFI_FILE_INFO& Info = Found->Infos.emplace_back();
      Info.Attribute = IsDirectory ? EFI_FILE_DIRECTORY : 0;
      const std::u16string& Short = Found->Names.emplace_back(Entry);
      EFI_SHELL_FILE_INFO& File = Found->Entries.emplace_back();
      File.FileName = File.FullName = Short.c_str();
      File.Info = &Info;
      InsertNodeAtTail(&Found->Head.Link, &File.Link);
    }
    if (Found->Entries.empty()) return EFI_NOT_FOUND;
    *List = &Found->Head;
    mFiles->mFound = std::move(Found);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO** List) {
    if (mFiles->mFound == nullptr || *List != &mFiles->mFound->Head) return EFI_INVALID_PARAMETER;
    mFiles->mFound.reset();
    *List = nullptr;
    return EFI_SUCCESS;
  }
};

FakeShellFiles::FakeShellFiles() {
  Protocol.GetCurDir = GetCurDir;
  Protocol.GetAlias = GetAlias;
  Protocol.GetEnv = GetEnv;
  Protocol.GetDevicePathFromMap = GetDevicePathFromMap;
  Protocol.GetFileInfo = FakeShellFileCalls::GetFileInfo;
  Protocol.SetCurDir = SetCurDir;
  Protocol.FindFiles = FakeShellFindCalls::FindFiles;
  Protocol.FreeFileList = FakeShellFindCalls::FreeFileList;
  mFiles = this;
  Protocol.OpenFileByName = FakeShellFileCalls::OpenFileByName;
  Protocol.CreateFile = FakeShellFileCalls::CreateFile;
  Protocol.DeleteFileByName = FakeShellFileCalls::DeleteFileByName;
  Protocol.DeleteFile = FakeShellFileCalls::DeleteFile;
  Protocol.CloseFile = FakeShellFileCalls::CloseFile;
  Protocol.ReadFile = FakeShellFileCalls::ReadFile;
  Protocol.WriteFile = FakeShellFileCalls::WriteFile;
  Protocol.GetFilePosition = FakeShellFileCalls::GetFilePosition;
  Protocol.SetFilePosition = FakeShellFileCalls::SetFilePosition;
  Protocol.GetFileSize = FakeShellFileCalls::GetFileSize;
  Protocol.MajorVersion = 2;
  Protocol.MinorVersion = 2;
}

FakeShellFiles::~FakeShellFiles() { mFiles = nullptr; }
