// The flat GDT that SEC, the S3 wake path and the MM entry share, in a form that the assembler
// reads too: each selector holds the same segment in all of them, so code that runs under one
// table keeps running when the next is loaded. The accessed bits are set, so that the processor
// never writes a descriptor, even one on the flash.
#pragma once

#define GDT_CODE32_SELECTOR 0x10
#define GDT_DATA_SELECTOR 0x18
#define GDT_CODE16_SELECTOR 0x28
#define GDT_DATA16_SELECTOR 0x30
#define GDT_CODE64_SELECTOR 0x38
#define GDT_ENTRIES 9

#define GDT_CODE32_DESCRIPTOR 0x00CF9B000000FFFF
#define GDT_DATA_DESCRIPTOR 0x00CF93000000FFFF
#define GDT_CODE16_DESCRIPTOR 0x008F9B000000FFFF
#define GDT_DATA16_DESCRIPTOR 0x008F93000000FFFF
#define GDT_CODE64_DESCRIPTOR 0x00AF9B000000FFFF

#ifndef __ASSEMBLER__
#include <array>

#include <Base/Types.h>

using FlatGdt = std::array<UINT64, GDT_ENTRIES>;

// The table, each descriptor at its selector and the other entries empty.
inline constexpr FlatGdt kFlatGdt = [] {
  FlatGdt Table{};
  Table[GDT_CODE32_SELECTOR / 8] = GDT_CODE32_DESCRIPTOR;
  Table[GDT_DATA_SELECTOR / 8] = GDT_DATA_DESCRIPTOR;
  Table[GDT_CODE16_SELECTOR / 8] = GDT_CODE16_DESCRIPTOR;
  Table[GDT_DATA16_SELECTOR / 8] = GDT_DATA16_DESCRIPTOR;
  Table[GDT_CODE64_SELECTOR / 8] = GDT_CODE64_DESCRIPTOR;
  return Table;
}();
#endif
