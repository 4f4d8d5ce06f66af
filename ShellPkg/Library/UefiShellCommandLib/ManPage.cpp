// The man-page reader of help.
#include <algorithm>
#include <optional>

#include <Library/ShellManLib.h>
#include <Library/StringLib.h>

namespace {

using Line = std::u16string_view;

bool IsBlank(CHAR16 Character) { return Character == u' ' || Character == u'\t'; }

// The lines of Text, without their CR and LF, each cut to the reader's length.
class LineWalker {
 public:
  explicit LineWalker(std::u16string_view Text) : mRest(Text) {}

  bool Next(Line& Current) {
    if (mRest.empty()) return false;
    const UINTN End = std::min(mRest.find(u'\n'), mRest.size());
    Current = mRest.substr(0, End);
    mRest.remove_prefix(std::min(End + 1, mRest.size()));
    if (!Current.empty() && Current.back() == u'\r') Current.remove_suffix(1);
    Current = Current.substr(0, kShellManLineLength);
    return true;
  }

 private:
  std::u16string_view mRest;
};

// The text after the last "\", "/" or ":".
Line BaseName(Line Command) {
  const UINTN Last = Command.find_last_of(u"\\/:");
  return Last == Line::npos ? Command : Command.substr(Last + 1);
}

// The command that a title line names, or nothing for another line.
std::optional<Line> TitleOf(Line Text) {
  if (Text.size() < 4 || !Text.starts_with(u".TH") || !IsBlank(Text[3])) return std::nullopt;
  Text.remove_prefix(4);
  while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
  UINTN End = 0;
  while (End < Text.size() && !IsBlank(Text[End])) ++End;
  return Text.substr(0, End);
}

bool EqualNoCase(Line First, Line Second) {
  return First.size() == Second.size() &&
         std::equal(First.begin(), First.end(), Second.begin(),
                    [](CHAR16 A, CHAR16 B) { return UpcaseChar16(A) == UpcaseChar16(B); });
}

// Whether Name is one of the comma-separated Sections, exactly.
bool IsRequested(Line Sections, Line Name) {
  while (!Sections.empty()) {
    const UINTN End = std::min(Sections.find(u','), Sections.size());
    if (Sections.substr(0, End) == Name) return true;
    Sections.remove_prefix(std::min(End + 1, Sections.size()));
  }
  return false;
}

}  // namespace

EFI_STATUS ShellManGetPageText(std::u16string_view Text, const CHAR16* Command,
                               const CHAR16* Sections, PoolString& Help) {
  if (Command == nullptr) return EFI_INVALID_PARAMETER;
  LineWalker Lines{Text};
  Line Current;
  std::optional<Line> Title;
  while (!Title && Lines.Next(Current)) Title = TitleOf(Current);
  if (!Title || !EqualNoCase(*Title, BaseName(Command))) return EFI_NOT_FOUND;

  bool Reading = false;
  bool Found = false;
  while (Lines.Next(Current)) {
    if (Current.starts_with(u"#")) continue;
    if (Current.starts_with(u".TH")) break;
    if (Current.starts_with(u".SH")) {
      Line Name = Current.substr(3);
      while (!Name.empty() && IsBlank(Name.front())) Name.remove_prefix(1);
      Reading = Sections == nullptr || IsRequested(Sections, Name);
      continue;
    }
    if (!Reading) continue;
    RETURN_IF_ERROR(Help.Append(Current));
    RETURN_IF_ERROR(Help.Append(u"\r\n"));
    Found = true;
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}
