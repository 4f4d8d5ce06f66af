// A linked program, apart from the format of its file.
#pragma once

#include <Common/Bytes.h>

struct ImageSection {
  std::string Name;
  UINT32 Address;
  UINT32 Size;
  bool Executable;
  bool Writable;
};

struct Image {
  Bytes Memory;  // As it runs at address 0. The first page is free for headers.
  std::vector<ImageSection> Sections;  // Ascending, each on a page boundary.
  std::vector<UINT32> Pointers;        // Ascending: the 64-bit values that move with the image.
  UINT32 EntryPoint;
};

// Reads a static PIE. Throws for anything in it that a PE image cannot express.
Image ReadElf(const Bytes& File);

// File offsets equal addresses and zeroed data is stored, so the result can run where it lies.
Bytes WritePe(Image Program, UINT16 Subsystem, const std::string& SymbolFile);
