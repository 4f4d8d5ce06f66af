// Every field comes from the file: each offset and length is checked against what is left of it
// from the image's start.
#include "PciRomWalk.h"

namespace {

constexpr UINT16 kRomSignature = 0xAA55;
constexpr UINT16 kEfiSignature = 0x0EF1;
constexpr UINT32 kPcirSignature = 0x52494350;  // "PCIR"
constexpr UINTN kHeaderSize = 26;
constexpr UINTN kPcirSize = 24;
constexpr UINTN kUnit = 512;
constexpr UINT8 kEfiCodeType = 3;
constexpr UINT8 kLastImage = 0x80;
constexpr UINT16 kBootServiceDriver = 11;
constexpr UINT16 kRuntimeDriver = 12;

}  // namespace

PciRomInternal::Image PciRomInternal::ReadImage(ByteSpan Rom, UINTN Offset, UINTN Index) {
  Image Found{PciRomEnd::Invalid, 0, false, false, {}};
  const ByteSpan Rest = Rom.subspan(Offset);
  const ByteReader Reader{Rest};
  if (Rest.size() < kHeaderSize) return Found;
  if (*Reader.ReadAt<UINT16>(0) != kRomSignature) {
    Found.End = PciRomEnd::Corrupt;
    return Found;
  }
  const UINT16 Pcir = *Reader.ReadAt<UINT16>(24);
  if (Pcir == 0 || Pcir % 4 != 0 || !Reader.BytesAt(Pcir, kPcirSize)) return Found;
  if (*Reader.ReadAt<UINT32>(Pcir) != kPcirSignature) return Found;
  const UINTN Length = UINTN{*Reader.ReadAt<UINT16>(Pcir + 16)} * kUnit;
  if (Length == 0) {
    Found.End = PciRomEnd::Corrupt;
    return Found;
  }
  if (Length > Rest.size()) return Found;
  Found = {
      PciRomEnd::Done, Length, (*Reader.ReadAt<UINT8>(Pcir + 21) & kLastImage) != 0, false, {}};
  const UINT8 CodeType = *Reader.ReadAt<UINT8>(Pcir + 20);
  const UINTN InitSize = UINTN{*Reader.ReadAt<UINT16>(2)} * kUnit;
  const UINT16 Subsystem = *Reader.ReadAt<UINT16>(8);
  const UINT16 Compression = *Reader.ReadAt<UINT16>(12);
  const UINT16 ImageOffset = *Reader.ReadAt<UINT16>(22);
  if (CodeType != kEfiCodeType || *Reader.ReadAt<UINT16>(4) != kEfiSignature ||
      (Subsystem != kBootServiceDriver && Subsystem != kRuntimeDriver) || Length < InitSize ||
      ImageOffset >= InitSize || Compression > 1) {
    return Found;
  }
  Found.IsDriver = true;
  Found.Driver = {Index, Rest.subspan(ImageOffset, InitSize - ImageOffset), Compression == 1};
  return Found;
}
