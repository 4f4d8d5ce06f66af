// The IFR parser. Opcodes that the browser does not know are passed over.
#include "Layout.h"

#include <algorithm>

namespace {

// Type is what the opcode's code alone tells. For a one-of and a numeric it is only a marker,
// which DescribeQuestion replaces by the size in their flags.
struct QuestionKind {
  UINT8 Code;
  UINT8 MinLength;
  UINT8 Type;
};

// MinLength is checked in AddQuestion before anything casts the opcode, which lets
// DescribeQuestion use its casts without testing them for null.
constexpr QuestionKind kQuestionKinds[] = {
    {EFI_IFR_ONE_OF_OP, sizeof(EFI_IFR_ONE_OF), EFI_IFR_TYPE_NUM_SIZE_8},
    {EFI_IFR_NUMERIC_OP, sizeof(EFI_IFR_NUMERIC), EFI_IFR_TYPE_NUM_SIZE_8},
    {EFI_IFR_CHECKBOX_OP, sizeof(EFI_IFR_CHECKBOX), EFI_IFR_TYPE_BOOLEAN},
    {EFI_IFR_STRING_OP, sizeof(EFI_IFR_STRING), EFI_IFR_TYPE_STRING},
    {EFI_IFR_DATE_OP, sizeof(EFI_IFR_DATE), EFI_IFR_TYPE_DATE},
    {EFI_IFR_TIME_OP, sizeof(EFI_IFR_TIME), EFI_IFR_TYPE_TIME},
    {EFI_IFR_ORDERED_LIST_OP, sizeof(EFI_IFR_ORDERED_LIST), EFI_IFR_TYPE_BUFFER},
    {EFI_IFR_ACTION_OP, sizeof(EFI_IFR_QUESTION), EFI_IFR_TYPE_ACTION},
    {EFI_IFR_REF_OP, sizeof(EFI_IFR_REF), EFI_IFR_TYPE_REF},
};

// The value at the end of an option or a default; nothing if the opcode is too short for it.
template <typename Record>
std::optional<ByteSpan> TrailingValue(const EFI_IFR_OP_HEADER& OpCode) {
  // A UINT16 option has its type at byte 5 and its value at byte 6, so it needs 8 bytes.
  const ByteReader Reader{WholeOf(OpCode)};
  const auto Type = Reader.ReadAt<UINT8>(offsetof(Record, Type));
  return Type ? Reader.BytesAt(offsetof(Record, Value), IfrValueWidth(*Type)) : std::nullopt;
}

Subject DescribeQuestion(const EFI_IFR_OP_HEADER& OpCode, UINT8 Type) {
  const EFI_IFR_QUESTION_HEADER Header = IfrCast<EFI_IFR_QUESTION>(OpCode)->Question;
  // One-ofs and numerics keep the size in the same flags byte, and its values 0 to 3 equal the
  // types NUM_SIZE_8 to NUM_SIZE_64: flags of 0x11 give NUM_SIZE_16, 2 bytes wide.
  if (Type == EFI_IFR_TYPE_NUM_SIZE_8) {
    Type = IfrCast<EFI_IFR_NUMERIC>(OpCode)->Flags & EFI_IFR_NUMERIC_SIZE;
  }
  // A string of at most 4 characters takes 8 bytes. The width of an ordered list is settled later,
  // by its first option in AddOption.
  const UINTN Width = Type == EFI_IFR_TYPE_STRING
                          ? IfrCast<EFI_IFR_STRING>(OpCode)->MaxSize * sizeof(CHAR16)
                          : IfrValueWidth(Type);
  return {{.QuestionId = Header.QuestionId},
          Header.Flags,
          Type,
          Width,
          Header.VarStoreId,
          Header.VarOffset};
}

// Goes over the opcodes once, with mScope as what encloses the current one. Conditions, subtitles
// and questions are named by index, since their vectors still grow.
class Parser {
 public:
  explicit Parser(Layout& Result) : mResult(Result) {}

  EFI_STATUS Run() {
    PoolVector<Scope> Outer;
    for (const EFI_IFR_OP_HEADER& OpCode : IfrOpCodes{mResult.OpCodes}) {
      Scope Inner = mScope;
      RETURN_IF_ERROR(Add(OpCode, Inner));
      // Inner counts only if the opcode opens a scope; otherwise it is dropped and the next opcode
      // is a sibling.
      if (OpCode.Scope()) {
        RETURN_IF_ERROR(Outer.Append(std::exchange(mScope, Inner)));
      } else if (OpCode.OpCode == EFI_IFR_END_OP) {
        // The scope of the form set itself is the first in Outer, so an END with one entry left
        // closes the form set. What follows in the package, such as another form set, is not
        // parsed.
        if (Outer.size() <= 1) break;
        mScope = Outer.back();
        Outer.Erase(Outer.size() - 1);
      }
    }
    return EFI_SUCCESS;
  }

 private:
  // What encloses an opcode.
  struct Scope {
    EFI_FORM_ID FormId = kNoForm;
    UINTN Condition = kNoIndex;
    UINTN Subtitle = kNoIndex;
    UINTN Question = kNoIndex;
  };

  // Inner receives what would hold within the opcode's scope.
  EFI_STATUS Add(const EFI_IFR_OP_HEADER& OpCode, Scope& Inner) {
    switch (OpCode.OpCode) {
      case EFI_IFR_VARSTORE_OP:
        if (mResult.Storage == nullptr) mResult.Storage = IfrCast<EFI_IFR_VARSTORE>(OpCode);
        return EFI_SUCCESS;
      case EFI_IFR_FORM_OP: {
        const auto* Form = IfrCast<EFI_IFR_FORM>(OpCode);
        if (Form == nullptr) return EFI_INVALID_PARAMETER;
        Inner.FormId = Form->FormId;
        return mResult.Forms.Append(Form);
      }
      case EFI_IFR_SUPPRESS_IF_OP:
      case EFI_IFR_GRAY_OUT_IF_OP:
      case EFI_IFR_DISABLE_IF_OP:
        // The index of the entry appended next. Its Outer comes from mScope, not Inner, or the
        // condition would enclose itself.
        Inner.Condition = mResult.Conditions.size();
        return mResult.Conditions.Append(
            {OpCode.OpCode,
             {WholeOf(OpCode).data() + OpCode.Length(), std::as_const(mResult).OpCodes.end()},
             mScope.Condition});
      case EFI_IFR_SUBTITLE_OP:
        Inner.Subtitle = mResult.Statements.size();
        [[fallthrough]];
      case EFI_IFR_FORM_SET_OP:
      case EFI_IFR_TEXT_OP:
      case EFI_IFR_GUID_OP:
        return AddStatement(OpCode, {});
      case EFI_IFR_ONE_OF_OPTION_OP:
        return AddOption(OpCode);
      case EFI_IFR_DEFAULT_OP:
        return AddDefault(OpCode);
      default:
        return AddQuestion(OpCode, Inner);
    }
  }

  EFI_STATUS AddQuestion(const EFI_IFR_OP_HEADER& OpCode, Scope& Inner) {
    const auto* Kind = std::ranges::find(kQuestionKinds, OpCode.OpCode, &QuestionKind::Code);
    if (Kind == std::end(kQuestionKinds)) return EFI_SUCCESS;
    if (OpCode.Length() < Kind->MinLength) return EFI_INVALID_PARAMETER;
    Inner.Question = mResult.Statements.size();
    return AddStatement(OpCode, DescribeQuestion(OpCode, Kind->Type));
  }

  EFI_STATUS AddStatement(const EFI_IFR_OP_HEADER& OpCode, Subject About) {
    About.Key = {mScope.FormId, OpCode.OpCode, About.Key.QuestionId, 0};
    // Earlier equals hold the ordinals 0, 1, 2 in order, so each match moves the count on: a third
    // text of a form meets 0, then 1, and becomes 2.
    for (const Statement& Earlier : mResult.Statements) {
      if (Earlier.Key == About.Key) ++About.Key.Ordinal;
    }
    return mResult.Statements.Append(
        {About, &OpCode, mScope.Condition, mScope.Subtitle, {}, nullptr, {}});
  }

  EFI_STATUS AddOption(const EFI_IFR_OP_HEADER& OpCode) {
    const auto Value = TrailingValue<EFI_IFR_ONE_OF_OPTION>(OpCode);
    if (!Value || mScope.Question == kNoIndex) return EFI_INVALID_PARAMETER;
    Statement& Owner = mResult.Statements[mScope.Question];
    // Two containers with UINT16 options make 4 bytes. Without an option the width stays as
    // DescribeQuestion left it.
    if (Owner.Type == EFI_IFR_TYPE_BUFFER && Owner.Options.empty()) {
      Owner.Width = IfrCast<EFI_IFR_ORDERED_LIST>(*Owner.OpCode)->MaxContainers * Value->size();
    }
    return Owner.Options.Append(
        {reinterpret_cast<const EFI_IFR_ONE_OF_OPTION*>(&OpCode), mScope.Condition});
  }

  EFI_STATUS AddDefault(const EFI_IFR_OP_HEADER& OpCode) {
    if (!TrailingValue<EFI_IFR_DEFAULT>(OpCode) || mScope.Question == kNoIndex) {
      return EFI_INVALID_PARAMETER;
    }
    const auto* Default = reinterpret_cast<const EFI_IFR_DEFAULT*>(&OpCode);
    // Defaults of other classes, and of strings, buffers and later types, are passed over without
    // an error. Of several that fit, the last one counts.
    if (Default->DefaultId == EFI_HII_DEFAULT_CLASS_STANDARD &&
        Default->Type < EFI_IFR_TYPE_STRING) {
      mResult.Statements[mScope.Question].Default = Default;
    }
    return EFI_SUCCESS;
  }

  Layout& mResult;
  Scope mScope;
};

}  // namespace

std::optional<ByteSpan> Statement::DefaultValue() const {
  // Static, as the returned span points into it.
  static constexpr UINT8 kBooleans[] = {0, 1};
  if (Default != nullptr) return TrailingValue<EFI_IFR_DEFAULT>(Default->Header);
  if (const auto* Box = IfrCast<EFI_IFR_CHECKBOX>(*OpCode, EFI_IFR_CHECKBOX_OP)) {
    return BytesOf(kBooleans[Box->Flags & EFI_IFR_CHECKBOX_DEFAULT]);
  }
  // A default flag on an ordered list's options has no effect.
  if (Key.Code != EFI_IFR_ONE_OF_OP) return std::nullopt;
  for (const Option& Choice : Options) {
    if ((Choice.OpCode->Flags & EFI_IFR_OPTION_DEFAULT) != 0) {
      return TrailingValue<EFI_IFR_ONE_OF_OPTION>(Choice.OpCode->Header);
    }
  }
  return std::nullopt;
}

EFI_STATUS Layout::Parse(const EFI_HII_PACKAGE_LIST_HEADER& List, const EFI_GUID* Guid) {
  for (const EFI_HII_PACKAGE_HEADER& Package : PackagesOf(List)) {
    for (const EFI_IFR_OP_HEADER& OpCode : OpCodesOf(Package)) {
      const auto* Found = IfrCast<EFI_IFR_FORM_SET>(OpCode, EFI_IFR_FORM_SET_OP);
      if (Found == nullptr || (Guid != nullptr && Found->Guid != *Guid)) continue;
      const ByteSpan Whole = WholeOf(Package);
      // Appends, and Heading is then taken from the start, so OpCodes must be empty on entry. The
      // copy precedes the parser because statements, forms and conditions point into it, and it
      // keeps them valid once List is gone.
      RETURN_IF_ERROR(OpCodes.AppendAll(Whole.subspan(WholeOf(OpCode).data() - Whole.data())));
      Heading = reinterpret_cast<const EFI_IFR_FORM_SET*>(OpCodes.data());
      return Parser{*this}.Run();
    }
  }
  return EFI_NOT_FOUND;
}

const EFI_IFR_FORM* Layout::FindForm(EFI_FORM_ID Id) const {
  for (const EFI_IFR_FORM* Form : Forms) {
    // kNoForm fits the first form, which is how a link without a form id reaches the start of a
    // form set.
    if (Id == kNoForm || Form->FormId == Id) return Form;
  }
  return nullptr;
}

Statement* Layout::Find(const StatementKey& Key) {
  Statement* Found = std::ranges::find(Statements, Key, &Statement::Key);
  return Found != Statements.end() ? Found : nullptr;
}
