// The PEI readers over the flash that power cuts left behind: SafeWritePei finds an interrupted
// write, and NvReadPei then reads each variable with its old value or its new one, from the store
// or, where a reclaim had erased it, from the spare area. The images and what each variable may
// hold come from NvStoreMm's power-cut tests, which run the real drivers over the fake flash.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <Host/FakeHardware.h>
#include <Host/FakePeiServices.h>
#include <Host/HostTest.h>
#include <Library/PlatformLayoutLib.h>

#include "../../../SafeWritePei/SafeWritePei.h"
#include "../NvReadPei.h"

namespace {

namespace fs = std::filesystem;

struct Expected {
  EFI_GUID Guid;
  std::u16string Name;
  std::optional<Bytes> First;
  std::optional<Bytes> Second;
};

// Turns pairs of hex digits into bytes, so "0a1f" gives 0x0A and 0x1F; a lone digit at the end is
// dropped. A single dot stands for the empty value, because the stream that splits the line could
// not hand over an empty word.
Bytes FromHex(const std::string& Text) {
  Bytes Result;
  if (Text == ".") return Result;
  for (UINTN Index = 0; Index + 1 < Text.size(); Index += 2)
    Result.push_back(static_cast<UINT8>(std::stoul(Text.substr(Index, 2), nullptr, 16)));
  return Result;
}

std::vector<Expected> ReadManifest(const fs::path& Path) {
  std::vector<Expected> Result;
  std::ifstream In(Path);
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream Words(Line);
    std::string Guid, Name, First, Second;
    Words >> Guid >> Name >> First >> Second;
    Expected Each{};
    const Bytes GuidBytes = FromHex(Guid);
    std::memcpy(&Each.Guid, GuidBytes.data(), sizeof Each.Guid);
    const Bytes NameBytes = FromHex(Name);
    // The name comes as raw UTF-16 units of two bytes, so its length is half the byte count;
    // c_str() later supplies the terminator for GetVariable.
    Each.Name.resize(NameBytes.size() / 2);
    std::memcpy(Each.Name.data(), NameBytes.data(), NameBytes.size());
    // A dash leaves the optional unset, meaning the variable is absent, while a dot sets it to
    // zero bytes. The two compare unequal later.
    if (First != "-") Each.First = FromHex(First);
    if (Second != "-") Each.Second = FromHex(Second);
    Result.push_back(std::move(Each));
  }
  return Result;
}

std::optional<Bytes> ReadVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI& Ppi,
                                  const Expected& Each) {
  // Asking with size zero makes a variable that has data answer EFI_BUFFER_TOO_SMALL and report
  // its size; other answers count as absent.
  UINTN Size = 0;
  if (Ppi.GetVariable(&Ppi, Each.Name.c_str(), &Each.Guid, nullptr, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return std::nullopt;
  }
  Bytes Data(Size);
  EXPECT_EQ(Ppi.GetVariable(&Ppi, Each.Name.c_str(), &Each.Guid, nullptr, &Size, Data.data()),
            EFI_SUCCESS);
  return Data;
}

TEST(PowerCutImageTest, EveryCutReadsTheOldValueOrTheNew) {
  const fs::path Folder = POWER_CUT_IMAGE_FOLDER;
  ASSERT_TRUE(fs::is_directory(Folder)) << "NvStoreMmTest leaves the images";
  UINTN Images = 0;
  for (const fs::directory_entry& Change : fs::directory_iterator(Folder)) {
    const std::vector<Expected> Manifest = ReadManifest(Change.path() / "manifest");
    ASSERT_FALSE(Manifest.empty()) << Change.path();
    for (const fs::directory_entry& Image : fs::directory_iterator(Change.path())) {
      if (Image.path().extension() != ".flash") continue;
      SCOPED_TRACE(Image.path().string());
      StartFakePei();
      UINT8* const Flash = Machine().AddMemory(PlatformLayout().VariableVolume.Base,
                                               PlatformLayout().VariableVolume.Size);
      std::ifstream(Image.path(), std::ios::binary)
          .read(reinterpret_cast<char*>(Flash), PlatformLayout().VariableVolume.Size);
      // SafeWritePei goes first, since NvReadPei needs its finding on the interrupted write to
      // know what to take from the spare area.
      ASSERT_EQ(SafeWritePeiImageEntry(nullptr, Pei().Services()), EFI_SUCCESS);
      ASSERT_EQ(NvReadPeiImageEntry(nullptr, Pei().Services()), EFI_SUCCESS);
      const auto* Ppi = Pei().Find<EFI_PEI_READ_ONLY_VARIABLE2_PPI>();
      ASSERT_NE(Ppi, nullptr);
      for (const Expected& Each : Manifest) {
        const std::optional<Bytes> Now = ReadVariable(*Ppi, Each);
        // Two unset optionals are equal, so "-" and "0102" in the manifest accept either no
        // variable or both bytes, but not one byte.
        EXPECT_TRUE(Now == Each.First || Now == Each.Second)
            << std::string(Each.Name.begin(), Each.Name.end()) << " holds neither value";
      }
      ++Images;
    }
  }
  // A folder without images would run no check, so the count keeps the test from passing on
  // nothing.
  EXPECT_GT(Images, 0U);
}

}  // namespace
