// Evaluates dependency expressions on a stack whose GUIDs are looked up only when needed.
#include <array>

#include <Library/DebugLib.h>
#include <Library/DependencyLib.h>
#include <Library/MemoryLib.h>
#include <Pi/Dependency.h>

namespace {

constexpr UINTN kStackDepth = 64;

const CHAR8* TextOf(bool Value) { return Value ? "TRUE" : "FALSE"; }

// Every operation returns whether the stack had the operands, or the room, that it needs.
class Evaluator {
 public:
  explicit Evaluator(bool (*IsInstalled)(const EFI_GUID&)) : mIsInstalled(IsInstalled) {}

  bool PushConstant(bool Value) {
    WriteDebugMessage(DEBUG_DISPATCH, "  %a\n", TextOf(Value));
    return Push({.Result = Value});
  }

  bool PushGuid(const UINT8* Guid) {
    if (!Push({.Guid = Guid})) return false;
    if constexpr ((DEBUG_DISPATCH & kEnabledDebugLevels) != 0) {
      WriteDebugMessage(DEBUG_DISPATCH, "  PUSH GUID(%g) = %a\n", Guid, TextOf(ValueOf(Top())));
    }
    return true;
  }

  // Decisive is the operand that settles the result alone: false for AND, true for OR.
  bool Combine(const CHAR8* Name, bool Decisive) {
    WriteDebugMessage(DEBUG_DISPATCH, "  %a\n", Name);
    if (mDepth < 2) return false;
    if (ValueOf(mStack[--mDepth]) == Decisive) Top() = {.Result = Decisive};
    return true;
  }

  bool Negate() {
    WriteDebugMessage(DEBUG_DISPATCH, "  NOT\n");
    if (mDepth == 0) return false;
    Top() = {.Result = !ValueOf(Top())};
    return true;
  }

  std::optional<bool> End() {
    WriteDebugMessage(DEBUG_DISPATCH, "  END\n");
    return mDepth == 1 ? std::optional{ValueOf(Top())} : std::nullopt;
  }

 private:
  struct Operand {
    bool Result;
    const UINT8* Guid;  // Not looked up yet, when set.
  };

  Operand& Top() { return mStack[mDepth - 1]; }

  bool Push(Operand Value) {
    if (mDepth == mStack.size()) return false;
    mStack[mDepth++] = Value;
    return true;
  }

  bool ValueOf(Operand Value) const {
    return Value.Guid != nullptr ? mIsInstalled(ReadUnaligned<EFI_GUID>(Value.Guid)) : Value.Result;
  }

  bool (*mIsInstalled)(const EFI_GUID&);
  std::array<Operand, kStackDepth> mStack{};
  UINTN mDepth = 0;
};

bool Reject(const CHAR8* Reason) {
  WriteDebugMessage(DEBUG_DISPATCH, "  RESULT = FALSE (%a)\n", Reason);
  return false;
}
bool StackFault() { return Reject("Underflow Error"); }
bool InvalidOpcode() { return Reject("Invalid opcode"); }

}  // namespace

bool EvaluateDependencyExpression(ByteSpan Expression, bool (*IsInstalled)(const EFI_GUID& Guid)) {
  Evaluator Stack{IsInstalled};
  for (ByteReader Code{Expression}; const auto Opcode = Code.Read<UINT8>();) {
    bool Done = false;
    switch (*Opcode) {
      case EFI_DEP_PUSH: {
        const auto Guid = Code.ReadBytes(sizeof(EFI_GUID));
        if (!Guid) return InvalidOpcode();
        Done = Stack.PushGuid(Guid->data());
        break;
      }
      case EFI_DEP_AND:
        Done = Stack.Combine("AND", false);
        break;
      case EFI_DEP_OR:
        Done = Stack.Combine("OR", true);
        break;
      case EFI_DEP_NOT:
        Done = Stack.Negate();
        break;
      case EFI_DEP_TRUE:
        Done = Stack.PushConstant(true);
        break;
      case EFI_DEP_FALSE:
        Done = Stack.PushConstant(false);
        break;
      case EFI_DEP_END: {
        const auto Result = Stack.End();
        if (!Result) return StackFault();
        WriteDebugMessage(DEBUG_DISPATCH, "  RESULT = %a\n", TextOf(*Result));
        return *Result;
      }
      default:
        return InvalidOpcode();
    }
    if (!Done) return StackFault();
  }
  return InvalidOpcode();
}
