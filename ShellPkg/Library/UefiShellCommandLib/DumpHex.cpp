// The one hex-dump format of the commands.
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

namespace {

// Prints a buffer in lines of up to 16 bytes, each with its offset, the bytes in hexadecimal and
// the same bytes as text.
constexpr UINTN kBytesPerLine = 16;
constexpr UINTN kHalfLine = 8;
constexpr UINTN kHexColumns = 3 * kBytesPerLine;

bool IsPrintable(UINT8 Byte) { return Byte >= 0x20 && Byte <= 0x7E; }

}  // namespace

void ShellCommandDumpHex(UINTN Indent, UINTN Offset, UINTN DataSize, const void* Data) {
  const auto* Bytes = static_cast<const UINT8*>(Data);
  while (DataSize != 0) {
    const UINTN Size = std::min(DataSize, kBytesPerLine);
    PoolString Line;
    Line.AppendFormat(u"%*s%08X: ", Indent, u"", static_cast<UINT32>(Offset));
    UINTN Columns = 0;
    for (UINTN Index = 0; Index < Size; ++Index, Columns += 3) {
      // The dash after the eighth byte takes the place of the space, so each byte still fills
      // three columns.
      Line.AppendFormat(u"%02X%c", Bytes[Index], Index == kHalfLine - 1 ? u'-' : u' ');
    }
    // Pads a short last line: 4 bytes fill 12 of 48 columns, and 36 spaces align the text.
    for (; Columns < kHexColumns; ++Columns) Line.Append(u' ');
    Line.Append(u" *");
    for (UINTN Index = 0; Index < Size; ++Index) {
      Line.Append(IsPrintable(Bytes[Index]) ? static_cast<CHAR16>(Bytes[Index]) : u'.');
    }
    Line.Append(u"*\r\n");
    ShellLibWriteText(Line);
    Bytes += Size;
    Offset += Size;
    DataSize -= Size;
  }
}
