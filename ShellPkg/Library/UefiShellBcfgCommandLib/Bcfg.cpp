// bcfg's command line: the target, the operation and its operands, then the operation.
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

// The operation words from the third positional word on; the last one read is performed.
SHELL_STATUS ReadOperation(const ShellParamPackage& Params, UINTN Count,
                           BCFG_OPERATION& Operation) {
  const UINTN Words = Params.PositionalCount();
  for (UINTN Index = kFirstOperationWord; Index < Words; ++Index) {
    const CHAR16* const Word = Params.Positional(Index);
    const auto Operand = [&Params, &Index](UINTN Offset) {
      return Params.Positional(Index + Offset);
    };
    // Whether Wanted words follow this one; prints the complaint when not.
    const auto Follow = [&Index, Words](UINTN Wanted) {
      if (Index + Wanted < Words) return true;
      BcfgPrint(BcfgStr::TooFew, u"bcfg");
      return false;
    };
    bool Good = true;
    if (WordIs(Word, u"dump")) {
      Operation.Type = BcfgType::Dump;
      if (Words > kFirstOperationWord + 1) {
        BcfgPrint(BcfgStr::TooMany, u"bcfg");
        Good = false;
      }
    } else if (Operation.Verbose) {
      BcfgPrint(BcfgStr::InvalidArgument, u"bcfg", u"-v (without dump)");
      Good = false;
    } else if (WordIs(Word, u"add") || WordIs(Word, u"addp") || WordIs(Word, u"addh")) {
      const bool ByHandle = WordIs(Word, u"addh");
      Operation.Type = ByHandle                ? BcfgType::AddH
                       : WordIs(Word, u"addp") ? BcfgType::AddP
                                               : BcfgType::Add;
      Good = Follow(3) && ReadOptionNumber(Operand(1), Operation.Number1) &&
             (ByHandle ? ReadHandleNumber(Operand(2), Operation.HandleIndex)
                       : CopyOperand(Operand(2), Operation.FileName)) &&
             CopyOperand(Operand(3), Operation.Description);
      Index += 3;
    } else if (WordIs(Word, u"rm")) {
      Operation.Type = BcfgType::Remove;
      Good = Follow(1) && ReadPosition(Operand(1), Count, Operation.Number1);
      Index += 1;
    } else if (WordIs(Word, u"mv")) {
      Operation.Type = BcfgType::Move;
      Good = Follow(2) && ReadPosition(Operand(1), Count, Operation.Number1) &&
             ReadPosition(Operand(2), Count, Operation.Number2);
      if (Good && Operation.Number1 == Operation.Number2) {
        BcfgPrint(BcfgStr::NumberTooLarge, u"bcfg", Count);
        Good = false;
      }
      Index += 2;
    } else if (WordIs(Word, u"mod") || WordIs(Word, u"modf") || WordIs(Word, u"modp") ||
               WordIs(Word, u"modh")) {
      Operation.Type = WordIs(Word, u"mod")    ? BcfgType::Mod
                       : WordIs(Word, u"modf") ? BcfgType::ModF
                       : WordIs(Word, u"modp") ? BcfgType::ModP
                                               : BcfgType::ModH;
      Good = Follow(2) && ReadPosition(Operand(1), Count, Operation.Number1);
      if (Good) {
        switch (Operation.Type) {
          case BcfgType::Mod:
            Good = CopyOperand(Operand(2), Operation.Description);
            break;
          case BcfgType::ModH:
            Good = ReadHandleNumber(Operand(2), Operation.HandleIndex);
            break;
          default:
            Good = CopyOperand(Operand(2), Operation.FileName);
            break;
        }
      }
      Index += 2;
    } else {
      BcfgPrint(BcfgStr::InvalidArgument, u"bcfg", Word);
      Good = false;
    }
    if (!Good) return SHELL_INVALID_PARAMETER;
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
