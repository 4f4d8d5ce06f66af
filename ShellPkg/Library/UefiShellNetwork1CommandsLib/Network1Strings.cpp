// The network commands' messages and help pages.
#include "Network1Strings.h"

#include <Library/HiiStringBuilder.h>

namespace {

using namespace Network1Str;

// Holds the text behind the ids of Network1Strings.h and turns it into the string package that
// Network1Print prints from. Each entry pairs an id with a format, and the values passed to
// Network1Print fill its codes from left to right, so a change in their order or number has to be
// made at the callers too. For example, "ping -n 0" passes "ping" and "0" to InvalidArgument and
// shows: ping: Invalid argument - '0'. %H, %B and %N only switch the text colour and take no
// value, %r shows a status by name, and %% prints a percent sign.
constexpr HiiText kEnglish[] = {
    {TooMany, u"%H%s%N: Too many arguments.\r\n"},
    {TooFew, u"%H%s%N: Too few arguments.\r\n"},
    {InvalidArgument, u"%H%s%N: Invalid argument - '%H%s%N'\r\n"},
    {AccessDenied, u"%H%s%N: Access denied.\r\n"},
    {ParametersConflict, u"%H%s%N: Parameters conflict.\r\n"},
    {OutOfMemory, u"%H%s%N: Memory allocation was not successful.\r\n"},
    {RequireSource, u"%Ping: Require source interface option\r\n"},
    {ConfigFailed, u"Config %r\r\n"},
    {GetDataFailed, u"GetData %r\r\n"},
    {ReceiveFailed, u"Receive %r\r\n"},
    {EchoIncomplete, u"Echo request sequence %d did not complete successfully.\r\n"},
    {NoSources, u"There are no sources in %s's multicast domain.\r\n"},
    {NetworkFailed, u"%H%s%N: Network function failed with %r\r\n"},
    {NoInterfaces, u"%H%s%N: No configured interfaces were found.\r\n"},
    {NoRoute,
     u"There is no route to the destination '%B%s%N' from the source '%B%s%N' was found.\r\n"},
    {PingStart, u"Ping %s %d data bytes.\r\n"},
    {EchoTimeout, u"Echo request sequence %d timeout.\r\n"},
    {EchoReply, u"%d bytes from %s : icmp_seq=%d ttl=%d time%d~%dms\r\n"},
    {PingSummary, u"\r\n%d packets transmitted, %d received, %d%% packet loss, time %dms\r\n"},
    {PingRtt, u"\r\nRtt(round trip time) min=%d~%dms max=%d~%dms avg=%d~%dms\r\n"},
    {Unsupported, u"The option '%H%s%N' is unsupported now.\r\n"},
    {FlagsLack, u"Flags lack. Please type 'ifConfig -?' for help info.\r\n"},
    {LackName, u"Lack interface name.\r\n"},
    {LackOption, u"Lack interface config option.\r\n"},
    {InvalidName, u"Invalid interface name.\r\n"},
    {InvalidAddress, u"Invalid ipv4 address: '%H%s%N'\r\n"},
    {InvalidGateway, u"Invalid gateway address: '%H%s%N'\r\n"},
    {DuplicateOption, u"Duplicate commands. Bad command %H%s%N is skipped.\r\n"},
    {ConflictOption, u"Conflict commands. Bad command %H%s%N is skipped.\r\n"},
    {UnknownOption, u"Unknown commands. Bad command %H%s%N is skipped.\r\n"},
    {SetAddressFailed, u"Failed to set address.\r\n"},
    {Routes, u"\r\n%H  Routes (%d entries):\r\n"},
    {RouteEntry, u"%H    Entry[%d]\r\n"},
    {RouteField, u"%12s: %N%d.%d.%d.%d\r\n"},
    {LineEnd, u"\r\n"},
    {DnsAddress, u"%8d.%d.%d.%d\r\n"},
    {Separator, u"\r\n-----------------------------------------------------------------\r\n"},
    {Colon, u":"},
    {Name, u"\r\n%Hname         : %s%N\r\n"},
    {MediaState, u"%HMedia State  : %s%N\r\n"},
    {PolicyDhcp, u"%Hpolicy       : dhcp%N\r\n"},
    {PolicyStatic, u"%Hpolicy       : static%N\r\n"},
    {MacAddress, u"%Hmac addr     : %N"},
    {HexByte, u"%02x"},
    {StationAddress, u"\r\n%Hipv4 address : %N"},
    {SubnetMask, u"\r\n%Hsubnet mask  : %N"},
    {DefaultGateway, u"\r\n%Hdefault gateway: %N"},
    {DnsServers, u"\r\n%HDNS server   : %N\r\n"},
    {DottedAddress, u"%d.%d.%d.%d\r\n"},
    {HelpPing,
     u".TH ping 0 \"Sends ICMP echo requests.\"\r\n"
     u".SH NAME\r\n"
     u"Pings a target through the IPv4 stack.\r\n"
     u".SH SYNOPSIS\r\n"
     u"PING [-n count] [-l size] [-s SourceIp] TargetIp\r\n"
     u".SH OPTIONS\r\n"
     u"  -n       - The number of requests to send, 1 to 10000 (10 by default).\r\n"
     u"  -l       - The size of each message with its header, 16 to 32768 bytes\r\n"
     u"             (16 by default).\r\n"
     u"  -s       - The address of the interface to send from.\r\n"
     u"  TargetIp - The address to ping.\r\n"
     u".SH DESCRIPTION\r\n"
     u"One request is sent each second; a request without a reply times out\r\n"
     u"after 5 seconds. The round trip times are measured in timer ticks, so\r\n"
     u"each is shown as a range.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * Shell> ping -n 3 10.0.2.2\r\n"},
    {HelpIfconfig,
     u".TH ifconfig 0 \"Shows and sets the IPv4 configuration.\"\r\n"
     u".SH NAME\r\n"
     u"Modifies the default IP address of the UEFI IPv4 network stack.\r\n"
     u".SH SYNOPSIS\r\n"
     u"IFCONFIG [-r [Name]] [-l [Name]]\r\n"
     u"IFCONFIG [-s <Name> dhcp | <static <IP> <Mask>  <Gateway>> | <dns <IP>>]\r\n"
     u".SH OPTIONS\r\n"
     u"  -r      - Renews the configuration of the interfaces by DHCP.\r\n"
     u"  -l      - Lists the configuration of the interfaces.\r\n"
     u"  -s      - Sets the configuration of one interface.\r\n"
     u"  Name    - The interface's name, as -l shows it (e.g. eth0).\r\n"
     u"  dhcp    - Takes the address from a DHCP server.\r\n"
     u"  static  - Sets the address, subnet mask and default gateway.\r\n"
     u"  dns     - Sets the DNS servers.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * Shell> ifconfig -s eth0 static 192.168.0.5 255.255.255.0 192.168.0.1\r\n"
     u"  * Shell> ifconfig -l eth0\r\n"},
};
// The one language offered. A further language needs its own table with the same ids, since
// callers pass only an id and never a language. HelpPing repeats the limits, defaults and timeout
// that are constants in Ping.cpp, so the two have to be changed together.
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish}};

}  // namespace

// constinit makes the build fail if the package data would need code to run at startup. The extern
// declaration in the header gives this constant external linkage; without it, const would keep the
// name private to this file and users elsewhere would not link.
constinit const HiiPackages kNetwork1Strings = StringPackages<kLanguages>();
// Starts out null as a static object and gets its value when the package is published.
// Network1Print reads it afresh at each call, and the ping command's shape stores its address, so
// both see the handle once it is set.
EFI_HII_HANDLE gNetwork1Strings;
