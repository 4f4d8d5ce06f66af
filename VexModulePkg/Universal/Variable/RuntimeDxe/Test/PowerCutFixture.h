// Power cuts over one change to the variable store. A test prepares the store, then names the
// change and the variable it changes; CutEverywhere cuts the power after each flash operation of
// the change (sampled within long runs of programmed bytes), restarts, and checks that the variable
// has its old value or its new one, that every other variable is as it was, and that the store
// takes a write and keeps it. For a sample of the cuts whose restart writes the flash (a recovery),
// the power is cut again during that restart.
//
// The flash of a sample of the cuts is also left in ImageFolder()/<change>/, with a manifest of
// what each variable may hold, for the PEI readers' test to read the same images.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "NvStoreFixture.h"

#ifndef POWER_CUT_IMAGE_FOLDER
#error "the build names the folder of the power-cut images"
#endif

inline std::filesystem::path PowerCutImageFolder() { return POWER_CUT_IMAGE_FOLDER; }

class PowerCutFixture : public NvStoreTest {
 protected:
  struct Key {
    std::u16string Name;
    EFI_GUID Guid;
    bool operator==(const Key&) const = default;
    bool operator<(const Key& Other) const {
      if (Name != Other.Name) return Name < Other.Name;
      return std::memcmp(&Guid, &Other.Guid, sizeof Guid) < 0;
    }
  };
  using Value = std::optional<std::vector<UINT8>>;
  using Snapshot = std::map<Key, std::vector<UINT8>>;

  // The cuts of a change of Operations operations: every one near both ends, where the journal,
  // the erases and the states are written, and Between more, evenly spread, in the middle.
  static std::vector<UINTN> SampleCuts(UINTN Operations, UINTN Dense, UINTN Between) {
    std::vector<UINTN> Cuts;
    if (Operations <= 2 * Dense + Between) {
      for (UINTN Cut = 0; Cut < Operations; ++Cut) Cuts.push_back(Cut);
      return Cuts;
    }
    for (UINTN Cut = 0; Cut < Dense; ++Cut) Cuts.push_back(Cut);
    const UINTN Middle = Operations - 2 * Dense;
    for (UINTN Step = 0; Step < Between; ++Step) Cuts.push_back(Dense + Middle * Step / Between);
    for (UINTN Cut = Operations - Dense; Cut < Operations; ++Cut) Cuts.push_back(Cut);
    return Cuts;
  }

  // Every variable the services list, with its data.
  Snapshot Take() {
    Snapshot Result;
    CHAR16 Name[256] = {};
    EFI_GUID Guid{};
    for (;;) {
      UINTN Size = sizeof Name;
      if (Variables->GetNextVariableName(&Size, Name, &Guid) != EFI_SUCCESS) return Result;
      UINT32 Attributes = 0;
      Result[{Name, Guid}] = Get(Name, Guid, &Attributes).value_or(std::vector<UINT8>{});
      if (Attributes & EFI_VARIABLE_NON_VOLATILE) NonVolatile.insert({Name, Guid});
    }
  }

  // The store as it stands is the one before the change; Change makes it.
  void Prepare(const std::string& ChangeName, Key ChangedVariable,
               std::function<EFI_STATUS()> MakeChange) {
    Name = ChangeName;
    Target = std::move(ChangedVariable);
    Change = std::move(MakeChange);
    Old = Get(Target.Name.c_str(), Target.Guid);
    Others = Take();
    Others.erase(Target);
    Baseline.assign(Flash.Cells().begin(), Flash.Cells().end());
  }

  // The number of flash operations of the change, made without a cut; it takes the new value.
  UINTN Measure() {
    Restore(Baseline);
    const UINTN Start = Flash.Operations();
    EXPECT_EQ(Change(), EFI_SUCCESS);
    New = Get(Target.Name.c_str(), Target.Guid);
    EXPECT_NE(New, Old) << "the change changes nothing";
    return Flash.Operations() - Start;
  }

  // Returns the number of cuts whose restart wrote the flash.
  UINTN CutEverywhere(UINTN Dense = 64, UINTN Between = 96) {
    const UINTN Operations = Measure();
    EXPECT_GT(Operations, 0U);
    const std::vector<UINTN> Cuts = SampleCuts(Operations, Dense, Between);
    const std::filesystem::path Folder = PowerCutImageFolder() / Name;
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    WriteManifest(Folder);

    std::vector<std::vector<UINT8>> Recoveries;  // Cut flash whose restart writes.
    UINTN SawNew = 0;
    UINTN Saved = 0;
    for (UINTN Index = 0; Index < Cuts.size(); ++Index) {
      SCOPED_TRACE(testing::Message() << "cut after " << Cuts[Index] << " operations");
      Restore(Baseline);
      Flash.CutPowerAfter(Cuts[Index]);
      EXPECT_THROW(Change(), PowerCut);
      const std::vector<UINT8> Cut(Flash.Cells().begin(), Flash.Cells().end());
      if (Index % kImageEvery == 0) Save(Folder / (std::to_string(Saved++) + ".flash"), Cut);

      const UINTN Before = Flash.Operations();
      EXPECT_EQ(Boot(), EFI_SUCCESS);
      if (Flash.Operations() != Before) Recoveries.push_back(Cut);
      SawNew += ExpectOldOrNew();
      ExpectTakesAWrite(Cuts[Index]);
      if (HasFatalFailure()) return Recoveries.size();
    }
    EXPECT_GT(SawNew, 0U) << "no cut came late enough to keep the change";

    // Cuts while the restart recovers, for a few evenly spread recoveries.
    for (UINTN Step = 0; Step < kRecoveriesCut && Step < Recoveries.size(); ++Step) {
      const std::vector<UINT8>& Cut =
          Recoveries[Step * Recoveries.size() / std::min(kRecoveriesCut, Recoveries.size())];
      Restore(Cut, false);
      const UINTN Before = Flash.Operations();
      EXPECT_EQ(Boot(), EFI_SUCCESS);
      for (const UINTN Again : SampleCuts(Flash.Operations() - Before, 12, 24)) {
        SCOPED_TRACE(testing::Message() << "recovery " << Step << ", cut after " << Again);
        Restore(Cut, false);
        CutDuringBoot = Again;
        EXPECT_THROW(Boot(), PowerCut);
        EXPECT_EQ(Boot(), EFI_SUCCESS);
        ExpectOldOrNew();
        ExpectTakesAWrite(Again);
        if (HasFatalFailure()) return Recoveries.size();
      }
    }
    return Recoveries.size();
  }

  std::string Name;
  Key Target;
  std::function<EFI_STATUS()> Change;
  Value Old;
  Value New;
  Snapshot Others;
  std::set<Key> NonVolatile;
  std::vector<UINT8> Baseline;

 private:
  static constexpr UINTN kImageEvery = 8;
  static constexpr UINTN kRecoveriesCut = 4;

  void Restore(const std::vector<UINT8>& Image, bool Start = true) {
    Flash.PowerOn();
    std::ranges::copy(Image, Flash.Cells().begin());
    if (Start) EXPECT_EQ(Boot(), EFI_SUCCESS);
  }

  // Whether the variable holds its new value; fails unless it holds the old one otherwise.
  bool ExpectOldOrNew() {
    const Value Now = Get(Target.Name.c_str(), Target.Guid);
    EXPECT_TRUE(Now == Old || Now == New) << "neither the old value nor the new";
    Snapshot Rest = Take();
    Rest.erase(Target);
    EXPECT_TRUE(Rest == Others) << "another variable changed";
    return Now == New && Now != Old;
  }

  // A variable of its own goes in, and is there with the others after the next start.
  void ExpectTakesAWrite(UINTN Seed) {
    const std::vector<UINT8> Data = Bytes(64, static_cast<UINT8>(Seed));
    ASSERT_EQ(Set(u"AfterTheCut", kNvBsRt, Data), EFI_SUCCESS);
    const Value Now = Get(Target.Name.c_str(), Target.Guid);
    ASSERT_EQ(Boot(), EFI_SUCCESS);
    EXPECT_EQ(Get(u"AfterTheCut"), Data);
    EXPECT_EQ(Get(Target.Name.c_str(), Target.Guid), Now);
  }

  static void Save(const std::filesystem::path& Path, std::span<const UINT8> Bytes) {
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
  }

  // One line per variable: its GUID's bytes and its name's characters in hex, then each value it
  // may hold after a cut, in hex, or "-" for none.
  void WriteManifest(const std::filesystem::path& Folder) const {
    std::ofstream Out(Folder / "manifest");
    const auto Hex = [&Out](std::span<const UINT8> Bytes) {
      static constexpr char kDigits[] = "0123456789abcdef";
      if (Bytes.empty()) Out << '.';
      for (const UINT8 Byte : Bytes) Out << kDigits[Byte >> 4] << kDigits[Byte & 0xF];
    };
    const auto Line = [&](const Key& Variable, const Value& First, const Value& Second) {
      Hex({reinterpret_cast<const UINT8*>(&Variable.Guid), sizeof Variable.Guid});
      Out << ' ';
      Hex({reinterpret_cast<const UINT8*>(Variable.Name.data()), Variable.Name.size() * 2});
      for (const Value* Each : {&First, &Second}) {
        Out << ' ';
        if (*Each) {
          Hex(**Each);
        } else {
          Out << '-';
        }
      }
      Out << '\n';
    };
    Line(Target, Old, New);
    // Volatile variables are not on the flash.
    for (const auto& [Variable, Data] : Others) {
      if (NonVolatile.contains(Variable)) Line(Variable, Data, Data);
    }
  }
};
