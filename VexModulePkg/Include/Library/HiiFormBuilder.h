// Forms packages, built at compile time from a definition that reads like the page.
//
//   constinit const HiiPackages kForms = Ifr::FormPackage([] {
//     using namespace Ifr;
//     return FormSet(
//         {kFormSetGuid, Str::Title, Str::Help, kHiiPlatformSetupFormSetGuid},
//         DefaultStores(),
//         VarStore<SETTINGS>(kStoreId, kFormSetGuid, "Settings"),
//         Form(kMainForm, Str::Title,
//              CheckBox({kDhcp, Str::Dhcp, Str::DhcpHelp, kCallback,
//                        {kStoreId, offsetof(SETTINGS, Dhcp)}}),
//              SuppressIf(Equals(kDhcp, 1),
//                         String({kAddress, Str::Address, Str::AddressHelp}, 7, 15)),
//              Label(kListLabel), Label(kIfrEndLabel),
//              Action({kSave, Str::Save, Str::Save, kCallback})));
//   });
//
// Each function returns the bytes of its opcode and of those it encloses, so a part that pages
// share is an ordinary constexpr function. They also work at run time, for HiiAppend.
#pragma once

#include <concepts>

#include <Guid/IfrExtension.h>
#include <Library/HiiPackages.h>

namespace Ifr {

template <UINTN kSize>
using OpCodes = std::array<UINT8, kSize>;

// Opcodes, or pieces of one, one after the other.
template <typename... Parts>
constexpr auto Group(const Parts&... Contents) {
  OpCodes<(sizeof(Parts) + ...)> Bytes{};
  Internal::PackageWriter{Bytes.data()}.Put(Contents...);
  return Bytes;
}

// One opcode: Fields is its record, whose header is filled in here, and Tail what follows it.
template <typename Record, typename... Tails>
constexpr auto OpCode(UINT8 Code, const Record& Fields, const Tails&... Tail) {
  auto Bytes = Group(Fields, Tail...);
  static_assert(Bytes.size() <= EFI_IFR_OP_HEADER::kMaxLength);
  Internal::PackageWriter{Bytes.data()}.Put(EFI_IFR_OP_HEADER::Make(Code, Bytes.size()));
  return Bytes;
}

constexpr auto OpCode(UINT8 Code) { return OpCode(Code, EFI_IFR_OP_HEADER{}); }

// Opening with its scope flag set, what it encloses, and the END.
template <UINTN kSize>
constexpr auto Scope(OpCodes<kSize> Opening, const auto&... Contents) {
  Opening[offsetof(EFI_IFR_OP_HEADER, LengthAndScope)] |= EFI_IFR_OP_HEADER::kScopeFlag;
  return Group(Opening, Contents..., OpCode(EFI_IFR_END_OP));
}

// Opening alone if it has nothing to enclose.
constexpr auto OptionalScope(const auto& Opening, const auto&... Contents) {
  if constexpr (sizeof...(Contents) == 0) {
    return Opening;
  } else {
    return Scope(Opening, Contents...);
  }
}

// Form sets and forms

struct FormSetHeading {
  EFI_GUID Guid;
  EFI_STRING_ID Title;
  EFI_STRING_ID Help;
  EFI_GUID Class;  // Decides which page lists the form set.
};

constexpr auto FormSet(const FormSetHeading& Heading, const auto&... Contents) {
  const EFI_IFR_FORM_SET Fields{
      .Guid = Heading.Guid, .FormSetTitle = Heading.Title, .Help = Heading.Help, .Flags = 1};
  return Scope(OpCode(EFI_IFR_FORM_SET_OP, Fields, Heading.Class), Contents...);
}

// The standard and the manufacturing default store.
constexpr auto DefaultStores() {
  const auto Store = [](EFI_DEFAULT_ID Id) {
    return OpCode(EFI_IFR_DEFAULTSTORE_OP, EFI_IFR_DEFAULTSTORE{.DefaultId = Id});
  };
  return Group(Store(EFI_HII_DEFAULT_CLASS_STANDARD), Store(EFI_HII_DEFAULT_CLASS_MANUFACTURING));
}

// A buffer varstore that holds a Data. Name is a literal or an array, of CHAR8 or of CHAR16.
template <typename Data, typename Character, UINTN kSize>
constexpr auto VarStore(EFI_VARSTORE_ID Id, const EFI_GUID& Guid, const Character (&Name)[kSize]) {
  std::array<CHAR8, kSize> AsciiName{};
  for (UINTN Index = 0; Index < kSize; ++Index) AsciiName[Index] = static_cast<CHAR8>(Name[Index]);
  return OpCode(EFI_IFR_VARSTORE_OP,
                EFI_IFR_VARSTORE{.Guid = Guid, .VarStoreId = Id, .Size = sizeof(Data)}, AsciiName);
}

constexpr auto Form(EFI_FORM_ID Id, EFI_STRING_ID Title, const auto&... Contents) {
  return Scope(OpCode(EFI_IFR_FORM_OP, EFI_IFR_FORM{.FormId = Id, .FormTitle = Title}),
               Contents...);
}

// Extensions

constexpr auto Label(UINT16 Number) {
  return OpCode(EFI_IFR_GUID_OP, IFR_LABEL{{}, kIfrExtensionGuid, IfrExtension::Label, Number});
}

constexpr auto Banner(EFI_STRING_ID Title, UINT16 Line, BannerAlignment Alignment) {
  return OpCode(EFI_IFR_GUID_OP,
                IFR_BANNER{{}, kIfrExtensionGuid, IfrExtension::Banner, Title, Line, Alignment});
}

constexpr auto Class(UINT16 Value) {
  return OpCode(EFI_IFR_GUID_OP, IFR_CLASS{{}, kIfrExtensionGuid, IfrExtension::Class, Value});
}

constexpr auto SubClass(UINT16 Value) {
  return OpCode(EFI_IFR_GUID_OP, IFR_CLASS{{}, kIfrExtensionGuid, IfrExtension::SubClass, Value});
}

// Statements

// What it encloses is shown indented.
constexpr auto Subtitle(EFI_STRING_ID Prompt, const auto&... Nested) {
  return OptionalScope(OpCode(EFI_IFR_SUBTITLE_OP, EFI_IFR_SUBTITLE{.Statement = {Prompt, 0}}),
                       Nested...);
}

constexpr auto Text(EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID Value = 0) {
  return OpCode(EFI_IFR_TEXT_OP, EFI_IFR_TEXT{.Statement = {Prompt, Help}, .TextTwo = Value});
}

// Questions

inline constexpr UINT8 kReadOnly = EFI_IFR_FLAG_READ_ONLY;
inline constexpr UINT8 kCallback = EFI_IFR_FLAG_CALLBACK;
inline constexpr UINT8 kResetRequired = EFI_IFR_FLAG_RESET_REQUIRED;

// Where a question's value is kept; {} for nowhere.
struct Field {
  EFI_VARSTORE_ID VarStoreId;
  UINT16 Offset;
};

struct Question {
  constexpr EFI_IFR_QUESTION_HEADER Header() const {
    return {{Prompt, Help}, Id, Storage.VarStoreId, Storage.Offset, Flags};
  }

  EFI_QUESTION_ID Id = 0;
  EFI_STRING_ID Prompt = 0;
  EFI_STRING_ID Help = 0;
  UINT8 Flags = 0;
  Field Storage = {};
};

template <std::unsigned_integral Number>
struct Range {
  Number Minimum = 0;
  Number Maximum = 0;
  Number Step = 0;
};

// The EFI_IFR_TYPE of a Number, which is also its size in the flags of a numeric or a one-of.
template <std::unsigned_integral Number>
inline constexpr UINT8 kTypeOf = std::countr_zero(sizeof(Number));

constexpr auto Action(const Question& Asked) {
  return OpCode(EFI_IFR_ACTION_OP, EFI_IFR_ACTION{.Question = Asked.Header()});
}

constexpr auto Goto(EFI_FORM_ID Target, const Question& Asked) {
  return OpCode(EFI_IFR_REF_OP, EFI_IFR_REF{.Question = Asked.Header(), .FormId = Target});
}

constexpr auto CheckBox(const Question& Asked, UINT8 Flags = 0) {
  return OpCode(EFI_IFR_CHECKBOX_OP, EFI_IFR_CHECKBOX{.Question = Asked.Header(), .Flags = Flags});
}

constexpr auto String(const Question& Asked, UINT8 MinSize, UINT8 MaxSize) {
  return OpCode(EFI_IFR_STRING_OP,
                EFI_IFR_STRING{.Question = Asked.Header(), .MinSize = MinSize, .MaxSize = MaxSize});
}

constexpr auto Date(const Question& Asked) {
  return OpCode(EFI_IFR_DATE_OP, EFI_IFR_DATE{.Question = Asked.Header()});
}

constexpr auto Time(const Question& Asked) {
  return OpCode(EFI_IFR_TIME_OP, EFI_IFR_TIME{.Question = Asked.Header()});
}

// May enclose a Default.
template <std::unsigned_integral Number, UINT8 kDisplay = EFI_IFR_DISPLAY_UINT_DEC>
constexpr auto Numeric(const Question& Asked, const Range<Number>& Limits,
                       const auto&... Defaults) {
  const EFI_IFR_NUMERIC Fields{.Question = Asked.Header(), .Flags = kTypeOf<Number> | kDisplay};
  return OptionalScope(OpCode(EFI_IFR_NUMERIC_OP, Fields, Limits), Defaults...);
}

// Encloses its Options, which are of the same Number.
template <std::unsigned_integral Number = UINT8>
constexpr auto OneOf(const Question& Asked, const auto&... Options) {
  const EFI_IFR_ONE_OF Fields{.Question = Asked.Header(), .Flags = kTypeOf<Number>};
  return Scope(OpCode(EFI_IFR_ONE_OF_OP, Fields, Range<Number>{}), Options...);
}

// Encloses its Options; their width is that of the list's elements.
constexpr auto OrderedList(const Question& Asked, UINT8 MaxContainers, const auto&... Options) {
  const EFI_IFR_ORDERED_LIST Fields{.Question = Asked.Header(), .MaxContainers = MaxContainers};
  return Scope(OpCode(EFI_IFR_ORDERED_LIST_OP, Fields), Options...);
}

template <std::unsigned_integral Number = UINT8>
constexpr auto Option(EFI_STRING_ID Prompt, std::type_identity_t<Number> Value, UINT8 Flags = 0) {
  return OpCode(EFI_IFR_ONE_OF_OPTION_OP, EFI_IFR_OP_HEADER{}, Prompt, Flags, kTypeOf<Number>,
                Value);
}

template <std::unsigned_integral Number = UINT8>
constexpr auto DefaultOption(EFI_STRING_ID Prompt, std::type_identity_t<Number> Value) {
  return Option<Number>(Prompt, Value, EFI_IFR_OPTION_DEFAULT);
}

template <std::unsigned_integral Number>
constexpr auto Default(std::type_identity_t<Number> Value) {
  return OpCode(EFI_IFR_DEFAULT_OP, EFI_IFR_OP_HEADER{}, EFI_HII_DEFAULT_CLASS_STANDARD,
                kTypeOf<Number>, Value);
}

// Conditions: Always(), Equals(...), EqualsAny(...), EqualsQuestion(...), ValueOf(...) ==
// Constant(...), and what !, && and || make of them.

template <UINTN kSize>
struct Condition {
  OpCodes<kSize> Postfix;
};

constexpr auto Always() { return Condition{OpCode(EFI_IFR_TRUE_OP)}; }

constexpr auto Equals(EFI_QUESTION_ID Id, UINT16 Value) {
  return Condition{OpCode(EFI_IFR_EQ_ID_VAL_OP, EFI_IFR_EQ_ID_VAL{{}, Id, Value})};
}

// Whether the question's value is one of Values.
template <std::same_as<UINT16>... Values>
constexpr auto EqualsAny(EFI_QUESTION_ID Id, Values... Listed) {
  const EFI_IFR_EQ_ID_VAL_LIST Fields{{}, Id, static_cast<UINT16>(sizeof...(Values))};
  return Condition{OpCode(EFI_IFR_EQ_ID_VAL_LIST_OP, Fields, Listed...)};
}

// Whether two questions hold the same value.
constexpr auto EqualsQuestion(EFI_QUESTION_ID First, EFI_QUESTION_ID Second) {
  return Condition{OpCode(EFI_IFR_EQ_ID_ID_OP, EFI_IFR_EQ_ID_ID{{}, First, Second})};
}

// Operands of ==: a question's value and a constant.
constexpr auto ValueOf(EFI_QUESTION_ID Id) {
  return Condition{OpCode(EFI_IFR_QUESTION_REF1_OP, EFI_IFR_QUESTION_REF1{{}, Id})};
}

template <std::unsigned_integral Number>
constexpr auto Constant(Number Value) {
  return Condition{
      OpCode(static_cast<UINT8>(EFI_IFR_UINT8_OP + kTypeOf<Number>), EFI_IFR_OP_HEADER{}, Value)};
}

template <UINTN kLeftSize, UINTN kRightSize>
constexpr auto operator==(const Condition<kLeftSize>& Left, const Condition<kRightSize>& Right) {
  return Condition{Group(Left, Right, OpCode(EFI_IFR_EQUAL_OP))};
}

template <UINTN kLeftSize, UINTN kRightSize>
constexpr auto operator&&(const Condition<kLeftSize>& Left, const Condition<kRightSize>& Right) {
  return Condition{Group(Left, Right, OpCode(EFI_IFR_AND_OP))};
}

template <UINTN kSize>
constexpr auto operator!(const Condition<kSize>& Operand) {
  return Condition{Group(Operand, OpCode(EFI_IFR_NOT_OP))};
}

template <UINTN kLeftSize, UINTN kRightSize>
constexpr auto operator||(const Condition<kLeftSize>& Left, const Condition<kRightSize>& Right) {
  return Condition{Group(Left, Right, OpCode(EFI_IFR_OR_OP))};
}

// Hidden, but still told when the form opens and closes.
template <UINTN kSize>
constexpr auto SuppressIf(const Condition<kSize>& When, const auto&... Contents) {
  return Scope(OpCode(EFI_IFR_SUPPRESS_IF_OP), When, Contents...);
}

template <UINTN kSize>
constexpr auto GrayOutIf(const Condition<kSize>& When, const auto&... Contents) {
  return Scope(OpCode(EFI_IFR_GRAY_OUT_IF_OP), When, Contents...);
}

// Hidden and never called back; conditions can still read the values.
template <UINTN kSize>
constexpr auto DisableIf(const Condition<kSize>& When, const auto&... Contents) {
  return Scope(OpCode(EFI_IFR_DISABLE_IF_OP), When, Contents...);
}

// Packages

template <typename Definition>
inline constexpr auto kFormPackageBytes = []() consteval {
  const auto Contents = Definition{}();
  constexpr UINTN kLength = sizeof(EFI_HII_PACKAGE_HEADER) + sizeof(Contents);
  return Group(UINT32{HiiPackages::kPrefixSize + kLength},
               EFI_HII_PACKAGE_HEADER::Make(EFI_HII_PACKAGE_FORMS, kLength), Contents);
}();

// The package of the one form set that a lambda returns.
template <std::invocable Definition>
consteval HiiPackages FormPackage(Definition /*Define*/) {
  return HiiPackages{kFormPackageBytes<Definition>.data()};
}

}  // namespace Ifr
