// smbiosview: the SMBIOS entry points, then the structures of each table, or their statistics.
#include "SmbiosView.h"

#include <IndustryStandard/Smbios.h>
#include <Library/ShellCommandLib.h>
#include <Support/PoolPtr.h>

#include "../Debug1Commands.h"
#include "../SmbiosStrings.h"

UINT8 mSmbiosViewLevel = SHOW_DETAIL;
UINT8 mSmbiosViewMajor;
UINT8 mSmbiosViewMinor;
const UINT8* mSmbiosViewTableEnd;

namespace {

constexpr SHELL_PARAM_SPEC kFlags[] = {
    {u"-t", SHELL_PARAM_KIND::Value},
    {u"-h", SHELL_PARAM_KIND::Value},
    {u"-s", SHELL_PARAM_KIND::Flag},
    {u"-a", SHELL_PARAM_KIND::Flag},
};
constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"smbiosview", kFlags);

constexpr UINT8 kAnyType = 0xFE;
constexpr UINT16 kNoHandle = 0xFFFF;
constexpr UINT8 kEndOfTable = 127;
// The computed length of a 64-bit table counts the end structure with its header alone.
constexpr UINTN kEndStructureCounted = 4;

#pragma pack(push, 1)
struct SMBIOS_VIEW_STAT_ROW {
  UINT16 Index;
  UINT8 Type;
  UINT16 Handle;
  UINT16 Offset;
  UINT16 Length;
};
#pragma pack(pop)

// One of the two tables as a run sees it.
struct TableView {
  const UINT8* First = nullptr;
  const UINT8* End = nullptr;      // Structures start before it.
  const UINT8* ReadEnd = nullptr;  // Nothing is read at or past it.
  UINTN Count = 0;
};

struct FoundStructure {
  const UINT8* Address;
  UINT16 Length;
};

UINT16 HandleAt(const UINT8* Structure) {
  return static_cast<UINT16>(Structure[2] | Structure[3] << 8);
}

// The structure with *Handle; *Handle becomes the handle of the one after it, or kNoHandle.
bool FindByHandle(const TableView& Table, UINT16* Handle, FoundStructure* Found) {
  Found->Length = 0;
  const UINT8* Position = Table.First;
  while (Position < Table.End) {
    const UINT8* const Next = SmbiosViewNextStructure(Position, Table.ReadEnd);
    if (Next == nullptr) break;
    if (HandleAt(Position) == *Handle) {
      Found->Address = Position;
      Found->Length = static_cast<UINT16>(Next - Position);
      *Handle = Next < Table.End && Next + sizeof(SMBIOS_STRUCTURE) <= Table.ReadEnd
                    ? HandleAt(Next)
                    : kNoHandle;
      return true;
    }
    Position = Next;
  }
  *Handle = kNoHandle;
  return false;
}

void PrintRule(UINTN Count) {
  CHAR16 Line[64] = {};
  for (UINTN Index = 0; Index < Count && Index < 63; ++Index) Line[Index] = u'=';
  ConsolePrint(u"%s\n", Line);
}

void PrintAnchor(EFI_STRING_ID Id, const CHAR8* Source, UINTN Count) {
  CHAR8 Anchor[8] = {};
  for (UINTN Index = 0; Index < Count; ++Index) Anchor[Index] = Source[Index];
  Debug1Print(Id, Anchor);
}

void PrintEntryPoint(const SMBIOS_TABLE_ENTRY_POINT& Entry, UINT8 Level) {
  if (Level == SHOW_NONE) return;
  if (Level >= SHOW_NORMAL) {
    Debug1Print(Debug1Str::SmbiosEntryPoint);
    PrintAnchor(Debug1Str::SmbiosAnchor, Entry.AnchorString, 4);
    Debug1Print(Debug1Str::SmbiosChecksum, UINT64{Entry.EntryPointStructureChecksum});
    Debug1Print(Debug1Str::SmbiosEntryLength, UINT64{Entry.EntryPointLength});
    Debug1Print(Debug1Str::SmbiosVersion, UINT64{Entry.MajorVersion}, UINT64{Entry.MinorVersion});
    Debug1Print(Debug1Str::SmbiosCount, UINT64{Entry.NumberOfSmbiosStructures});
    Debug1Print(Debug1Str::SmbiosMaxSize, UINT64{Entry.MaxStructureSize});
    Debug1Print(Debug1Str::SmbiosTableAddress, static_cast<UINT64>(Entry.TableAddress));
    Debug1Print(Debug1Str::SmbiosTableLength, UINT64{Entry.TableLength});
  }
  if (Level >= SHOW_DETAIL) {
    Debug1Print(Debug1Str::SmbiosRevision, UINT64{Entry.EntryPointRevision});
    Debug1Print(Debug1Str::SmbiosBcdRevision, UINT64{Entry.SmbiosBcdRevision});
    PrintAnchor(Debug1Str::SmbiosInterAnchor, Entry.IntermediateAnchorString, 5);
    Debug1Print(Debug1Str::SmbiosInterChecksum, UINT64{Entry.IntermediateChecksum});
    Debug1Print(Debug1Str::SmbiosFormattedArea);
    ShellCommandDumpHex(2, 0, sizeof Entry.FormattedArea, Entry.FormattedArea);
  }
  ConsolePrint(u"\n");
}

void PrintEntryPoint64(const SMBIOS_TABLE_3_0_ENTRY_POINT& Entry, UINT8 Level) {
  if (Level == SHOW_NONE) return;
  if (Level >= SHOW_NORMAL) {
    Debug1Print(Debug1Str::SmbiosEntryPoint64);
    PrintAnchor(Debug1Str::SmbiosAnchor, Entry.AnchorString, 5);
    Debug1Print(Debug1Str::SmbiosChecksum, UINT64{Entry.EntryPointStructureChecksum});
    Debug1Print(Debug1Str::SmbiosEntryLength, UINT64{Entry.EntryPointLength});
    Debug1Print(Debug1Str::SmbiosVersion, UINT64{Entry.MajorVersion}, UINT64{Entry.MinorVersion});
    Debug1Print(Debug1Str::SmbiosDocrev, UINT64{Entry.DocRev});
    Debug1Print(Debug1Str::SmbiosTableMaxSize, UINT64{Entry.TableMaximumSize});
    Debug1Print(Debug1Str::SmbiosTableAddress, UINT64{Entry.TableAddress});
  }
  if (Level >= SHOW_DETAIL)
    Debug1Print(Debug1Str::SmbiosRevision, UINT64{Entry.EntryPointRevision});
  ConsolePrint(u"\n");
}

// The length and count of a 64-bit table, walked up to its end structure within the maximum size.
bool MeasureTable64(TableView& Table, UINT32 MaximumSize) {
  UINTN Length = 0;
  UINTN Count = 0;
  const UINT8* Position = Table.First;
  for (;;) {
    const UINT8* const Next = SmbiosViewNextStructure(Position, Table.ReadEnd);
    if (Next == nullptr) return false;
    const bool End = Position[0] == kEndOfTable;
    Length += End ? kEndStructureCounted : static_cast<UINTN>(Next - Position);
    if (Length > MaximumSize) return false;
    ++Count;
    if (End) break;
    Position = Next;
  }
  Table.End = Table.First + Length;
  Table.Count = Count;
  return true;
}

struct Query {
  UINT8 Type;
  bool AnyHandle;
  UINT16 Handle;
  bool Statistics;
};

// One row of statistics for each structure, in the order of the handle chain.
PoolPtr<SMBIOS_VIEW_STAT_ROW> CollectRows(const TableView& Table) {
  PoolPtr<SMBIOS_VIEW_STAT_ROW> Rows =
      PoolPtr<SMBIOS_VIEW_STAT_ROW>::Zeroed(Table.Count * sizeof(SMBIOS_VIEW_STAT_ROW) + 1);
  if (!Rows) return Rows;
  UINT16 Handle = HandleAt(Table.First);
  UINT16 Offset = 0;
  for (UINTN Index = 0; Index < Table.Count && Handle != kNoHandle; ++Index) {
    const UINT16 This = Handle;
    FoundStructure Found;
    if (!FindByHandle(Table, &Handle, &Found)) break;
    Rows.Get()[Index] = {static_cast<UINT16>(Index + 1), Found.Address[0], This, Offset,
                         Found.Length};
    Offset = static_cast<UINT16>(Offset + Found.Length);
  }
  return Rows;
}

void PrintStatistics(const TableView& Table, const SMBIOS_VIEW_STAT_ROW* Rows,
                     const auto& PrintEntry) {
  ConsolePrint(u"\n");
  PrintRule(60);
  PrintEntry(SHOW_DETAIL);
  PrintRule(60);
  for (UINTN Index = 0; Index < Table.Count; ++Index) {
    const SMBIOS_VIEW_STAT_ROW Row = Rows[Index];
    Debug1Print(Debug1Str::SmbiosStatIndex, UINT16{Row.Index});
    Debug1Print(Debug1Str::SmbiosStatType, UINT8{Row.Type});
    Debug1Print(Debug1Str::SmbiosStatHandle, UINT16{Row.Handle});
    Debug1Print(Debug1Str::SmbiosStatOffset, UINT16{Row.Offset});
    Debug1Print(Debug1Str::SmbiosStatLength, UINT16{Row.Length});
  }
}

// Tells the type, the handle and the level asked for; returns the handle to start from.
UINT16 PrintQuery(const TableView& Table, const Query& Asked) {
  PrintRule(57);
  Debug1Print(Debug1Str::SmbiosQueryHeader);
  if (Asked.Type == kAnyType) {
    Debug1Print(Debug1Str::SmbiosQueryAnyType);
  } else {
    Debug1Print(Debug1Str::SmbiosQueryType, Asked.Type);
  }
  const UINT16 Handle = Asked.AnyHandle ? HandleAt(Table.First) : Asked.Handle;
  if (Asked.AnyHandle) {
    Debug1Print(Debug1Str::SmbiosQueryAnyHandle);
  } else {
    Debug1Print(Debug1Str::SmbiosQueryHandle, Handle);
  }
  Debug1Print(Debug1Str::SmbiosShowType);
  ConsolePrint(u"%s\n\n", SmbiosViewShowLevelName(mSmbiosViewLevel));
  return Handle;
}

void PrintStructureAt(UINTN Index, UINT16 Handle, const FoundStructure& Found) {
  ConsolePrint(u"\n");
  PrintRule(57);
  Debug1Print(Debug1Str::SmbiosStructureHeader, Found.Address[0], Handle);
  Debug1Print(Debug1Str::SmbiosStructureIndex, Index, Found.Length);
  Debug1Print(Debug1Str::SmbiosStructureAddress, reinterpret_cast<UINTN>(Found.Address));
  ShellCommandDumpHex(0, 0, Found.Length, Found.Address);
  if (mSmbiosViewLevel != SHOW_NONE) {
    const UINT8* Structure = Found.Address;
    SmbiosViewPrintStructure(&Structure, mSmbiosViewLevel);
    ConsolePrint(u"\n");
  }
}

// The structures asked for, from HANDLE along the chain.
SHELL_STATUS PrintStructures(const TableView& Table, const Query& Asked, UINT16 Handle) {
  for (UINTN Index = 0; Index < Table.Count && Handle != kNoHandle; ++Index) {
    const UINT16 This = Handle;
    FoundStructure Found;
    if (!FindByHandle(Table, &Handle, &Found)) break;
    if (Asked.Type != kAnyType && Found.Address[0] != Asked.Type) continue;
    PrintStructureAt(Index, This, Found);
    if (!Asked.AnyHandle) break;
    if (ShellLibBreakRequested()) return SHELL_NOT_FOUND;
  }
  ConsolePrint(u"\n");
  PrintRule(57);
  return SHELL_SUCCESS;
}

SHELL_STATUS ShowTable(const TableView& Table, const Query& Asked, const auto& PrintEntry) {
  mSmbiosViewTableEnd = Table.ReadEnd;
  const PoolPtr<SMBIOS_VIEW_STAT_ROW> Rows = CollectRows(Table);
  if (!Rows) {
    Debug1Print(Debug1Str::SmbiosNoMemory);
    return SHELL_NOT_FOUND;
  }
  if (Asked.Statistics) {
    PrintStatistics(Table, Rows.Get(), PrintEntry);
    return SHELL_SUCCESS;
  }
  PrintEntry(mSmbiosViewLevel);
  return PrintStructures(Table, Asked, PrintQuery(Table, Asked));
}

bool Anchored(const CHAR8* Anchor, const CHAR8* Expected, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Anchor[Index] != Expected[Index]) return false;
  }
  return true;
}

// At most one name and one option, and a value after -t and -h.
bool ArgumentsFit(const ShellParamPackage& Params) {
  if (Params.PositionalCount() > 1) {
    Debug1Print(Debug1Str::TooMany, u"smbiosview");
    return false;
  }
  for (const CHAR16* Flag : {u"-t", u"-h"}) {
    if (Params.HasFlag(Flag) && Params.Value(Flag) == nullptr) {
      Debug1Print(Debug1Str::MissingArgument, u"smbiosview", Flag);
      return false;
    }
  }
  UINTN Options = 0;
  for (const CHAR16* Flag : {u"-t", u"-h", u"-s", u"-a"}) Options += Params.HasFlag(Flag) ? 1 : 0;
  if (Options > 1) {
    Debug1Print(Debug1Str::TooMany, u"smbiosview");
    return false;
  }
  return true;
}

Query ReadQuery(const ShellParamPackage& Params) {
  Query Asked = {kAnyType, true, 0, Params.HasFlag(u"-s")};
  if (Params.HasFlag(u"-t"))
    Asked.Type = static_cast<UINT8>(ShellLibTextToUintn(Params.Value(u"-t")));
  if (Params.HasFlag(u"-a")) mSmbiosViewLevel = SHOW_ALL;
  if (Params.HasFlag(u"-h")) {
    Asked.Handle = static_cast<UINT16>(ShellLibTextToUintn(Params.Value(u"-h")));
    Asked.AnyHandle = false;
  }
  return Asked;
}

SHELL_STATUS ShowTable32(const SMBIOS_TABLE_ENTRY_POINT* Entry, const Query& Asked) {
  if (!Anchored(Entry->AnchorString, "_SM_", 4)) {
    Debug1Print(Debug1Str::SmbiosDamaged);
    return SHELL_NOT_FOUND;
  }
  TableView Table;
  Table.First = ToPointer<const UINT8>(Entry->TableAddress);
  Table.End = Table.ReadEnd = Table.First + Entry->TableLength;
  Table.Count = Entry->NumberOfSmbiosStructures;
  mSmbiosViewMajor = Entry->MajorVersion;
  mSmbiosViewMinor = Entry->MinorVersion;
  return ShowTable(Table, Asked, [Entry](UINT8 Level) { PrintEntryPoint(*Entry, Level); });
}

SHELL_STATUS ShowTable64(const SMBIOS_TABLE_3_0_ENTRY_POINT* Entry64, const Query& Asked) {
  if (!Anchored(Entry64->AnchorString, "_SM3_", 5)) {
    Debug1Print(Debug1Str::SmbiosDamaged);
    return SHELL_NOT_FOUND;
  }
  TableView Table;
  Table.First = ToPointer<const UINT8>(Entry64->TableAddress);
  Table.ReadEnd = Table.First + Entry64->TableMaximumSize;
  if (!MeasureTable64(Table, Entry64->TableMaximumSize)) return SHELL_NOT_FOUND;
  mSmbiosViewMajor = Entry64->MajorVersion;
  mSmbiosViewMinor = Entry64->MinorVersion;
  return ShowTable(Table, Asked, [Entry64](UINT8 Level) { PrintEntryPoint64(*Entry64, Level); });
}

SHELL_STATUS Run(const ShellParamPackage& Params) {
  if (!ArgumentsFit(Params)) return SHELL_INVALID_PARAMETER;
  void* Found = nullptr;
  const auto* const Entry =
      EFI_ERROR(LookupConfigurationTable(kSmbiosTableGuid, &Found))
          ? nullptr
          : static_cast<const SMBIOS_TABLE_ENTRY_POINT*>(std::exchange(Found, nullptr));
  const auto* const Entry64 = EFI_ERROR(LookupConfigurationTable(kSmbios3TableGuid, &Found))
                                  ? nullptr
                                  : static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT*>(Found);
  if (Entry == nullptr && Entry64 == nullptr) {
    Debug1Print(Debug1Str::SmbiosNoTable);
    return SHELL_NOT_FOUND;
  }
  const Query Asked = ReadQuery(Params);
  if (Entry != nullptr) {
    const SHELL_STATUS Status = ShowTable32(Entry, Asked);
    if (Status != SHELL_SUCCESS) return Status;
  }
  return Entry64 != nullptr ? ShowTable64(Entry64, Asked) : SHELL_SUCCESS;
}

}  // namespace

const CHAR16* SmbiosViewShowLevelName(UINT8 Level) {
  constexpr const CHAR16* kNames[] = {u"SHOW_NONE", u"SHOW_OUTLINE", u"SHOW_NORMAL", u"SHOW_DETAIL",
                                      u"SHOW_ALL"};
  return Level < std::size(kNames) ? kNames[Level] : u"Undefined type";
}

const UINT8* SmbiosViewNextStructure(const UINT8* Structure, const UINT8* End) {
  if (Structure >= End || static_cast<UINTN>(End - Structure) < sizeof(SMBIOS_STRUCTURE)) {
    return nullptr;
  }
  const UINT8 Length = Structure[1];
  if (Length < sizeof(SMBIOS_STRUCTURE) || Length > End - Structure) return nullptr;
  for (const UINT8* Position = Structure + Length; Position + 1 < End; ++Position) {
    if (Position[0] == 0 && Position[1] == 0) return Position + 2;
  }
  return nullptr;
}

const CHAR8* SmbiosViewGetString(const UINT8** Structure, UINT16 StringNumber) {
  if (StringNumber == 0) return nullptr;
  const UINT8* const Start = *Structure;
  const UINT8* const Next = SmbiosViewNextStructure(Start, mSmbiosViewTableEnd);
  if (Next == nullptr) return nullptr;
  const UINT8* Position = Start + Start[1];
  // A structure without strings holds only the two zeros.
  if (Position[0] != 0) {
    for (UINT16 Number = 1; Position < Next - 1; ++Number) {
      if (Number == StringNumber) return reinterpret_cast<const CHAR8*>(Position);
      while (*Position != 0) ++Position;
      ++Position;
      if (*Position == 0) break;
    }
  }
  *Structure = Next;
  return nullptr;
}

SHELL_STATUS EFIAPI ShellCmdSmbiosview(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  const SHELL_STATUS Status = ShellCommandRun(kShape, Run);
  mSmbiosViewTableEnd = nullptr;
  return Status;
}
