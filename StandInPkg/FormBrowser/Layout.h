// A form set's opcodes, parsed into forms, statements and the conditions over them.
#pragma once

#include <optional>

#include <Library/HiiWalk.h>
#include <Support/ByteReader.h>
#include <Support/PoolVector.h>

inline constexpr UINTN kNoIndex = SIZE_MAX;

// The form of the statements that lie outside every form, and of a link to a form set's first.
inline constexpr EFI_FORM_ID kNoForm = 0;

// Names a statement in a way that survives parsing the form set again.
struct StatementKey {
  bool operator==(const StatementKey&) const = default;

  EFI_FORM_ID FormId;
  UINT8 Code;
  EFI_QUESTION_ID QuestionId;
  UINTN Ordinal;  // Among the statements that agree in the rest.
};

// What is needed to call the driver about a question and to reach its value. Unlike a Statement it
// can be kept across a callback, which may change the form.
struct Subject {
  bool HasFlag(UINT8 Flag) const { return (Flags & Flag) != 0; }

  StatementKey Key;
  UINT8 Flags = 0;
  UINT8 Type = EFI_IFR_TYPE_UNDEFINED;
  UINTN Width = 0;  // 0: it has no value.
  EFI_VARSTORE_ID VarStoreId = 0;
  UINT16 Offset = 0;
};

struct Option {
  const EFI_IFR_ONE_OF_OPTION* OpCode;
  UINTN Condition;
};

struct Statement : Subject {
  // As many of the value's first bytes as the opcodes give; the rest are 0.
  std::optional<ByteSpan> DefaultValue() const;

  const EFI_IFR_OP_HEADER* OpCode;
  UINTN Condition;  // The innermost one around it.
  UINTN Parent;     // The subtitle that encloses it.
  PoolVector<Option> Options;
  const EFI_IFR_DEFAULT* Default;
  PoolBytes Value;  // Only of a question without storage.
};

struct Condition {
  UINT8 Code;
  ByteSpan Following;  // The opcodes after it, which begin with its expression.
  UINTN Outer;
};

struct Layout {
  // Copies the form set of Guid, or the first one, out of a package list.
  // EFI_NOT_FOUND          There is none.
  // EFI_INVALID_PARAMETER  An opcode is too short.
  EFI_STATUS Parse(const EFI_HII_PACKAGE_LIST_HEADER& List, const EFI_GUID* Guid);

  // Null where there is none.
  const EFI_IFR_FORM* FindForm(EFI_FORM_ID Id) const;
  Statement* Find(const StatementKey& Key);

  PoolBytes OpCodes;  // Everything below points into these.
  const EFI_IFR_FORM_SET* Heading = nullptr;
  const EFI_IFR_VARSTORE* Storage = nullptr;
  PoolVector<const EFI_IFR_FORM*> Forms;
  PoolVector<Statement> Statements;
  PoolVector<Condition> Conditions;
};
