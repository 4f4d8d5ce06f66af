// The fixture of the editors' sessions: the command sets over a FAT volume that mtools made, a
// console input with extended keys, a mouse that is offered only when a test installs it, and
// processor memory behind CPU I/O, which hexedit needs even for files.
#pragma once

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include <Protocol/CpuIo2.h>

#include "CommandSetTest.h"

// Memory from kBase on, through the CPU I/O protocol's memory members.
class FakeCpuIo {
 public:
  static constexpr UINT64 kBase = 0x10000;

  FakeCpuIo() {
    Protocol.Mem = {Access<false>, Access<true>};
    mCpuIo = this;
  }
  std::vector<UINT8> Memory = std::vector<UINT8>(64);
  EFI_CPU_IO2_PROTOCOL Protocol{};

 private:
  template <bool Write>
  static EFI_STATUS EFIAPI Access(EFI_CPU_IO2_PROTOCOL*, EFI_CPU_IO_PROTOCOL_WIDTH Width,
                                  UINT64 Address, UINTN Count, void* Buffer) {
    std::vector<UINT8>& Memory = mCpuIo->Memory;
    if (Width != EfiCpuIoWidthUint8 || Address < kBase || Count > Memory.size() ||
        Address - kBase > Memory.size() - Count) {
      return EFI_UNSUPPORTED;
    }
    UINT8* const Bytes = static_cast<UINT8*>(Buffer);
    UINT8* const Cells = Memory.data() + (Address - kBase);
    if (Write) {
      std::copy_n(Bytes, Count, Cells);
    } else {
      std::copy_n(Cells, Count, Bytes);
    }
    return EFI_SUCCESS;
  }
  static inline FakeCpuIo* mCpuIo;
};

class EditorTest : public CommandSetTest {
 protected:
  EditorTest() {
    gST->ConsoleInHandle = Install(Keyboard.InEx);
    Install(CpuIo.Protocol);
  }

  // A disk with the files, each of the given bytes.
  void MakeFiles(const std::vector<std::pair<std::string, std::string>>& Files) {
    std::string Setup;
    for (const auto& [Name, Bytes] : Files) {
      const std::string Path = testing::TempDir() + "editor-" + Name;
      std::ofstream{Path, std::ios::binary} << Bytes;
      Setup += "mcopy -i $I " + Path + " ::" + Name + " && ";
    }
    Disk = MakeDisk({}, Setup);
  }
  std::string File(const std::string& Name) { return Disk->Read(Name); }
  // Whether the root holds Name, in any case.
  bool Exists(std::string Name) {
    std::string Listing = Disk->Run("mdir -b -i $I :: || true");
    for (std::string* Text : {&Listing, &Name}) {
      for (char& Character : *Text) Character = static_cast<char>(std::tolower(Character));
    }
    return Listing.find("/" + Name + "\n") != std::string::npos;
  }

  // Runs a command line to its end (the script must leave the editor); returns what the screen
  // shows then, the rows that are not blank joined by line feeds.
  std::u16string Run(const std::u16string& Line) {
    ShellRunCommandLine(Line.c_str());
    EXPECT_TRUE(Keyboard.Keys.empty());
    std::u16string Shown;
    for (UINTN Row = 0; Row < Console.Rows; ++Row) {
      if (!Console.Row(Row).empty()) Shown += Console.Row(Row) + u"\n";
    }
    return Shown;
  }
  // The last row, where the status bar is.
  std::u16string StatusRow() { return Console.Row(Console.Rows - 1); }
  // Checks, once the keys before it are read, that the status bar shows Text.
  void ExpectStatus(const std::u16string& Text) {
    Keyboard.Then([this, Text] {
      EXPECT_NE(StatusRow().find(Text), std::u16string::npos)
          << testing::PrintToString(StatusRow());
    });
  }

  FakeCpuIo CpuIo;
  std::unique_ptr<ShellDisk> Disk;
};
