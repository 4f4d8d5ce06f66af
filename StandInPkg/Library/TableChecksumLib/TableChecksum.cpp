// CRC-32 with the reflected polynomial of IEEE 802.3, a byte at a time.
#include <array>

#include <Library/TableChecksumLib.h>
#include <Support/ByteReader.h>

namespace {

constexpr UINT32 kPolynomial = 0xEDB88320;

constexpr auto kRemainders = [] {
  std::array<UINT32, 256> Table{};
  for (UINT32 Byte = 0; Byte < Table.size(); ++Byte) {
    UINT32 Value = Byte;
    for (UINTN Shift = 0; Shift < 8; ++Shift) Value = (Value >> 1) ^ (Value % 2 * kPolynomial);
    Table[Byte] = Value;
  }
  return Table;
}();

}  // namespace

UINT32 Crc32(const void* Data, UINTN Size) {
  UINT32 Crc = UINT32_MAX;
  for (const UINT8 Byte : AsBytes(Data, Size)) Crc = (Crc >> 8) ^ kRemainders[(Crc ^ Byte) & 0xFF];
  return ~Crc;
}

void UpdateTableChecksum(EFI_TABLE_HEADER& Table) {
  Table.CRC32 = 0;
  Table.CRC32 = Crc32(&Table, Table.HeaderSize);
}
