// The shell's view of the handle database: lists of handles, and how each handle relates to a
// driver or a controller, which the firmware records only as the open-protocol records of every
// protocol of every handle.
//
// Every query scans the whole database afresh; nothing is cached.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>

// The relation bits of a handle to the driver and controller of a scan.
enum : UINTN {
  RELATION_IMAGE = 0x002,                 // Carries a loaded image.
  RELATION_DRIVER_BINDING = 0x004,        // Carries a driver binding.
  RELATION_DEVICE_DRIVER = 0x008,         // Opened the controller's protocols by driver.
  RELATION_BUS_DRIVER = 0x010,            // Opened them by child controller.
  RELATION_DRIVER_CONFIGURATION = 0x020,  // Carries driver configuration (either version).
  RELATION_DRIVER_DIAGNOSTICS = 0x040,    // Carries driver diagnostics (either version).
  RELATION_COMPONENT_NAME = 0x080,        // Carries a component name (either version).
  RELATION_DEVICE = 0x100,      // Carries a device path, or is a controller, child, parent.
  RELATION_PARENT = 0x200,      // A parent of the controller.
  RELATION_CONTROLLER = 0x400,  // The controller, or one that the driver manages.
  RELATION_CHILD = 0x800,       // A child controller.
};

// The masks of the usual questions.
inline constexpr UINTN kManagingDrivers = RELATION_DRIVER_BINDING | RELATION_DEVICE_DRIVER;
inline constexpr UINTN kParents = RELATION_PARENT;
inline constexpr UINTN kManagedControllers = RELATION_CONTROLLER | RELATION_DEVICE;
inline constexpr UINTN kCreatedChildren = RELATION_CHILD | RELATION_DEVICE;

// The handles that carry Protocol, or every handle for null, in database order. Empty on failure.
PoolVector<EFI_HANDLE> HandleParsingLocateHandles(const EFI_GUID* Protocol);

// The handles that carry any of Protocols, each once, protocol after protocol.
PoolVector<EFI_HANDLE> HandleParsingLocateByProtocolList(
    std::span<const EFI_GUID* const> Protocols);

// Every handle of the database with its relation bits to Driver and/or Controller (at least one
// must be given; null for the other).
//   EFI_INVALID_PARAMETER  neither is given.
//   EFI_OUT_OF_RESOURCES
//   Or the status of listing the handles.
EFI_STATUS HandleParsingScanRelations(EFI_HANDLE Driver, EFI_HANDLE Controller,
                                      PoolVector<EFI_HANDLE>& Handles,
                                      PoolVector<UINTN>& Relations);

// The handles whose relations hold every bit of Mask, in database order. Handles may be null when
// only the count is wanted.
//   EFI_INVALID_PARAMETER  Mask asks for children without a driver.
//   EFI_NOT_FOUND          none.
//   EFI_OUT_OF_RESOURCES
EFI_STATUS HandleParsingGetRelatedHandles(EFI_HANDLE Driver, EFI_HANDLE Controller, UINTN Mask,
                                          UINTN* Count, PoolVector<EFI_HANDLE>* Handles);

// The children that the drivers managing Controller created under it, each once.
//   Or the status of finding the managing drivers.
EFI_STATUS HandleParsingGetChildHandles(EFI_HANDLE Controller, UINTN* Count,
                                        PoolVector<EFI_HANDLE>* Handles);

// The display names of protocol and other GUIDs ("LoadedImage", "BlockIO", ...), the built-in ones
// and those registered while the shell runs. They are strings of the library's own HII package,
// which the first lookup adds to the database (a failure is an assertion). Names compare ignoring
// case. Language is an RFC 4646 tag; null asks for the platform's language.
void HandleParsingEnsureStrings();
// The name of Guid, or null: registrations first, then the built-in table.
PoolString HandleParsingGuidToName(const EFI_GUID& Guid, const CHAR8* Language = nullptr);
// The GUID of Name, or null: the built-in table first, then the registrations.
const EFI_GUID* HandleParsingNameToGuid(const CHAR16* Name, const CHAR8* Language = nullptr);
//   EFI_ACCESS_DENIED     Guid already has a name.
//   EFI_INVALID_PARAMETER an empty name.
//   EFI_OUT_OF_RESOURCES
EFI_STATUS HandleParsingRegisterGuidName(const EFI_GUID& Guid, const CHAR16* Name);
// Forgets the registrations and takes the package out of the database.
void HandleParsingFreeGuidNames();
// Every GUID that has a name: the built-in ones in table order, then the registered ones.
PoolVector<EFI_GUID> HandleParsingGetAllKnownGuids();

// The driver's name from its component name protocol (the second version first) in Language
// (ASCII, RFC 4646; null for the platform's), or null. The text belongs to the driver.
const CHAR16* HandleParsingGetDriverName(EFI_HANDLE Driver, const CHAR8* Language);
// The language of Supported to use: Language, else "PlatformLang", else Supported's first.
PoolAsciiString HandleParsingBestLanguage(const CHAR8* Supported, const CHAR8* Language);

// Shell handle numbers: small numbers from 1 in database order at first use, never reused, read
// as hexadecimal on the command line.
//
// The number of Handle; 0 for null or a handle that no longer exists.
UINTN HandleParsingGetHandleIndex(EFI_HANDLE Handle);
// The handle of number Index, or null when there is none (any more).
EFI_HANDLE HandleParsingGetHandleByIndex(UINTN Index);
// Numbers the whole database afresh, from 1.
EFI_STATUS HandleParsingBuildHandleIndex();
void HandleParsingFreeHandleIndex();

// A text of what Protocol on Handle holds, with the print escapes %H and %N; the short form in a
// line with the handle, the verbose one on lines of its own. Null for a protocol without a dumper,
// one that Handle lacks, or a short form that says nothing. Dumped: loaded images, device paths
// and image device paths, text and graphics outputs, block I/O, PCI root bridges and functions,
// USB interfaces, EDID, debug support, bus-specific driver overrides, adapter information, firmware
// management, partition information and the UEFI version that a driver supports.
PoolString HandleParsingDumpProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, bool Verbose);
