// The messages and help pages of the network commands.
#pragma once

#include <Base/Guid.h>
#include <Library/HiiPackages.h>
#include <Library/ShellLib.h>

namespace Network1Str {
// Numbers the messages and help pages, so that callers pass an id to Network1Print, which looks
// the text up in the published package. The ids start at 2 because HII string 1 holds the
// language's own name. They run on without gaps, in the order of the table in Network1Strings.cpp.
enum : EFI_STRING_ID {
  TooMany = 2,
  TooFew = 3,
  InvalidArgument = 4,
  AccessDenied = 5,
  ParametersConflict = 6,
  OutOfMemory = 7,
  RequireSource = 8,
  ConfigFailed = 9,
  GetDataFailed = 10,
  ReceiveFailed = 11,
  EchoIncomplete = 12,
  NoSources = 13,
  NetworkFailed = 14,
  NoInterfaces = 15,
  NoRoute = 16,
  PingStart = 17,
  EchoTimeout = 18,
  EchoReply = 19,
  PingSummary = 20,
  PingRtt = 21,
  Unsupported = 22,
  FlagsLack = 23,
  LackName = 24,
  LackOption = 25,
  InvalidName = 26,
  InvalidAddress = 27,
  InvalidGateway = 28,
  DuplicateOption = 29,
  ConflictOption = 30,
  UnknownOption = 31,
  SetAddressFailed = 32,
  Routes = 33,
  RouteEntry = 34,
  RouteField = 35,
  LineEnd = 36,
  DnsAddress = 37,
  Separator = 38,
  Colon = 39,
  Name = 40,
  MediaState = 41,
  PolicyDhcp = 42,
  PolicyStatic = 43,
  MacAddress = 44,
  HexByte = 45,
  StationAddress = 46,
  SubnetMask = 47,
  DefaultGateway = 48,
  DnsServers = 49,
  DottedAddress = 50,
  HelpPing = 51,
  HelpIfconfig = 52,
};
}  // namespace Network1Str

inline constexpr EFI_GUID kNetwork1StringsGuid = "F3D301BB-F4A5-45A8-B0B7-FA999C6237AE"_guid;
extern const HiiPackages kNetwork1Strings;
// The published package; null before.
extern EFI_HII_HANDLE gNetwork1Strings;

// Prints string Id of the set.
inline void Network1Print(EFI_STRING_ID Id, const auto&... Values) {
  // The values must fit the format codes of string Id in order and type, and the package has to be
  // published first.
  ShellLibPrintHii(gNetwork1Strings, Id, Values...);
}
