// Questions at the console, and help pages.
#include <Library/HiiLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextInput.h>

namespace {

struct KeyAnswer {
  CHAR16 Key;  // Lower case; the upper-case key answers too.
  ShellPromptAnswer Answer;
};
constexpr KeyAnswer kYesNo[] = {{u'y', ShellPromptAnswer::Yes}, {u'n', ShellPromptAnswer::No}};
constexpr KeyAnswer kYesNoCancel[] = {{u'y', ShellPromptAnswer::Yes},
                                      {u'n', ShellPromptAnswer::No},
                                      {u'c', ShellPromptAnswer::Cancel}};
constexpr KeyAnswer kYesNoAllCancel[] = {{u'y', ShellPromptAnswer::Yes},
                                         {u'n', ShellPromptAnswer::No},
                                         {u'a', ShellPromptAnswer::All},
                                         {u'c', ShellPromptAnswer::Cancel}};
constexpr KeyAnswer kEnterContinue[] = {{CHAR_CARRIAGE_RETURN, ShellPromptAnswer::Continue}};

std::span<const KeyAnswer> AnswersOf(ShellPromptKind Kind) {
  switch (Kind) {
    case ShellPromptKind::YesNoCancel:
      return kYesNoCancel;
    case ShellPromptKind::YesNoAllCancel:
      return kYesNoAllCancel;
    case ShellPromptKind::EnterContinue:
      return kEnterContinue;
    default:
      return kYesNo;
  }
}

CHAR16 Lower(CHAR16 Character) {
  return Character >= u'A' && Character <= u'Z' ? Character - u'A' + u'a' : Character;
}

EFI_STATUS Echo(CHAR16 Character) {
  const CHAR16 Text[] = {Character, u'\0'};
  return ShellLibWriteMarkedText(Character == u'%' ? u"^%" : std::u16string_view{Text});
}

// The next key; EFI_ABORTED when a break comes first (unless NoBreak).
EFI_STATUS ReadKey(bool NoBreak, EFI_INPUT_KEY& Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* const In = gST->ConIn;
  if (In == nullptr) return EFI_UNSUPPORTED;
  for (;;) {
    if (!NoBreak && ShellLibBreakRequested()) return EFI_ABORTED;
    if (In->WaitForKey != nullptr) {
      UINTN Index = 0;
      gBS->WaitForEvent(1, &In->WaitForKey, &Index);
    }
    const EFI_STATUS Status = In->ReadKeyStroke(In, &Key);
    if (Status != EFI_NOT_READY) return Status;
  }
}

EFI_STATUS ReadFreeForm(PoolString* Text) {
  PoolString Line;
  for (;;) {
    EFI_INPUT_KEY Key{};
    RETURN_IF_ERROR(ReadKey(false, Key));
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) break;
    if (Key.UnicodeChar == 0) continue;
    RETURN_IF_ERROR(Echo(Key.UnicodeChar));
    RETURN_IF_ERROR(Line.Append(Key.UnicodeChar));
  }
  if (Text != nullptr) *Text = std::move(Line);
  return EFI_SUCCESS;
}

EFI_STATUS ReadAnswer(ShellPromptKind Kind, ShellPromptAnswer& Answer) {
  const bool OneKey = Kind == ShellPromptKind::QuitContinue;
  for (;;) {
    EFI_INPUT_KEY Key{};
    RETURN_IF_ERROR(ReadKey(OneKey, Key));
    const CHAR16 Character = Key.UnicodeChar;
    const bool Printable = Character >= 0x20 && Character <= 0x7F;
    if (Kind != ShellPromptKind::YesNoAllCancel || Printable) RETURN_IF_ERROR(Echo(Character));
    if (OneKey) {
      Answer = Lower(Character) == u'q' ? ShellPromptAnswer::Quit : ShellPromptAnswer::Continue;
      return EFI_SUCCESS;
    }
    for (const KeyAnswer& Entry : AnswersOf(Kind)) {
      if (Lower(Character) == Entry.Key) {
        Answer = Entry.Answer;
        return EFI_SUCCESS;
      }
    }
  }
}

}  // namespace

EFI_STATUS ShellLibPromptResponse(ShellPromptKind Kind, const CHAR16* Prompt,
                                  ShellPromptAnswer* Answer, PoolString* Text) {
  if (Prompt != nullptr) {
    PoolString Shown;
    RETURN_IF_ERROR(ShellLibCopyReplacing(Prompt, u"%", u"^%", false, Shown));
    RETURN_IF_ERROR(ShellLibWriteMarkedText(Shown));
  }
  ShellPromptAnswer Given = ShellPromptAnswer::Continue;
  const EFI_STATUS Status =
      Kind == ShellPromptKind::FreeForm ? ReadFreeForm(Text) : ReadAnswer(Kind, Given);
  if (!EFI_ERROR(Status) && Answer != nullptr) *Answer = Given;
  ShellLibWriteMarkedText(u"\r\n");
  return Status;
}

EFI_STATUS ShellLibPromptResponseHii(ShellPromptKind Kind, EFI_HII_HANDLE Package, EFI_STRING_ID Id,
                                     ShellPromptAnswer* Answer, PoolString* Text) {
  // A package's question carries print marks ("%N", "%E"), which take effect.
  const PoolString Prompt = HiiFetchString(Package, Id, nullptr);
  if (Prompt) RETURN_IF_ERROR(ShellLibWriteMarkedText(Prompt));
  return ShellLibPromptResponse(Kind, nullptr, Answer, Text);
}

EFI_STATUS ShellLibPrintHelp(const CHAR16* Command, const CHAR16* Sections, bool PrintCommandName) {
  EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
  if (Shell == nullptr || Command == nullptr) return EFI_UNSUPPORTED;
  CHAR16* Raw = nullptr;
  RETURN_IF_ERROR(Shell->GetHelpText(Command, Sections, &Raw));
  PoolString Help = PoolString::Adopt(Raw);
  while (!Help.IsEmpty() &&
         std::u16string_view{u"\r\n "}.find(Help[Help.Length() - 1]) != std::u16string_view::npos) {
    Help.Erase(Help.Length() - 1);
  }
  if (Help.IsEmpty()) return EFI_NOT_FOUND;
  // The page is text to show, not a format: its own "%" stay as they are.
  PoolString Line;
  if (PrintCommandName) {
    RETURN_IF_ERROR(Line.AppendFormat(u"%%H%-14s%%N- ", Command));
  } else {
    RETURN_IF_ERROR(Line.Append(u"%N"));
  }
  PoolString Page;
  RETURN_IF_ERROR(ShellLibCopyReplacing(Help, u"%", u"^%", false, Page));
  RETURN_IF_ERROR(Line.Append(Page));
  RETURN_IF_ERROR(Line.Append(u"\r\n"));
  return ShellLibWriteMarkedText(Line);
}

EFI_STATUS ShellLibCopyReplacing(std::u16string_view Source, std::u16string_view Find,
                                 std::u16string_view Replace, bool SkipAfterCaret,
                                 PoolString& Result) {
  if (Source.empty() || Find.empty()) return EFI_INVALID_PARAMETER;
  RETURN_IF_ERROR(Result.Assign({}));
  for (UINTN Index = 0; Index < Source.size();) {
    const bool Escaped = SkipAfterCaret && Index > 0 && Source[Index - 1] == u'^';
    if (!Escaped && Source.substr(Index).starts_with(Find)) {
      RETURN_IF_ERROR(Result.Append(Replace));
      Index += Find.size();
    } else {
      RETURN_IF_ERROR(Result.Append(Source[Index++]));
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ShellLibDupStripQuotes(std::u16string_view Text, PoolString& Copy) {
  RETURN_IF_ERROR(Copy.Assign({}));
  for (const CHAR16 Character : Text) {
    if (Character != u'"') RETURN_IF_ERROR(Copy.Append(Character));
  }
  return EFI_SUCCESS;
}
