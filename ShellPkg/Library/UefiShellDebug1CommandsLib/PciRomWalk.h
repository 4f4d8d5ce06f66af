// The images of a PCI option ROM file, as the PCI Firmware Specification and UEFI lay them out:
// each begins with 0xAA55, names its PCI data structure ("PCIR") and its length in 512-byte units;
// a UEFI image adds its signature 0x0EF1, subsystem, compression type and the offset of its PE
// image.
#pragma once

#include <Support/ByteReader.h>

struct PciRomDriver {
  UINTN Index;  // Of the image in the file, from 0.
  ByteSpan
      Image;  // Within the file: from the PE image's offset to the end of its initialization size.
  bool Compressed;  // In the UEFI compressed format.
};

enum class PciRomEnd {
  Done,     // The last image, or the end of the file.
  Corrupt,  // An image that does not begin with 0xAA55, or with a length of 0; Index says which.
  Invalid,  // A header or structure that does not fit the rest of the file, or no "PCIR".
};

// Calls Visit for each UEFI driver image, in file order. Index receives the image number where
// the walk ended.
template <typename Visitor>
PciRomEnd PciRomWalk(ByteSpan Rom, UINTN& Index, Visitor Visit);

namespace PciRomInternal {
struct Image {
  PciRomEnd End;  // Done: an image follows in Length bytes.
  UINTN Length;
  bool IsLast;
  bool IsDriver;
  PciRomDriver Driver;
};
// What the image at Offset is.
Image ReadImage(ByteSpan Rom, UINTN Offset, UINTN Index);
}  // namespace PciRomInternal

template <typename Visitor>
PciRomEnd PciRomWalk(ByteSpan Rom, UINTN& Index, Visitor Visit) {
  UINTN Offset = 0;
  for (Index = 0;; ++Index) {
    const PciRomInternal::Image Found = PciRomInternal::ReadImage(Rom, Offset, Index);
    if (Found.End != PciRomEnd::Done) return Found.End;
    if (Found.IsDriver) Visit(Found.Driver);
    Offset += Found.Length;
    if (Found.IsLast || Offset >= Rom.size()) return PciRomEnd::Done;
  }
}
