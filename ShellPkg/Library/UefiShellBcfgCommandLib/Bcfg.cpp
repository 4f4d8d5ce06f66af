// bcfg's command line: the target, the operation and its operands, then the operation.
#include <algorithm>

#include <Library/UefiLib.h>

#include "BcfgCommand.h"
#include "BcfgInternal.h"
#include "BcfgStrings.h"

namespace {

constexpr SHELL_PARAM_SPEC kBcfgFlags[] = {
    {u"-v", SHELL_PARAM_KIND::Flag},
    {u"-opt", SHELL_PARAM_KIND::RestValue},
};
constexpr SHELL_COMMAND_SHAPE kBcfg{u"bcfg", kBcfgFlags, &gBcfgStrings, BcfgStr::UnknownFlag};

constexpr UINTN kFirstOperationWord = 2;
constexpr UINT64 kLargestOptionNumber = 0xFFFF;
constexpr UINT64 kLargestHandleNumber = ~UINT64{0};

bool WordIs(const CHAR16* Word, const CHAR16* Keyword) {
  return ShellLibStriColl(Word, Keyword) == 0;
}

// A hexadecimal operand. A value above 16 bits is refused rather than cut, so that "rm 10000"
// cannot name option 0.
bool ReadNumber(const CHAR16* Text, UINT64 Limit, UINT64& Value) {
  if (Text == nullptr || EFI_ERROR(ShellLibTextToUint64(Text, &Value, true, false)) ||
      Value > Limit) {
    BcfgPrint(BcfgStr::InvalidArgument, u"bcfg", Text);
    return false;
  }
  return true;
}

bool ReadHandleNumber(const CHAR16* Text, UINTN& HandleIndex) {
  UINT64 Value = 0;
  if (!ReadNumber(Text, kLargestHandleNumber, Value)) return false;
  HandleIndex = static_cast<UINTN>(Value);
  return true;
}

bool ReadOptionNumber(const CHAR16* Text, UINT16& Number) {
  UINT64 Value = 0;
  if (!ReadNumber(Text, kLargestOptionNumber, Value)) return false;
  Number = static_cast<UINT16>(Value);
  return true;
}

// A position in the order, which must name an entry.
bool ReadPosition(const CHAR16* Text, UINTN Count, UINT16& Number) {
  if (!ReadOptionNumber(Text, Number)) return false;
  if (Number >= Count) {
    BcfgPrint(BcfgStr::NumberTooLarge, u"bcfg", Count);
    return false;
  }
  return true;
}

bool CopyOperand(const CHAR16* Text, PoolString& Copy) {
  Copy = PoolString::CopyOf(Text);
  if (!Copy) BcfgPrint(BcfgStr::AllocationFailed, u"bcfg");
  return static_cast<bool>(Copy);
}

// What an operation word takes after it, in order.
enum class BcfgOperand : UINT8 {
  OptionNumber,    // Number1, where a new option goes in the order.
  Position,        // Number1, an entry of the order.
  SecondPosition,  // Number2, another entry of the order.
  Handle,          // HandleIndex.
  File,            // FileName.
  Description,     // Description.
};

struct BcfgOperationWord {
  const CHAR16* Word;
  BcfgType Type;
  UINTN OperandCount;
  BcfgOperand Operands[3];
};

constexpr BcfgOperationWord kOperationWords[] = {
    {u"add",
     BcfgType::Add,
     3,
     {BcfgOperand::OptionNumber, BcfgOperand::File, BcfgOperand::Description}},
    {u"addp",
     BcfgType::AddP,
     3,
     {BcfgOperand::OptionNumber, BcfgOperand::File, BcfgOperand::Description}},
    {u"addh",
     BcfgType::AddH,
     3,
     {BcfgOperand::OptionNumber, BcfgOperand::Handle, BcfgOperand::Description}},
    {u"rm", BcfgType::Remove, 1, {BcfgOperand::Position}},
    {u"mv", BcfgType::Move, 2, {BcfgOperand::Position, BcfgOperand::SecondPosition}},
    {u"mod", BcfgType::Mod, 2, {BcfgOperand::Position, BcfgOperand::Description}},
    {u"modf", BcfgType::ModF, 2, {BcfgOperand::Position, BcfgOperand::File}},
    {u"modp", BcfgType::ModP, 2, {BcfgOperand::Position, BcfgOperand::File}},
    {u"modh", BcfgType::ModH, 2, {BcfgOperand::Position, BcfgOperand::Handle}},
};

// Stores one operand; prints what is wrong with it.
bool ReadOperand(BcfgOperand Kind, const CHAR16* Text, UINTN Count, BCFG_OPERATION& Operation) {
  switch (Kind) {
    case BcfgOperand::OptionNumber:
      return ReadOptionNumber(Text, Operation.Number1);
    case BcfgOperand::Position:
      return ReadPosition(Text, Count, Operation.Number1);
    case BcfgOperand::SecondPosition:
      if (!ReadPosition(Text, Count, Operation.Number2)) return false;
      if (Operation.Number2 == Operation.Number1) {
        BcfgPrint(BcfgStr::NumberTooLarge, u"bcfg", Count);
        return false;
      }
      return true;
    case BcfgOperand::Handle:
      return ReadHandleNumber(Text, Operation.HandleIndex);
    case BcfgOperand::File:
      return CopyOperand(Text, Operation.FileName);
    case BcfgOperand::Description:
      return CopyOperand(Text, Operation.Description);
  }
  return false;
}

// The operation words from the third positional word on; the last one read is performed.
SHELL_STATUS ReadOperation(const ShellParamPackage& Params, UINTN Count,
                           BCFG_OPERATION& Operation) {
  const UINTN Words = Params.PositionalCount();
  for (UINTN Index = kFirstOperationWord; Index < Words; ++Index) {
    const CHAR16* const Word = Params.Positional(Index);
    if (WordIs(Word, u"dump")) {
      Operation.Type = BcfgType::Dump;
      if (Words > kFirstOperationWord + 1) {
        BcfgPrint(BcfgStr::TooMany, u"bcfg");
        return SHELL_INVALID_PARAMETER;
      }
      continue;
    }
    if (Operation.Verbose) {
      BcfgPrint(BcfgStr::InvalidArgument, u"bcfg", u"-v (without dump)");
      return SHELL_INVALID_PARAMETER;
    }
    const auto Found = std::ranges::find_if(
        kOperationWords,
        [Word](const BcfgOperationWord& Entry) { return WordIs(Word, Entry.Word); });
    if (Found == std::end(kOperationWords)) {
      BcfgPrint(BcfgStr::InvalidArgument, u"bcfg", Word);
      return SHELL_INVALID_PARAMETER;
    }
    Operation.Type = Found->Type;
    if (Index + Found->OperandCount >= Words) {
      BcfgPrint(BcfgStr::TooFew, u"bcfg");
      return SHELL_INVALID_PARAMETER;
    }
    for (UINTN Operand = 0; Operand < Found->OperandCount; ++Operand) {
      if (!ReadOperand(Found->Operands[Operand], Params.Positional(++Index), Count, Operation)) {
        return SHELL_INVALID_PARAMETER;
      }
    }
  }
  return SHELL_SUCCESS;
}

// The order variable's entries; none when it does not exist.
SHELL_STATUS ReadOrder(BcfgTarget Target, PoolVector<UINT16>& Order) {
  PoolBytes Bytes;
  const EFI_STATUS Status = GetGlobalVariableAllocated(BcfgOrderName(Target), Bytes);
  if (Status == EFI_OUT_OF_RESOURCES) return SHELL_OUT_OF_RESOURCES;
  if (EFI_ERROR(Status)) return SHELL_SUCCESS;
  if (EFI_ERROR(Order.Resize(Bytes.size() / sizeof(UINT16)))) return SHELL_OUT_OF_RESOURCES;
  __builtin_memcpy(Order.data(), Bytes.data(), Order.size() * sizeof(UINT16));
  return SHELL_SUCCESS;
}

SHELL_STATUS Perform(const BCFG_OPERATION& Operation) {
  const UINTN Count = Operation.Order.size();
  switch (Operation.Type) {
    case BcfgType::Dump:
      return BcfgDump(Operation, Count);
    case BcfgType::Add:
    case BcfgType::AddP:
    case BcfgType::AddH:
      return BcfgAdd(Operation, Count);
    case BcfgType::Remove:
      return BcfgRemove(Operation, Count);
    case BcfgType::Move:
      return BcfgMove(Operation, Count);
    case BcfgType::Opt:
      return BcfgSetOptionalData(Operation, Count);
    case BcfgType::Mod:
    case BcfgType::ModF:
    case BcfgType::ModP:
    case BcfgType::ModH:
      return BcfgModifyOption(Operation, Count);
    case BcfgType::None:
      break;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunBcfg(const ShellParamPackage& Params) {
  BCFG_OPERATION Operation;
  Operation.Verbose = Params.HasFlag(u"-v");
  bool OptMissing = false;
  const bool HasOpt = Params.HasFlag(u"-opt");
  if (HasOpt) {
    Operation.Type = BcfgType::Opt;
    Operation.OptData = Params.Value(u"-opt");
    if (Operation.OptData == nullptr) {
      BcfgPrint(BcfgStr::MissingValue, u"bcfg", u"-opt");
      OptMissing = true;
    }
  }
  const UINTN Words = Params.PositionalCount();
  if (Words < (HasOpt ? kFirstOperationWord : kFirstOperationWord + 1)) {
    BcfgPrint(BcfgStr::TooFew, u"bcfg");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16* const TargetWord = Params.Positional(1);
  if (WordIs(TargetWord, u"driver")) {
    Operation.Target = BcfgTarget::Driver;
  } else if (WordIs(TargetWord, u"boot")) {
    Operation.Target = BcfgTarget::Boot;
  } else {
    BcfgPrint(BcfgStr::NoTarget, u"bcfg");
    return SHELL_INVALID_PARAMETER;
  }
  if (OptMissing) return SHELL_INVALID_PARAMETER;

  SHELL_STATUS Status = ReadOrder(Operation.Target, Operation.Order);
  if (Status == SHELL_SUCCESS) Status = ReadOperation(Params, Operation.Order.size(), Operation);
  return Status == SHELL_SUCCESS ? Perform(Operation) : Status;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdBcfg(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kBcfg, RunBcfg);
}
