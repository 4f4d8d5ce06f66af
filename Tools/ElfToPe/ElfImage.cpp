// Takes a program out of its ELF file.
#include <algorithm>
#include <array>

#include <elf.h>

#include "Image.h"

namespace {

class ElfReader {
 public:
  explicit ElfReader(const Bytes& File) : mFile{File}, mHeader{Load<Elf64_Ehdr>(File, 0)} {
    Require(std::memcmp(mHeader.e_ident, ELFMAG, SELFMAG) == 0 && mHeader.e_machine == EM_X86_64 &&
                mHeader.e_type == ET_DYN,
            "not a position-independent x86-64 ELF file");
    mSections = Table<Elf64_Shdr>(mHeader.e_shoff, mHeader.e_shnum);
  }

  Image Read() {
    for (const Elf64_Shdr& Section : mSections) {
      if (Section.sh_type == SHT_SYMTAB) RefuseUndefinedSymbols(Section);
      if ((Section.sh_flags & SHF_ALLOC) != 0 && Section.sh_size != 0) AddSection(Section);
    }
    for (const Elf64_Shdr& Section : mSections) {
      if (Section.sh_type == SHT_RELA) AddRelocations(Section);
    }
    std::ranges::sort(mImage.Pointers);
    Require(mHeader.e_entry >= EFI_PAGE_SIZE && mHeader.e_entry < mImage.Memory.size(),
            "no entry point");
    mImage.EntryPoint = mHeader.e_entry;
    return mImage;
  }

 private:
  template <typename T>
  std::vector<T> Table(UINTN Offset, UINTN Count) const {
    std::vector<T> Rows;
    for (UINTN Index = 0; Index < Count; ++Index) {
      Rows.push_back(Load<T>(mFile, Offset + Index * sizeof(T)));
    }
    return Rows;
  }
  template <typename T>
  std::vector<T> Table(const Elf64_Shdr& Section) const {
    return Table<T>(Section.sh_offset, Section.sh_size / sizeof(T));
  }

  std::string String(UINTN TableIndex, UINTN Offset) const {
    std::string Text;
    Offset += mSections.at(TableIndex).sh_offset;
    while (const char Character = Load<char>(mFile, Offset++)) Text += Character;
    return Text;
  }

  // The linker has made a missing weak symbol null, which its user must expect.
  void RefuseUndefinedSymbols(const Elf64_Shdr& Symbols) const {
    for (const Elf64_Sym& Symbol : Table<Elf64_Sym>(Symbols)) {
      if (Symbol.st_shndx == SHN_UNDEF && ELF64_ST_BIND(Symbol.st_info) == STB_GLOBAL) {
        Require(false, "undefined symbol " + String(Symbols.sh_link, Symbol.st_name));
      }
    }
  }

  void AddSection(const Elf64_Shdr& Section) {
    constexpr std::array<UINT32, 6> kForDynamicLoader{SHT_RELA,    SHT_DYNSYM, SHT_STRTAB,
                                                      SHT_DYNAMIC, SHT_HASH,   SHT_GNU_HASH};
    if (std::ranges::count(kForDynamicLoader, Section.sh_type) != 0) return;

    const std::string Name = String(mHeader.e_shstrndx, Section.sh_name);
    Require((Section.sh_type == SHT_PROGBITS || Section.sh_type == SHT_NOBITS) &&
                (Section.sh_flags & SHF_TLS) == 0,
            "section " + Name + " needs a run-time library");
    Require(IsAligned(Section.sh_addr, EFI_PAGE_SIZE) && Section.sh_addralign <= EFI_PAGE_SIZE &&
                Section.sh_addr >= std::max(mImage.Memory.size(), EFI_PAGE_SIZE),
            "section " + Name + " has no place in the image");

    mImage.Memory.resize(Section.sh_addr + Section.sh_size);
    if (Section.sh_type == SHT_PROGBITS)
      Store(mImage.Memory, Section.sh_addr, Table<UINT8>(Section));
    mImage.Sections.push_back({.Name = Name,
                               .Address = static_cast<UINT32>(Section.sh_addr),
                               .Size = static_cast<UINT32>(Section.sh_size),
                               .Executable = (Section.sh_flags & SHF_EXECINSTR) != 0,
                               .Writable = (Section.sh_flags & SHF_WRITE) != 0});
  }

  void AddRelocations(const Elf64_Shdr& Section) {
    for (const Elf64_Rela& Relocation : Table<Elf64_Rela>(Section)) {
      const UINT32 Type = ELF64_R_TYPE(Relocation.r_info);
      if (Type == R_X86_64_NONE) continue;
      Require(Type == R_X86_64_RELATIVE,
              "a relocation of type " + std::to_string(Type) + " cannot be expressed");
      Store(mImage.Memory, Relocation.r_offset, Relocation.r_addend);
      mImage.Pointers.push_back(Relocation.r_offset);
    }
  }

  const Bytes& mFile;
  Elf64_Ehdr mHeader;
  std::vector<Elf64_Shdr> mSections;
  Image mImage{};
};

}  // namespace

Image ReadElf(const Bytes& File) { return ElfReader{File}.Read(); }
