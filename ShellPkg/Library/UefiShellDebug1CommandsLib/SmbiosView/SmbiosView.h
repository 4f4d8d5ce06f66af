// smbiosview's pieces: the table walk, the structure printer and its value tables.
//
// Every field is read through one bounded view of its structure: a field that does not lie wholly
// inside the formatted area is left out, and no string or structure is read past the table's end.
#pragma once

#include <Base/Types.h>
#include <Library/UefiLib.h>

enum SMBIOS_VIEW_LEVEL : UINT8 {
  SHOW_NONE = 0,
  SHOW_OUTLINE = 1,
  SHOW_NORMAL = 2,
  SHOW_DETAIL = 3,
  SHOW_ALL = 4,
};

// Lives from run to run: "-a" raises it and nothing lowers it again.
extern UINT8 mSmbiosViewLevel;
// The version of the table being listed; version-dependent fields are gated on it.
extern UINT8 mSmbiosViewMajor;
extern UINT8 mSmbiosViewMinor;
// The first byte past the table being listed; string reads stop there.
extern const UINT8* mSmbiosViewTableEnd;

const CHAR16* SmbiosViewShowLevelName(UINT8 Level);

// String StringNumber (from 1) of the structure at *Structure, or null. At the string set's end
// *Structure moves to the next structure, so 0xFFFF steps there. Null and no move when the set
// runs past the table end or the structure is damaged.
const CHAR8* SmbiosViewGetString(const UINT8** Structure, UINT16 StringNumber);

// The byte after the string set of the structure at Structure, or null when its header or string
// set is damaged or does not end before End.
const UINT8* SmbiosViewNextStructure(const UINT8* Structure, const UINT8* End);

EFI_STATUS SmbiosViewPrintStructure(const UINT8** Structure, UINT8 Level);

// The bounded view of one structure.
struct SmbiosFields {
  const UINT8* Base;
  UINT8 Length;  // The formatted length.

  bool In(UINTN Offset, UINTN Width) const { return Offset + Width <= Length; }
  UINT64 Get(UINTN Offset, UINTN Width) const {
    UINT64 Value = 0;
    for (UINTN Index = Width; Index-- > 0;) Value = Value << 8 | Base[Offset + Index];
    return Value;
  }
  UINT8 Byte(UINTN Offset) const { return static_cast<UINT8>(Get(Offset, 1)); }
  UINT16 Word(UINTN Offset) const { return static_cast<UINT16>(Get(Offset, 2)); }
  UINT32 Dword(UINTN Offset) const { return static_cast<UINT32>(Get(Offset, 4)); }
  // The string that the byte at Offset names, or "" for none.
  const CHAR8* String(UINTN Offset) const;

  // Field lines; each prints nothing when its field is not wholly inside the formatted area.
  void S(const CHAR8* Label, UINTN Offset) const;
  void U(const CHAR8* Label, UINTN Offset, UINTN Width) const;
  void H(const CHAR8* Label, UINTN Offset, UINTN Width) const;
  void D(const CHAR8* Label, UINTN Offset, UINTN Size) const;
};

// The version gate: the table is at least Major.Minor.
bool SmbiosViewAtLeast(UINT8 Major, UINT8 Minor);

struct SMBIOS_VIEW_VALUE_ITEM {
  UINT16 Key;  // A value, or the range low byte .. high byte when the high byte is the greater.
  const CHAR16* Text;
};
struct SmbiosTable {
  const SMBIOS_VIEW_VALUE_ITEM* Rows;
  UINTN Count;
};
template <UINTN N>
constexpr SmbiosTable Table(const SMBIOS_VIEW_VALUE_ITEM (&Rows)[N]) {
  return {Rows, N};
}

inline constexpr UINTN kLookupBufferSize = 66;
CHAR16* SmbiosViewLookupValue(SmbiosTable Table, UINT8 Value, CHAR16* Buffer);
void SmbiosViewPrintBits(SmbiosTable Table, UINT32 Bits);

// Writes Text as it stands.
void SmbiosViewText(const CHAR16* Text);
// The show-level rule: after its prompt a decoder prints nothing at SHOW_NONE, the raw value below
// SHOW_DETAIL, and decodes at SHOW_DETAIL and SHOW_ALL (true).
bool SmbiosViewDecodes(UINT64 Raw, UINT8 Level);
// Prompt, then the value looked up in Table by the level rule.
void SmbiosViewShowValue(const CHAR16* Prompt, SmbiosTable Table, UINT8 Value, UINT8 Level);
// Prompt, then the names of Bits by the level rule.
void SmbiosViewShowBits(const CHAR16* Prompt, SmbiosTable Table, UINT32 Bits, UINT8 Level);

// The value tables and bit tables.
namespace SmbiosNames {
extern const SmbiosTable StructureType, WakeUp, BoardFeature, BoardType, ChassisType,
    EnclosureState, ChassisSecurity, ProcessorType, ProcessorUpgrade, ProcessorCharacteristics,
    ErrorDetect, EccCapability, Interleave, MemorySpeed, ModuleType, ModuleVoltage,
    ModuleErrorStatus, SramType, CacheEcc, CacheType, CacheAssociativity, ConnectorType, PortType,
    SlotType, SlotWidth, SlotUsage, SlotLength, SlotCharacteristics1, SlotCharacteristics2,
    OnboardDevice, EventLogType, VarDataFormat, SysMgmtType, PostResults1, PostResults2,
    ArrayLocation, ArrayUse, ArrayEcc, FormFactor, DeviceType, TypeDetail, Technology,
    OperatingMode, MemErrorType, MemErrorGranularity, MemErrorOperation, PointingType,
    PointingInterface, BatteryChemistry, VoltageProbeStatus, VoltageProbeLocation,
    TemperatureProbeStatus, TemperatureProbeLocation, CurrentProbeStatus, CurrentProbeLocation,
    CoolingStatus, CoolingType, ManagementDevice, ManagementAddress, ChannelType, BmcInterface,
    HostInterface, Architecture;
}  // namespace SmbiosNames

// The name of a Processor Family code (offset 06h), or of a Processor Family 2 code (offset 28h);
// null for a code without a name.
const CHAR16* SmbiosViewProcessorFamily(UINT8 Code);
const CHAR16* SmbiosViewProcessorFamily2(UINT16 Code);

// The decoders that stand as routines of their own.
void SmbiosViewShowEnclosureState(UINT8 Value, UINT8 Level);
void SmbiosViewShowEccCapability(UINT8 Value, UINT8 Level);
void SmbiosViewShowInterleave(UINT8 Value, UINT8 Level);
void SmbiosViewShowModuleTypes(UINT16 Value, UINT8 Level);
void SmbiosViewShowConnectorType(UINT8 Value, UINT8 Level);
void SmbiosViewShowSlotType(UINT8 Value, UINT8 Level);
void SmbiosViewShowOnboardDeviceType(UINT8 Value, UINT8 Level);
void SmbiosViewShowEventLogType(UINT8 Value, UINT8 Level);
void SmbiosViewShowVarDataFormat(UINT8 Value, UINT8 Level);
void SmbiosViewShowMemErrorType(UINT8 Value, UINT8 Level);
void SmbiosViewShowMemErrorGranularity(UINT8 Value, UINT8 Level);
void SmbiosViewShowMemErrorOperation(UINT8 Value, UINT8 Level);
void SmbiosViewShowModuleSize(UINT8 Value, UINT8 Level);

// The system event log (type 15).
void SmbiosViewPrintEventLog(const SmbiosFields& Fields, UINT8 Level);
void SmbiosViewShowEventLogRecords(const UINT8* LogData, UINT16 Length);
void SmbiosViewShowSysMgmtType(UINT32 Value);
