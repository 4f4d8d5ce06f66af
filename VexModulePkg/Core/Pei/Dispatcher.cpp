#include "Dispatcher.h"

#include <utility>

#include <Library/DependencyLib.h>
#include <Library/MemoryLib.h>
#include <Library/ReportStatusCodeLib.h>

#include "FileSystem.h"
#include "ImageLoader.h"
#include "Migration.h"
#include "PpiDatabase.h"
#include "Security.h"
#include "VolumeDiscovery.h"
#include "VolumeServices.h"

namespace {

// The records move whenever a module announces a volume, so they are looked up at each use.
PEI_FOUNDATION_FV_RECORD& CurrentVolume(PEI_FOUNDATION_INSTANCE& Core) {
  return Core.Fv[Core.Cursor.CurrentFvIndex];
}

PeimProgress& CurrentState(PEI_FOUNDATION_INSTANCE& Core) {
  return CurrentVolume(Core).PeimState[Core.Cursor.CurrentPeimIndex];
}

void MakeCurrent(PEI_FOUNDATION_INSTANCE& Core, UINTN FvIndex, UINTN PeimIndex) {
  Core.Cursor = {FvIndex, PeimIndex, Core.Fv[FvIndex].FvFileHandles[PeimIndex]};
}

EFI_FV_FILE_INFO InfoOf(const PEI_FOUNDATION_FV_RECORD& Volume, EFI_PEI_FILE_HANDLE File) {
  EFI_FV_FILE_INFO Info{};
  ASSERT_SUCCEEDS(Volume.FvPpi->GetFileInfo(Volume.FvPpi, File, &Info));
  return Info;
}

// The names in the volume's apriori file, which holds one raw section and nothing else.
ByteSpan AprioriNames(const PEI_FOUNDATION_FV_RECORD& Volume) {
  const EFI_PEI_FIRMWARE_VOLUME_PPI* const Ppi = Volume.FvPpi;
  EFI_PEI_FV_HANDLE Handle = Volume.FvHandle;
  EFI_PEI_FILE_HANDLE File = nullptr;
  void* Names = nullptr;
  if (EFI_ERROR(Ppi->FindFileByName(Ppi, &kPeiAprioriFileGuid, &Handle, &File)) ||
      EFI_ERROR(Ppi->FindSectionByType(Ppi, EFI_SECTION_RAW, File, &Names))) {
    return {};
  }
  const EFI_FV_FILE_INFO Info = InfoOf(Volume, File);
  const bool IsLarge =
      DecodeSize24(static_cast<EFI_COMMON_SECTION_HEADER*>(Info.Buffer)->Size) == kMaxSize24;
  return AsBytes(Names, Info.BufferSize - (IsLarge ? sizeof(EFI_COMMON_SECTION_HEADER2)
                                                   : sizeof(EFI_COMMON_SECTION_HEADER)));
}

// Brings the files that the apriori file names to the front; the others keep their order.
void OrderByApriori(PEI_FOUNDATION_FV_RECORD& Volume) {
  const std::span Files{Volume.FvFileHandles, Volume.PeimCount};
  const auto NameOf = [&](EFI_PEI_FILE_HANDLE File) { return InfoOf(Volume, File).FileName; };
  auto Unordered = Files.begin();
  for (ByteReader Names{AprioriNames(Volume)}; const auto Name = Names.Read<EFI_GUID>();) {
    const auto Named = std::ranges::find(Files, *Name, NameOf);
    if (Named != Files.end() && Named >= Unordered) std::rotate(Unordered++, Named, Named + 1);
  }
  Volume.AprioriCount = Unordered - Files.begin();
}

void DiscoverPeimsAndOrderWithApriori(PEI_FOUNDATION_INSTANCE& Core, UINTN FvIndex) {
  PEI_FOUNDATION_FV_RECORD& Volume = Core.Fv[FvIndex];
  const EFI_PEI_FIRMWARE_VOLUME_PPI* const Ppi = Volume.FvPpi;
  auto& Found = Core.TempFileHandles;
  Found.Count = 0;
  EFI_PEI_FILE_HANDLE File = nullptr;
  while (!EFI_ERROR(Ppi->FindFileByType(Ppi, kDispatchableFiles, Volume.FvHandle, &File))) {
    Found.Append(File);
  }
  WriteDebugMessage(DEBUG_INFO, "%a(): Found 0x%x PEI FFS files in the %dth FV\n", __func__,
                    Found.Count, FvIndex);
  Volume.ScanFv = true;
  if (Found.Count == 0) return;

  Volume.PeimCount = Found.Count;
  Volume.PeimState = static_cast<PeimProgress*>(AllocZeroPool(Found.Count * sizeof(PeimProgress)));
  ASSERT_NOT_NULL(Volume.PeimState);
  Volume.FvFileHandles =
      static_cast<EFI_PEI_FILE_HANDLE*>(AllocCopyPool(Found.Count * sizeof File, Found.begin()));
  ASSERT_NOT_NULL(Volume.FvFileHandles);
  OrderByApriori(Volume);
}

bool IsCurrentFileReady(PEI_FOUNDATION_INSTANCE& Core) {
  EFI_PEI_FILE_HANDLE File = Core.Cursor.CurrentFileHandle;
  if (EFI_FV_FILE_INFO Info; EFI_ERROR(PeiFfsGetFileInfo(File, &Info))) {
    WriteDebugMessage(DEBUG_DISPATCH, "Evaluate PEI DEPEX for FFS(Unknown)\n");
  } else {
    WriteDebugMessage(DEBUG_DISPATCH, "Evaluate PEI DEPEX for FFS(%g)\n", &Info.FileName);
  }
  if (Core.Cursor.CurrentPeimIndex >= CurrentVolume(Core).AprioriCount) {
    return AreDependenciesMet(Core, File);
  }
  WriteDebugMessage(DEBUG_DISPATCH, "  RESULT = TRUE (Apriori)\n");
  return true;
}

void CallCurrentModule(PEI_FOUNDATION_INSTANCE& Core, const LoadedModule& Module) {
  reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(Module.EntryPoint)(Core.Cursor.CurrentFileHandle,
                                                             Core.Services());
}

void ReportModuleProgress(EFI_STATUS_CODE_VALUE Operation, EFI_PEI_FILE_HANDLE File) {
  PeiReportProgressCodeWithData(EFI_SOFTWARE_PEI_CORE | Operation, &File, sizeof File);
}

void StartCurrentModule(PEI_FOUNDATION_INSTANCE& Core, LoadedModule& Module) {
  EFI_PEI_FILE_HANDLE File = Core.Cursor.CurrentFileHandle;
  if (EFI_ERROR(LoadModule(Core, File, PeimProgress::NotDispatched, Module))) return;
  ReportModuleProgress(EFI_SW_PC_INIT_BEGIN, File);
  if (IsFileRefused(Core, CurrentVolume(Core).FvHandle, File, Module.AuthenticationState)) {
    Core.PeimNeedingDispatch = true;
  } else {
    CurrentState(Core) = PeimProgress::Dispatched;
    CallCurrentModule(Core, Module);
    Core.PeimDispatchedThisPass = true;
  }
  ReportModuleProgress(EFI_SW_PC_INIT_END, File);
}

void OpenCurrentVolumeFile(PEI_FOUNDATION_INSTANCE& Core) {
  if (EFI_ERROR(ProcessFvFile(Core, CurrentVolume(Core), Core.Cursor.CurrentFileHandle))) {
    Core.PeimNeedingDispatch = true;
    return;
  }
  CurrentState(Core) = PeimProgress::Dispatched;
  Core.PeimDispatchedThisPass = true;
}

void DispatchCurrentFile(PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& SecCoreData) {
  if (CurrentState(Core) != PeimProgress::NotDispatched) return;
  if (!IsCurrentFileReady(Core)) {
    Core.PeimNeedingDispatch = true;
    return;
  }
  LoadedModule Module{};
  if (InfoOf(CurrentVolume(Core), Core.Cursor.CurrentFileHandle).FileType ==
      EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
    OpenCurrentVolumeFile(Core);
  } else {
    StartCurrentModule(Core, Module);
  }

  // Memory may come from the module, or from a notification that it set off.
  MigrateIfRequested(Core, SecCoreData);
  RunDispatchNotifications(Core);
  MigrateIfRequested(Core, SecCoreData);

  // A module that asks to be shadowed when it already runs from memory is just called again.
  if (Core.ShadowsModules() && CurrentState(Core) == PeimProgress::RegisteredForShadow) {
    ASSERT_TEXT(Module.EntryPoint != 0, "PeimEntryPoint != ((void *) 0)");
    CallCurrentModule(Core, Module);
    CurrentState(Core) = PeimProgress::Done;
    RunDispatchNotifications(Core);
  }
}

void RunPass(PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& SecCoreData) {
  if (!std::exchange(Core.DispatcherReentered, false)) {
    Core.PeimNeedingDispatch = false;
    Core.PeimDispatchedThisPass = false;
  }
  for (UINTN FvIndex = Core.Cursor.CurrentFvIndex; FvIndex < Core.Fv.Count; ++FvIndex) {
    if (!Core.Fv[FvIndex].ScanFv) DiscoverPeimsAndOrderWithApriori(Core, FvIndex);
    for (UINTN Index = Core.Cursor.CurrentPeimIndex; Index < Core.Fv[FvIndex].PeimCount; ++Index) {
      MakeCurrent(Core, FvIndex, Index);
      DispatchCurrentFile(Core, SecCoreData);
    }
    Core.Cursor = {};
  }
}

void ShadowRegisteredModules(PEI_FOUNDATION_INSTANCE& Core) {
  const DispatchCursor Interrupted = Core.Cursor;
  for (UINTN FvIndex = 0; FvIndex < Core.Fv.Count; ++FvIndex) {
    for (UINTN Index = 0; Index < Core.Fv[FvIndex].PeimCount; ++Index) {
      MakeCurrent(Core, FvIndex, Index);
      if (CurrentState(Core) != PeimProgress::RegisteredForShadow) continue;
      LoadedModule Module{};
      if (!EFI_ERROR(LoadModule(Core, Core.Cursor.CurrentFileHandle, CurrentState(Core), Module))) {
        CurrentState(Core) = PeimProgress::Done;
        CallCurrentModule(Core, Module);
      }
      RunDispatchNotifications(Core);
    }
  }
  Core.Cursor = Interrupted;
}

}  // namespace

void DispatchModules(PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& SecCoreData) {
  if (Core.ShadowsModules()) ShadowRegisteredModules(Core);
  do {
    RunPass(Core, SecCoreData);
  } while (Core.PeimNeedingDispatch && Core.PeimDispatchedThisPass);
}

bool AreDependenciesMet(PEI_FOUNDATION_INSTANCE& Core, EFI_PEI_FILE_HANDLE FileHandle) {
  void* Expression = nullptr;
  if (EFI_ERROR(
          PeiFfsFindSectionData(Core.Services(), EFI_SECTION_PEI_DEPEX, FileHandle, &Expression))) {
    WriteDebugMessage(DEBUG_DISPATCH, "  RESULT = TRUE (No DEPEX)\n");
    return true;
  }
  return EvaluateDependencyExpression(
      BoundSectionData(Core, FileHandle, Expression),
      [](const EFI_GUID& Guid) { return FindPpiDescriptor(CurrentInstance(), Guid) != nullptr; });
}

EFI_STATUS EFIAPI PeiRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle) {
  PEI_FOUNDATION_INSTANCE& Core = CurrentInstance();
  if (FileHandle == nullptr || FileHandle != Core.Cursor.CurrentFileHandle) return EFI_NOT_FOUND;
  if (CurrentState(Core) >= PeimProgress::RegisteredForShadow) return EFI_ALREADY_STARTED;
  CurrentState(Core) = PeimProgress::RegisteredForShadow;
  return EFI_SUCCESS;
}
