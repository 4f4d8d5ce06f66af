// Printing of the shell's named strings with their colour escapes.
#include <optional>

#include <Library/HiiLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextOutput.h>

namespace {

constexpr UINTN kForegroundMask = 0x0F;

// The foreground colour of each escape letter; 'N' restores the attribute of the print's start.
struct Escape {
  CHAR16 Letter;
  UINTN Foreground;
};
constexpr Escape kEscapes[] = {{u'H', 0x0F}, {u'E', 0x0E}, {u'B', 0x09}, {u'V', 0x0A}};

// The running command's standard output, which may be a file or a pipe; the console itself when
// no shell gives one.
bool HasStandardOutput() {
  const EFI_SHELL_PARAMETERS_PROTOCOL* const Parameters = ShellLibParameters();
  return ShellLibShell() != nullptr && Parameters != nullptr && Parameters->StdOut != nullptr;
}

EFI_STATUS WriteRun(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out, std::u16string_view Run) {
  if (Run.empty()) return EFI_SUCCESS;
  if (HasStandardOutput()) return ShellLibWriteToStdOut(Run);
  PoolString Copy = PoolString::CopyOf(Run);
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  return Out.OutputString(&Out, Copy.Get());
}

// The escapes of a format, doubled so that the formatter passes them on as text.
PoolString ProtectEscapes(const PoolString& Format) {
  PoolString Protected;
  if (EFI_ERROR(Protected.Reserve(Format.Length()))) return {};
  for (UINTN Index = 0; Index < Format.Length(); ++Index) {
    const CHAR16 Character = Format[Index];
    const CHAR16 Next = Index + 1 < Format.Length() ? Format[Index + 1] : u'\0';
    const bool IsEscape = (Character == u'%' &&
                           std::u16string_view{u"NHEBV"}.find(Next) != std::u16string_view::npos) ||
                          (Character == u'^' && Next == u'%');
    if (EFI_ERROR(Protected.Append(Character))) return {};
    if (!IsEscape) continue;
    if (EFI_ERROR(Protected.Append(Character == u'^' ? u"%%" : u"%"))) return {};
    ++Index;
    if (Character == u'%' && EFI_ERROR(Protected.Append(Next))) return {};
  }
  return Protected;
}

}  // namespace

EFI_STATUS ShellLibWriteText(std::u16string_view Text) {
  if (gST->ConOut == nullptr) return EFI_UNSUPPORTED;
  return WriteRun(*gST->ConOut, Text);
}

EFI_STATUS ShellLibWriteMarkedText(std::u16string_view Text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Out = gST->ConOut;
  if (Out == nullptr) return EFI_UNSUPPORTED;
  const UINTN Original = static_cast<UINTN>(Out->Mode->Attribute);
  PoolString Run;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Text.size() && !EFI_ERROR(Status); ++Index) {
    const CHAR16 Character = Text[Index];
    const CHAR16 Next = Index + 1 < Text.size() ? Text[Index + 1] : u'\0';
    if (Character == u'^' && Next == u'%') {
      Status = Run.Append(u'%');
      ++Index;
      continue;
    }
    if (Character != u'%') {
      Status = Run.Append(Character);
      continue;
    }
    const UINTN Current = static_cast<UINTN>(Out->Mode->Attribute);
    std::optional<UINTN> Attribute;
    if (Next == u'N') Attribute = Original;
    for (const Escape& Entry : kEscapes) {
      if (Entry.Letter == Next) Attribute = (Current & ~kForegroundMask) | Entry.Foreground;
    }
    if (!Attribute) {
      Status = Run.Append(Character);
      continue;
    }
    Status = WriteRun(*Out, Run);
    Run.Assign({});
    if (!EFI_ERROR(Status)) Status = Out->SetAttribute(Out, *Attribute);
    ++Index;
  }
  if (!EFI_ERROR(Status)) Status = WriteRun(*Out, Run);
  return Status;
}

EFI_STATUS ShellLibPrintHiiV(EFI_HII_HANDLE Package, EFI_STRING_ID Id, FormatArguments Arguments) {
  if (Package == nullptr || Id == 0) return EFI_NOT_FOUND;
  const PoolString Format = HiiFetchString(Package, Id, nullptr);
  if (!Format) return EFI_NOT_FOUND;
  const PoolString Protected = ProtectEscapes(Format);
  if (!Protected) return EFI_OUT_OF_RESOURCES;
  const PoolString Text = AppendFormattedV(nullptr, Protected.CStr(), Arguments);
  if (!Text) return EFI_OUT_OF_RESOURCES;
  return ShellLibWriteMarkedText(Text);
}
