// The iSCSI Boot Firmware Table (iBFT, revision 1): an ACPI table that tells the operating system
// how the firmware reached its iSCSI targets. Structures are found through the offsets of the
// control structure; texts through a length and an offset from the start of the table. Every IP
// address field holds 16 bytes: an IPv6 address, or an IPv4 address in its IPv4-mapped form.
#pragma once

#include <IndustryStandard/Acpi.h>

inline constexpr UINT32 kIbftSignature = MakeSignature("iBFT");
inline constexpr UINT8 kIbftRevision = 1;

enum : UINT8 {
  kIbftControlId = 1,
  kIbftInitiatorId = 2,
  kIbftNicId = 3,
  kIbftTargetId = 4,
};
inline constexpr UINT8 kIbftStructureVersion = 1;

// Structure flags.
enum : UINT8 {
  kIbftBlockValid = 0x01,
  kIbftBootSelected = 0x02,
  kIbftNicGlobal = 0x04,
};
// NIC origin of the address.
enum : UINT8 { kIbftOriginManual = 1, kIbftOriginDhcp = 3 };
// Target CHAP type.
enum : UINT8 { kIbftChapNone = 0, kIbftChapOneWay = 1, kIbftChapMutual = 2 };

#pragma pack(push, 1)

struct IBFT_TABLE_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT8 Reserved[24];
};
static_assert(sizeof(IBFT_TABLE_HEADER) == 48);

struct IBFT_STRUCTURE_HEADER {
  UINT8 StructureId;
  UINT8 Version;
  UINT16 Length;
  UINT8 Index;
  UINT8 Flags;
};
static_assert(sizeof(IBFT_STRUCTURE_HEADER) == 6);

// Followed by a NIC offset and a target offset for each pair; the first two pairs are in it.
struct IBFT_CONTROL {
  IBFT_STRUCTURE_HEADER Header;
  UINT16 Extensions;
  UINT16 InitiatorOffset;
  UINT16 Nic0Offset;
  UINT16 Target0Offset;
  UINT16 Nic1Offset;
  UINT16 Target1Offset;
};
static_assert(sizeof(IBFT_CONTROL) == 18);

struct IBFT_INITIATOR {
  IBFT_STRUCTURE_HEADER Header;
  UINT8 IsnsServer[16];
  UINT8 SlpServer[16];
  UINT8 PrimaryRadiusServer[16];
  UINT8 SecondaryRadiusServer[16];
  UINT16 NameLength;
  UINT16 NameOffset;
};
static_assert(sizeof(IBFT_INITIATOR) == 74);

struct IBFT_NIC {
  IBFT_STRUCTURE_HEADER Header;
  UINT8 Ip[16];
  UINT8 SubnetMaskPrefix;
  UINT8 Origin;
  UINT8 Gateway[16];
  UINT8 PrimaryDns[16];
  UINT8 SecondaryDns[16];
  UINT8 DhcpServer[16];
  UINT16 VlanId;
  UINT8 Mac[6];
  UINT16 PciLocation;  // Bus << 8 | device << 3 | function.
  UINT16 HostNameLength;
  UINT16 HostNameOffset;
};
static_assert(sizeof(IBFT_NIC) == 102);

struct IBFT_TARGET {
  IBFT_STRUCTURE_HEADER Header;
  UINT8 Ip[16];
  UINT16 Port;
  UINT8 Lun[8];
  UINT8 ChapType;
  UINT8 NicIndex;
  UINT16 NameLength;
  UINT16 NameOffset;
  UINT16 ChapNameLength;
  UINT16 ChapNameOffset;
  UINT16 ChapSecretLength;
  UINT16 ChapSecretOffset;
  UINT16 ReverseChapNameLength;
  UINT16 ReverseChapNameOffset;
  UINT16 ReverseChapSecretLength;
  UINT16 ReverseChapSecretOffset;
};
static_assert(sizeof(IBFT_TARGET) == 54);

#pragma pack(pop)
