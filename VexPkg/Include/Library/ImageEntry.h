// How an image starts: its library constructors run in order, then its own routine.
#pragma once

#include <Base/Guid.h>
#include <Pi/PeiServices.h>
#include <Uefi/SystemTable.h>

// The build defines these for each image.
extern const CHAR8 gImageBaseName[];
extern const EFI_GUID gImageFileGuid;

enum class LibraryOrder {
  MmServices,
  MmPool,
  Protocols,
  Hii,
  Pci,
  Timer,
  Tables,
  MmMemory,
  Module
};

struct LibraryConstructor {
  LibraryOrder Order;
  EFI_STATUS (*Construct)();
  void (*Destruct)() = nullptr;
};

// LIBRARY_CONSTRUCTOR(Order, Construct[, Destruct]). An image gets the constructor together with
// the object file that declares it, so only when it uses something of that file.
#define LIBRARY_CONSTRUCTOR(Order, Construct, ...)                                          \
  [[gnu::used, gnu::retain,                                                                 \
    gnu::section(                                                                           \
        "library_constructors")]] static constinit LibraryConstructor m##Construct##Entry { \
    LibraryOrder::Order, Construct, __VA_ARGS__                                             \
  }

// A constructor that fails is an assertion. Destructors run in the opposite order.
void RunLibraryConstructors();
void RunLibraryDestructors();

// Sets gImageHandle, gST, gBS and gRT.
void SetUefiTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

#define MODULE_ENTRY_POINT extern "C" [[gnu::weak]] EFI_STATUS EFIAPI ModuleEntryPoint

// Main is EFI_STATUS(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**).
#define PEI_MODULE_ENTRY(Main)                                                      \
  MODULE_ENTRY_POINT(EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES** Services) { \
    RunLibraryConstructors();                                                       \
    return Main(File, Services);                                                    \
  }

#define INTERNAL_UEFI_ENTRY(Main, StaysLoaded)                     \
  MODULE_ENTRY_POINT(EFI_HANDLE Image, EFI_SYSTEM_TABLE* System) { \
    SetUefiTables(Image, System);                                  \
    RunLibraryConstructors();                                      \
    const EFI_STATUS Status = Main(Image, System);                 \
    if (!(StaysLoaded)) RunLibraryDestructors();                   \
    return Status;                                                 \
  }

// Main is EFI_STATUS(EFI_HANDLE, EFI_SYSTEM_TABLE*). The first serves DXE and MM drivers.
#define UEFI_IMAGE_ENTRY(Main) INTERNAL_UEFI_ENTRY(Main, !EFI_ERROR(Status))
#define UEFI_APPLICATION_ENTRY(Main) INTERNAL_UEFI_ENTRY(Main, false)
