// IGMP version 2, host side, with fallback to version 1: reports and leaves for the groups the
// instances join, answers to queries.
#include "Ip4Igmp.h"

#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>

#include "Ip4Output.h"

namespace {

constexpr UINT32 kIgmpMessageLength = 8;
constexpr INTN kIgmpV1ResponseTime = 100;  // Tenths of a second.
constexpr UINT8 kIgmpTimeToLive = 1;
// Router alert, which asks routers on the way to look at the datagram.
constexpr UINT8 kRouterAlert[] = {0x94, 0x04, 0x00, 0x00};

UINT32 Read32(const UINT8* At) {
  return UINT32{At[0]} << 24 | UINT32{At[1]} << 16 | UINT32{At[2]} << 8 | At[3];
}

void Write32(UINT8* At, UINT32 Value) {
  for (int Index = 0; Index < 4; ++Index) At[Index] = static_cast<UINT8>(Value >> (24 - 8 * Index));
}

IP4_GROUP& GroupOf(LIST_NODE* Link) {
  return *reinterpret_cast<IP4_GROUP*>(reinterpret_cast<UINT8*>(Link) - offsetof(IP4_GROUP, Link));
}

template <typename Visit>
void ForEachGroup(IP4_IGMP_SERVICE_DATA* Igmp, Visit&& Fn) {
  LIST_NODE* const Head = &Igmp->Groups;
  for (LIST_NODE* Link = Head->ForwardLink; Link != Head;) {
    LIST_NODE* const Next = Link->ForwardLink;
    Fn(GroupOf(Link));
    Link = Next;
  }
}

bool MacShared(IP4_IGMP_SERVICE_DATA* Igmp, const IP4_GROUP* Group) {
  bool Shared = false;
  ForEachGroup(Igmp, [&](IP4_GROUP& Other) {
    if (&Other != Group && CompareMem(&Other.Mac, &Group->Mac, sizeof(Group->Mac)) == 0) {
      Shared = true;
    }
  });
  return Shared;
}

void ScheduleReports(IP4_IGMP_SERVICE_DATA* Igmp, UINT32 Group, INTN Delay) {
  ForEachGroup(Igmp, [&](IP4_GROUP& Member) {
    if (Member.Address == kIp4AllSystemsGroup) return;
    if (Group != 0 && Group != Member.Address) return;
    if (Member.DelayTime == 0 || Member.DelayTime > Delay) Member.DelayTime = Delay > 0 ? Delay : 1;
  });
}

void HandleQuery(IP4_IGMP_SERVICE_DATA* Igmp, const UINT8* Message) {
  INTN ResponseTime = Message[1];
  if (ResponseTime == 0) {
    Igmp->V1RouterPresent = kIgmpV1RouterLife;
    ResponseTime = kIgmpV1ResponseTime;
  }
  const UINT32 Group = Read32(Message + 4);
  if (Group == kIp4AllSystemsGroup) return;
  ScheduleReports(Igmp, Group, ResponseTime / 10);
}

// Drops the last reference of an instance's group: the link-layer filter, the leave message.
EFI_STATUS LeaveGroup(IP4_SERVICE* Service, IP4_GROUP* Group) {
  if (!MacShared(&Service->Igmp, Group)) {
    const EFI_STATUS Status = Service->Mnp->Groups(Service->Mnp, false, &Group->Mac);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
      Group->RefCnt++;  // Still a member: a later leave tries again.
      return Status;
    }
  }
  if (Group->ReportedByUs && Service->Igmp.V1RouterPresent == 0) {
    Ip4IgmpSend(Service, kIp4AllRoutersGroup, kIgmpLeave, Group->Address);
  }
  UnlinkNode(&Group->Link);
  ReleasePool(Group);
  return EFI_SUCCESS;
}

IP4_GROUP* NewGroup(UINT32 Address, INTN DelayTime, bool ReportedByUs) {
  auto* Group = static_cast<IP4_GROUP*>(AllocZeroPool(sizeof(IP4_GROUP)));
  if (Group == nullptr) return nullptr;
  Group->RefCnt = 1;
  Group->Address = Address;
  Group->DelayTime = DelayTime;
  Group->ReportedByUs = ReportedByUs;
  return Group;
}

EFI_STATUS AddMacFilter(IP4_SERVICE* Service, IP4_GROUP* Group) {
  const EFI_STATUS Status = Service->Mnp->Groups(Service->Mnp, true, &Group->Mac);
  return Status == EFI_UNSUPPORTED ? EFI_SUCCESS : Status;
}

EFI_STATUS JoinGroup(IP4_SERVICE* Service, IP4_GROUP* Group) {
  RETURN_IF_ERROR(Ip4GroupMac(Service->Mnp, Group->Address, &Group->Mac));
  RETURN_IF_ERROR(Ip4IgmpReport(Service, Group->Address));
  return AddMacFilter(Service, Group);
}

EFI_STATUS JoinInstanceGroup(IP4_INSTANCE* Instance, UINT32 Group) {
  for (UINT32 Index = 0; Index < Instance->GroupCount; ++Index) {
    if (Instance->Groups[Index] == Group) return EFI_ALREADY_STARTED;
  }
  const UINT32 Count = Instance->GroupCount;
  auto* Grown = static_cast<UINT32*>(AllocPool((Count + 1) * sizeof(UINT32)));
  if (Grown == nullptr) return EFI_OUT_OF_RESOURCES;
  if (Count != 0) CopyMem(Grown, Instance->Groups, Count * sizeof(UINT32));
  Grown[Count] = Group;
  if (EFI_ERROR(Ip4IgmpJoin(Instance, Ip4NetToHost(Group)))) {
    ReleasePool(Grown);
    return EFI_DEVICE_ERROR;
  }
  if (Instance->Groups != nullptr) ReleasePool(Instance->Groups);
  Instance->Groups = Grown;
  Instance->GroupCount = Count + 1;
  return EFI_SUCCESS;
}

// Leaves Group (network order), or every group when All.
EFI_STATUS LeaveInstanceGroups(IP4_INSTANCE* Instance, UINT32 Group, bool All) {
  for (UINT32 Index = Instance->GroupCount; Index-- > 0;) {
    if (!All && Instance->Groups[Index] != Group) continue;
    if (EFI_ERROR(Ip4IgmpLeave(Instance, Ip4NetToHost(Instance->Groups[Index])))) {
      return EFI_DEVICE_ERROR;
    }
    const UINT32 After = Instance->GroupCount - Index - 1;
    if (After != 0) {
      CopyMem(&Instance->Groups[Index], &Instance->Groups[Index + 1], After * sizeof(UINT32));
    }
    if (--Instance->GroupCount == 0) {
      ReleasePool(Instance->Groups);
      Instance->Groups = nullptr;
    }
    if (!All) return EFI_SUCCESS;
  }
  return All ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace

IP4_GROUP* Ip4FindGroup(IP4_IGMP_SERVICE_DATA* Igmp, UINT32 Address) {
  IP4_GROUP* Found = nullptr;
  ForEachGroup(Igmp, [&](IP4_GROUP& Group) {
    if (Found == nullptr && Group.Address == Address) Found = &Group;
  });
  return Found;
}

EFI_STATUS Ip4IgmpJoinAllSystems(IP4_SERVICE* Service) {
  IP4_GROUP* Group = NewGroup(kIp4AllSystemsGroup, 0, false);
  if (Group == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = Ip4GroupMac(Service->Mnp, Group->Address, &Group->Mac);
  if (!EFI_ERROR(Status)) Status = AddMacFilter(Service, Group);
  if (EFI_ERROR(Status)) {
    ReleasePool(Group);
    return Status;
  }
  InsertNodeAtHead(&Service->Igmp.Groups, &Group->Link);
  return EFI_SUCCESS;
}

void Ip4IgmpReleaseGroups(IP4_SERVICE* Service) {
  ForEachGroup(&Service->Igmp, [](IP4_GROUP& Group) {
    UnlinkNode(&Group.Link);
    ReleasePool(&Group);
  });
}

EFI_STATUS Ip4IgmpJoin(IP4_INSTANCE* Instance, UINT32 Address) {
  IP4_SERVICE* Service = Instance->Service;
  IP4_GROUP* Group = Ip4FindGroup(&Service->Igmp, Address);
  if (Group != nullptr) {
    Group->RefCnt++;
    return EFI_SUCCESS;
  }
  Group = NewGroup(Address, kIgmpUnsolicitedDelay, true);
  if (Group == nullptr) return EFI_OUT_OF_RESOURCES;
  const EFI_STATUS Status = JoinGroup(Service, Group);
  if (EFI_ERROR(Status)) {
    ReleasePool(Group);
    return Status;
  }
  InsertNodeAtHead(&Service->Igmp.Groups, &Group->Link);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4IgmpLeave(IP4_INSTANCE* Instance, UINT32 Address) {
  IP4_SERVICE* Service = Instance->Service;
  IP4_GROUP* Group = Ip4FindGroup(&Service->Igmp, Address);
  if (Group == nullptr) return EFI_NOT_FOUND;
  if (--Group->RefCnt > 0) return EFI_SUCCESS;
  return LeaveGroup(Service, Group);
}

EFI_STATUS Ip4GroupsUpdate(IP4_INSTANCE* Instance, bool JoinFlag, const EFI_IPv4_ADDRESS* Group) {
  const UINT32 Address = Group != nullptr ? __builtin_bit_cast(UINT32, *Group) : 0;
  if (JoinFlag) return JoinInstanceGroup(Instance, Address);
  return LeaveInstanceGroups(Instance, Address, Group == nullptr);
}

EFI_STATUS Ip4IgmpSend(IP4_SERVICE* Service, UINT32 Dst, UINT8 Type, UINT32 Group) {
  NET_BUF* Packet = NetBufCreate(kIp4HeadRoom + kIgmpMessageLength);
  if (Packet == nullptr) return EFI_OUT_OF_RESOURCES;
  NetBufReserveHeadRoom(Packet, kIp4HeadRoom);
  UINT8* Message = NetBufGrow(Packet, kIgmpMessageLength, false);
  ZeroMem(Message, kIgmpMessageLength);
  Message[0] = Type;
  Write32(Message + 4, Group);
  const UINT16 Checksum = static_cast<UINT16>(~NetBlockSum16(Message, kIgmpMessageLength));
  CopyMem(Message + 2, &Checksum, sizeof(Checksum));

  IP4_HEADER Head{};
  Head.TimeToLive = kIgmpTimeToLive;
  Head.Protocol = kIp4ProtocolIgmp;
  Head.Destination = Dst;
  UINT8 Options[sizeof(kRouterAlert)];
  CopyMem(Options, kRouterAlert, sizeof(Options));
  const EFI_STATUS Status = Ip4Output(Service, nullptr, Packet, &Head, Options, sizeof(Options), 0,
                                      Ip4SystemPacketDone, nullptr);
  if (EFI_ERROR(Status)) NetBufRelease(Packet);
  return Status;
}

EFI_STATUS Ip4IgmpReport(IP4_SERVICE* Service, UINT32 Group) {
  const UINT8 Type = Service->Igmp.V1RouterPresent > 0 ? kIgmpV1Report : kIgmpV2Report;
  return Ip4IgmpSend(Service, Group, Type, Group);
}

void Ip4IgmpReceive(IP4_SERVICE* Service, IP4_HEADER*, NET_BUF* Packet) {
  UINT8 Message[kIgmpMessageLength];
  if (NetBufCopyBytes(Packet, 0, sizeof(Message), Message) == sizeof(Message) &&
      NetBufSum16(Packet) == 0xFFFF) {
    if (Message[0] == kIgmpQuery) {
      HandleQuery(&Service->Igmp, Message);
    } else if (Message[0] == kIgmpV1Report || Message[0] == kIgmpV2Report) {
      // Another member answered: this host need not.
      IP4_GROUP* Group = Ip4FindGroup(&Service->Igmp, Read32(Message + 4));
      if (Group != nullptr && Group->DelayTime > 0) {
        Group->DelayTime = 0;
        Group->ReportedByUs = false;
      }
    }
  }
  NetBufRelease(Packet);
}

void Ip4IgmpTick(IP4_SERVICE* Service) {
  IP4_IGMP_SERVICE_DATA* Igmp = &Service->Igmp;
  if (Igmp->V1RouterPresent > 0) Igmp->V1RouterPresent--;
  ForEachGroup(Igmp, [&](IP4_GROUP& Group) {
    if (Group.DelayTime > 0 && --Group.DelayTime == 0) {
      Ip4IgmpReport(Service, Group.Address);
      Group.ReportedByUs = true;
    }
  });
}
