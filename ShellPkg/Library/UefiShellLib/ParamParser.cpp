// The command-line grammar of every command: flags from a table, values, and operands.
#include <optional>

#include <Library/ShellLib.h>
#include <Library/StringLib.h>

namespace {

constexpr UINTN kNoPosition = ~UINTN{0};
constexpr UINTN kUnlimited = ~UINTN{0};

constexpr SHELL_PARAM_SPEC kAlwaysFlags[] = {{u"-?", SHELL_PARAM_KIND::Flag},
                                             {u"-b", SHELL_PARAM_KIND::Flag}};

bool StartsWithNoCase(const CHAR16* Text, const CHAR16* Prefix) {
  const UINTN Length = StrLen(Prefix);
  if (StrnLenS(Text, Length) < Length) return false;
  if (StrnCompare(Text, Prefix, Length) == 0) return true;
  PoolString Head = PoolString::CopyOf({Text, Length});
  return Head && ShellLibStriColl(Head.CStr(), Prefix) == 0;
}

// The row that Argument is, or null.
const SHELL_PARAM_SPEC* FindRow(std::span<const SHELL_PARAM_SPEC> Table, const CHAR16* Argument) {
  for (const SHELL_PARAM_SPEC& Row : kAlwaysFlags) {
    if (StrCompare(Argument, Row.Name) == 0) return &Row;
  }
  for (const SHELL_PARAM_SPEC& Row : Table) {
    if (Row.Name == nullptr) break;
    const bool Matches = Row.Kind == SHELL_PARAM_KIND::Start
                             ? StartsWithNoCase(Argument, Row.Name)
                             : ShellLibStriColl(Argument, Row.Name) == 0;
    if (Matches) return &Row;
  }
  return nullptr;
}

UINTN ValuesWanted(SHELL_PARAM_KIND Kind) {
  switch (Kind) {
    case SHELL_PARAM_KIND::Value:
    case SHELL_PARAM_KIND::TimeValue:
      return 1;
    case SHELL_PARAM_KIND::DoubleValue:
      return 2;
    case SHELL_PARAM_KIND::RestValue:
      return kUnlimited;
    default:
      return 0;
  }
}

}  // namespace

bool ShellLibIsFlagArg(const CHAR16* Argument, bool AllowNumbers, bool TimeNumbers) {
  const CHAR16 First = Argument[0];
  if (AllowNumbers && (First == u'-' || First == u'+') &&
      ShellLibCheckNumberSyntax(Argument + 1, TimeNumbers)) {
    return false;
  }
  return First == u'-' || First == u'+' || First == u'/';
}

EFI_STATUS ShellLibParseArgv(std::span<const SHELL_PARAM_SPEC> Table, std::span<CHAR16* const> Argv,
                             bool AllowNumbers, ShellParamPackage& Package, PoolString& Problem) {
  Package.Nodes.Clear();
  // The flag still collecting values, as an index into the package, and how many it wants.
  std::optional<UINTN> Pending;
  UINTN Wanted = 0;
  UINTN NextPosition = 0;
  EFI_STATUS Status = EFI_SUCCESS;

  for (const CHAR16* Argument : Argv) {
    if (Argument == nullptr) continue;
    if (const SHELL_PARAM_SPEC* const Row = FindRow(Table, Argument)) {
      PoolString Name = PoolString::CopyOf(Argument);
      if (!Name) return EFI_OUT_OF_RESOURCES;
      Wanted = ValuesWanted(Row->Kind);
      Status = Package.Nodes.Append({std::move(Name), Row->Kind, {}, kNoPosition});
      Pending = Wanted != 0 ? std::optional{Package.Nodes.size() - 1} : std::nullopt;
    } else if (Pending &&
               !ShellLibIsFlagArg(Argument, AllowNumbers,
                                  Package.Nodes[*Pending].Kind == SHELL_PARAM_KIND::TimeValue)) {
      PoolString& Value = Package.Nodes[*Pending].Value;
      if (Value) Status = Value.Append(u' ');
      if (!EFI_ERROR(Status)) Status = Value.Append(Argument);
      if (Wanted != kUnlimited && --Wanted == 0) Pending.reset();
    } else if (ShellLibIsFlagArg(Argument, AllowNumbers, false)) {
      Package.Nodes.Clear();
      Problem = PoolString::CopyOf(Argument);
      return EFI_VOLUME_CORRUPTED;
    } else {
      // "^-x" is how an operand that looks like a flag is written.
      const bool Escaped = Argument[0] == u'^' &&
                           (Argument[1] == u'-' || Argument[1] == u'/' || Argument[1] == u'+');
      PoolString Value = PoolString::CopyOf(Argument + (Escaped ? 1 : 0));
      if (!Value) return EFI_OUT_OF_RESOURCES;
      Status = Package.Nodes.Append(
          {{}, SHELL_PARAM_KIND::Positional, std::move(Value), NextPosition++});
    }
    if (EFI_ERROR(Status)) {
      Package.Nodes.Clear();
      return EFI_OUT_OF_RESOURCES;
    }
  }
  if (Package.HasFlag(u"-b") && gShellLibEnablePageBreak != nullptr) gShellLibEnablePageBreak();
  return EFI_SUCCESS;
}

const SHELL_PARAM_NODE* ShellParamPackage::FindFlag(const CHAR16* Key) const {
  if (Key == nullptr) return nullptr;
  for (UINTN Index = Nodes.size(); Index-- > 0;) {
    const SHELL_PARAM_NODE& Node = Nodes[Index];
    if (!Node.Name) continue;
    const bool Matches = Node.Kind == SHELL_PARAM_KIND::Start
                             ? StrnCompare(Node.Name.CStr(), Key, StrLen(Key)) == 0 ||
                                   ShellLibStriColl(Node.Name.CStr(), Key) == 0
                             : ShellLibStriColl(Node.Name.CStr(), Key) == 0;
    if (Matches) return &Node;
  }
  return nullptr;
}

bool ShellParamPackage::HasFlag(const CHAR16* Key) const { return FindFlag(Key) != nullptr; }

const CHAR16* ShellParamPackage::Value(const CHAR16* Key) const {
  const SHELL_PARAM_NODE* const Node = FindFlag(Key);
  if (Node == nullptr) return nullptr;
  if (Node->Kind == SHELL_PARAM_KIND::Start) return Node->Name.CStr() + StrLen(Key);
  return Node->Value ? Node->Value.CStr() : nullptr;
}

const CHAR16* ShellParamPackage::Positional(UINTN Index) const {
  for (const SHELL_PARAM_NODE& Node : Nodes) {
    if (!Node.Name && Node.Position == Index) return Node.Value.CStr();
  }
  return nullptr;
}

UINTN ShellParamPackage::PositionalCount() const {
  UINTN Count = 0;
  for (const SHELL_PARAM_NODE& Node : Nodes) Count += Node.Name ? 0 : 1;
  return Count;
}
