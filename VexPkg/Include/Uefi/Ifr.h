// The UEFI internal forms representation (IFR): the opcodes of a forms package. They are
// byte-packed and may lie at any address. An opcode with the scope flag encloses those that follow,
// up to the matching END.
#pragma once

#include <Uefi/Hii.h>

using EFI_FORM_ID = UINT16;
using EFI_QUESTION_ID = UINT16;
using EFI_VARSTORE_ID = UINT16;
using EFI_DEFAULT_ID = UINT16;

// Form set classes: where a form set asks to be listed.
inline constexpr EFI_GUID kHiiPlatformSetupFormSetGuid =
    "93039971-8545-4B04-B45E-32EB8326040E"_guid;
inline constexpr EFI_GUID kHiiDriverHealthFormSetGuid = "F22FC20C-8CF4-45EB-8E06-AD4E50B95DD3"_guid;

enum : UINT8 {
  EFI_IFR_FORM_OP = 0x01,
  EFI_IFR_SUBTITLE_OP = 0x02,
  EFI_IFR_TEXT_OP = 0x03,
  EFI_IFR_ONE_OF_OP = 0x05,
  EFI_IFR_CHECKBOX_OP = 0x06,
  EFI_IFR_NUMERIC_OP = 0x07,
  EFI_IFR_PASSWORD_OP = 0x08,
  EFI_IFR_ONE_OF_OPTION_OP = 0x09,
  EFI_IFR_SUPPRESS_IF_OP = 0x0A,
  EFI_IFR_ACTION_OP = 0x0C,
  EFI_IFR_RESET_BUTTON_OP = 0x0D,
  EFI_IFR_FORM_SET_OP = 0x0E,
  EFI_IFR_REF_OP = 0x0F,
  EFI_IFR_NO_SUBMIT_IF_OP = 0x10,
  EFI_IFR_INCONSISTENT_IF_OP = 0x11,
  EFI_IFR_EQ_ID_VAL_OP = 0x12,
  EFI_IFR_EQ_ID_ID_OP = 0x13,
  EFI_IFR_EQ_ID_VAL_LIST_OP = 0x14,
  EFI_IFR_AND_OP = 0x15,
  EFI_IFR_OR_OP = 0x16,
  EFI_IFR_NOT_OP = 0x17,
  EFI_IFR_GRAY_OUT_IF_OP = 0x19,
  EFI_IFR_DATE_OP = 0x1A,
  EFI_IFR_TIME_OP = 0x1B,
  EFI_IFR_STRING_OP = 0x1C,
  EFI_IFR_DISABLE_IF_OP = 0x1E,
  EFI_IFR_ORDERED_LIST_OP = 0x23,
  EFI_IFR_VARSTORE_OP = 0x24,
  EFI_IFR_END_OP = 0x29,
  EFI_IFR_EQUAL_OP = 0x2F,
  EFI_IFR_QUESTION_REF1_OP = 0x40,
  EFI_IFR_UINT8_OP = 0x42,
  EFI_IFR_UINT16_OP = 0x43,
  EFI_IFR_UINT32_OP = 0x44,
  EFI_IFR_UINT64_OP = 0x45,
  EFI_IFR_TRUE_OP = 0x46,
  EFI_IFR_FALSE_OP = 0x47,
  EFI_IFR_ZERO_OP = 0x52,
  EFI_IFR_ONE_OP = 0x53,
  EFI_IFR_ONES_OP = 0x54,
  EFI_IFR_DEFAULT_OP = 0x5B,
  EFI_IFR_DEFAULTSTORE_OP = 0x5C,
  EFI_IFR_FORM_MAP_OP = 0x5D,
  EFI_IFR_GUID_OP = 0x5F,
  EFI_IFR_WARNING_IF_OP = 0x63,
};

struct [[gnu::packed]] EFI_IFR_OP_HEADER {
  static constexpr UINT8 kMaxLength = 0x7F;
  static constexpr UINT8 kScopeFlag = 0x80;

  static constexpr EFI_IFR_OP_HEADER Make(UINT8 OpCode, UINTN Length, bool Scope = false) {
    return {OpCode, static_cast<UINT8>(Length | (Scope ? kScopeFlag : 0))};
  }
  // Of this opcode with its header, without what its scope encloses.
  constexpr UINTN Length() const { return LengthAndScope & kMaxLength; }
  constexpr bool Scope() const { return (LengthAndScope & kScopeFlag) != 0; }

  UINT8 OpCode;
  UINT8 LengthAndScope;
};
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2);

// Values

enum : UINT8 {
  EFI_IFR_TYPE_NUM_SIZE_8 = 0,
  EFI_IFR_TYPE_NUM_SIZE_16 = 1,
  EFI_IFR_TYPE_NUM_SIZE_32 = 2,
  EFI_IFR_TYPE_NUM_SIZE_64 = 3,
  EFI_IFR_TYPE_BOOLEAN = 4,
  EFI_IFR_TYPE_TIME = 5,
  EFI_IFR_TYPE_DATE = 6,
  EFI_IFR_TYPE_STRING = 7,
  EFI_IFR_TYPE_OTHER = 8,
  EFI_IFR_TYPE_UNDEFINED = 9,
  EFI_IFR_TYPE_ACTION = 10,
  EFI_IFR_TYPE_BUFFER = 11,
  EFI_IFR_TYPE_REF = 12,
};

struct [[gnu::packed]] EFI_HII_TIME {
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
};

struct [[gnu::packed]] EFI_HII_DATE {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
};

struct [[gnu::packed]] EFI_HII_REF {
  EFI_QUESTION_ID QuestionId;
  EFI_FORM_ID FormId;
  EFI_GUID FormSetGuid;
  EFI_STRING_ID DevicePath;
};

// The largest member comes first, so that {} clears all of it. Within an opcode only the bytes of
// the member in use are present.
union [[gnu::packed]] EFI_IFR_TYPE_VALUE {
  EFI_HII_REF ref;
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64 u64;
  UINT8 b;  // Any value but 0 is true.
  EFI_HII_TIME time;
  EFI_HII_DATE date;
  EFI_STRING_ID string;
};
static_assert(sizeof(EFI_IFR_TYPE_VALUE) == 22);

// The bytes that a value of Type takes in an opcode; 0 for the types from OTHER on.
constexpr UINTN IfrValueWidth(UINT8 Type) {
  constexpr UINT8 kWidths[] = {1,
                               2,
                               4,
                               8,
                               sizeof(BOOLEAN),
                               sizeof(EFI_HII_TIME),
                               sizeof(EFI_HII_DATE),
                               sizeof(EFI_STRING_ID)};
  return Type < sizeof(kWidths) ? kWidths[Type] : 0;
}

// Form sets and forms

// The class GUIDs follow.
struct [[gnu::packed]] EFI_IFR_FORM_SET {
  static constexpr UINT8 kClassCountMask = 0x03;

  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_STRING_ID FormSetTitle;
  EFI_STRING_ID Help;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_FORM_SET) == 23);

// A form map opcode begins the same way, up to the id.
struct [[gnu::packed]] EFI_IFR_FORM {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
  EFI_STRING_ID FormTitle;
};

// The terminated ASCII name follows.
struct [[gnu::packed]] EFI_IFR_VARSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_VARSTORE_ID VarStoreId;
  UINT16 Size;
};
static_assert(sizeof(EFI_IFR_VARSTORE) == 22);

inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_STANDARD = 0;
inline constexpr EFI_DEFAULT_ID EFI_HII_DEFAULT_CLASS_MANUFACTURING = 1;

struct [[gnu::packed]] EFI_IFR_DEFAULTSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DefaultName;
  EFI_DEFAULT_ID DefaultId;
};

// What follows is defined by the owner of the GUID.
struct [[gnu::packed]] EFI_IFR_GUID {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
};
static_assert(sizeof(EFI_IFR_GUID) == 18);

// Statements

struct [[gnu::packed]] EFI_IFR_STATEMENT_HEADER {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
};

struct [[gnu::packed]] EFI_IFR_SUBTITLE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_SUBTITLE) == 7);

struct [[gnu::packed]] EFI_IFR_TEXT {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  EFI_STRING_ID TextTwo;
};
static_assert(sizeof(EFI_IFR_TEXT) == 8);

struct [[gnu::packed]] EFI_IFR_RESET_BUTTON {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  EFI_DEFAULT_ID DefaultId;
};

// Questions

inline constexpr UINT8 EFI_IFR_FLAG_READ_ONLY = 0x01;
inline constexpr UINT8 EFI_IFR_FLAG_CALLBACK = 0x04;
inline constexpr UINT8 EFI_IFR_FLAG_RESET_REQUIRED = 0x10;

struct [[gnu::packed]] EFI_IFR_QUESTION_HEADER {
  EFI_IFR_STATEMENT_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  EFI_VARSTORE_ID VarStoreId;  // 0: the question has no storage.
  UINT16 VarOffset;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11);

// How every question begins.
struct [[gnu::packed]] EFI_IFR_QUESTION {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
};

struct [[gnu::packed]] EFI_IFR_ACTION {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_STRING_ID QuestionConfig;
};
static_assert(sizeof(EFI_IFR_ACTION) == 15);

// A link to a form of the same form set.
struct [[gnu::packed]] EFI_IFR_REF {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
};
static_assert(sizeof(EFI_IFR_REF) == 15);

// A link into another form set.
struct [[gnu::packed]] EFI_IFR_REF3 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  EFI_GUID FormSetId;
};
static_assert(sizeof(EFI_IFR_REF3) == 33);

// The same, with the text of the device path that tells equal form sets apart.
struct [[gnu::packed]] EFI_IFR_REF4 {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  EFI_GUID FormSetId;
  EFI_STRING_ID DevicePath;
};
static_assert(sizeof(EFI_IFR_REF4) == 35);

inline constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT = 0x01;
inline constexpr UINT8 EFI_IFR_CHECKBOX_DEFAULT_MFG = 0x02;

struct [[gnu::packed]] EFI_IFR_CHECKBOX {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_CHECKBOX) == 14);

// The flags of numeric and one-of questions. The size is also the value's EFI_IFR_TYPE.
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE = 0x03;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_1 = 0x00;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_2 = 0x01;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_4 = 0x02;
inline constexpr UINT8 EFI_IFR_NUMERIC_SIZE_8 = 0x03;
inline constexpr UINT8 EFI_IFR_DISPLAY = 0x30;
inline constexpr UINT8 EFI_IFR_DISPLAY_INT_DEC = 0x00;
inline constexpr UINT8 EFI_IFR_DISPLAY_UINT_DEC = 0x10;
inline constexpr UINT8 EFI_IFR_DISPLAY_UINT_HEX = 0x20;

// The minimum, the maximum and the step follow, each of the size that Flags gives.
struct [[gnu::packed]] EFI_IFR_NUMERIC {
  constexpr UINTN Width() const { return IfrValueWidth(Flags & EFI_IFR_NUMERIC_SIZE); }

  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_NUMERIC) == 14);

using EFI_IFR_ONE_OF = EFI_IFR_NUMERIC;

inline constexpr UINT8 EFI_IFR_OPTION_DEFAULT = 0x10;
inline constexpr UINT8 EFI_IFR_OPTION_DEFAULT_MFG = 0x20;

struct [[gnu::packed]] EFI_IFR_ONE_OF_OPTION {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Option;
  UINT8 Flags;
  UINT8 Type;
  EFI_IFR_TYPE_VALUE Value;  // Only IfrValueWidth(Type) bytes are present.
};
static_assert(offsetof(EFI_IFR_ONE_OF_OPTION, Value) == 6);

struct [[gnu::packed]] EFI_IFR_DEFAULT {
  EFI_IFR_OP_HEADER Header;
  EFI_DEFAULT_ID DefaultId;
  UINT8 Type;
  EFI_IFR_TYPE_VALUE Value;  // Only IfrValueWidth(Type) bytes are present.
};
static_assert(offsetof(EFI_IFR_DEFAULT, Value) == 5);

struct [[gnu::packed]] EFI_IFR_ORDERED_LIST {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 MaxContainers;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_ORDERED_LIST) == 15);

// Sizes are in characters, without a terminator.
struct [[gnu::packed]] EFI_IFR_STRING {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 MinSize;
  UINT8 MaxSize;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_STRING) == 16);

struct [[gnu::packed]] EFI_IFR_PASSWORD {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT16 MinSize;
  UINT16 MaxSize;
};
static_assert(sizeof(EFI_IFR_PASSWORD) == 17);

struct [[gnu::packed]] EFI_IFR_DATE {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
};

using EFI_IFR_TIME = EFI_IFR_DATE;

// Conditions. The expression comes first in the scope, in postfix order.

struct [[gnu::packed]] EFI_IFR_EQ_ID_VAL {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  UINT16 Value;
};

struct [[gnu::packed]] EFI_IFR_EQ_ID_ID {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId1;
  EFI_QUESTION_ID QuestionId2;
};

// Followed by ListLength UINT16 values.
struct [[gnu::packed]] EFI_IFR_EQ_ID_VAL_LIST {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  UINT16 ListLength;
};
static_assert(sizeof(EFI_IFR_EQ_ID_VAL_LIST) == 6);

struct [[gnu::packed]] EFI_IFR_QUESTION_REF1 {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
};

// EFI_IFR_UINT8 to EFI_IFR_UINT64: the header, then the constant of that width.

struct [[gnu::packed]] EFI_IFR_NO_SUBMIT_IF {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Error;
};

using EFI_IFR_INCONSISTENT_IF = EFI_IFR_NO_SUBMIT_IF;

struct [[gnu::packed]] EFI_IFR_WARNING_IF {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Warning;
  UINT8 TimeOut;  // In seconds; 0 waits for the user.
};
