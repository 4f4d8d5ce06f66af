// Logins against the scripted target: the security and operational stages, CHAP, continued
// responses, hostile responses, redirection, retries and time-outs.
#include <Protocol/Dns4.h>
#include <Protocol/Ip4Config2.h>

#include "IScsiFixture.h"

namespace {

class LoginTest : public IScsiFixture {
 public:
  // Answers the request that carries Key with Keys instead of the target.
  void AnswerInstead(const std::string& Key, const TextPairs& Keys, UINT8 Flags = 0x00) {
    // Returning true means the request has been dealt with, and false leaves it to the scripted
    // target. Key, Keys and Flags are captured by value because the handler runs after this method
    // has returned.
    Target->Intercept = [this, Key, Keys, Flags](const TargetPdu& Pdu) {
      if (!Pdu.HasKey(Key)) return false;
      Target->SendLoginResponse(Pdu, Flags, Keys);
      return true;
    };
  }
  // Edits the header of the target's answer to the first request.
  void EditFirstAnswer(std::function<void(std::vector<UINT8>&)> Edit) {
    // Builds an answer that would be accepted as it stands, so that a test which edits one field
    // is refused for that field alone. The first request is recognised by its AuthMethod key.
    Target->Intercept = [this, Edit](const TargetPdu& Pdu) {
      if (!Pdu.HasKey("AuthMethod")) return false;
      std::vector<UINT8> Header = Target->ResponseHeader(0x23, Pdu.Field32(16));
      // 0x81 is the transit bit 0x80, current stage 0 (security) and next stage 1 (operational).
      Header[1] = 0x81;
      // Bytes 8 to 13 are the ISID, which the answer has to echo from the request.
      std::copy_n(Pdu.Header.begin() + 8, 6, Header.begin() + 8);
      // The edit comes after the other header fields are filled in, so nothing overwrites it.
      Edit(Header);
      // In login text a NUL ends each key=value pair, the last one included.
      const std::string Text =
          std::string("TargetPortalGroupTag=1") + '\0' + "AuthMethod=None" + '\0';
      Target->Send(Header, std::vector<UINT8>(Text.begin(), Text.end()));
      return true;
    };
  }
};

TEST_F(LoginTest, LogsInWithoutAndWithChap) {
  struct Case {
    const char* Name;
    bool Chap, Mutual;
    UINTN Requests;
  };
  // Without CHAP there is one security and one operational request. CHAP puts two more between
  // them, one to offer the algorithm and one to answer the challenge, which makes 4. Mutual CHAP
  // adds keys but no further request.
  for (const Case& Each : {Case{"none", false, false, 2}, Case{"one way", true, false, 4},
                           Case{"mutual", true, true, 4}}) {
    SCOPED_TRACE(Each.Name);
    Fresh();
    if (Each.Chap) UseChap(Each.Mutual);
    ASSERT_EQ(IScsiSessionOpen(Session), EFI_SUCCESS);
    EXPECT_EQ(Session.State, kIScsiSessionLoggedIn);
    EXPECT_EQ(Session.TSIH, ScriptedTarget::kTsih);
    EXPECT_EQ(Session.TargetPortalGroupTag, 1);
    EXPECT_EQ(Session.InitialR2T, 1);  // The target's Yes wins.
    // Each side declares its own receive limit, so the connection keeps the target's 8192 although
    // the initiator announces 65536 below.
    EXPECT_EQ(Connection().MaxRecvDataSegmentLength, 8192u);
    EXPECT_EQ(Connection().CurrentStage, kIScsiFullFeaturePhase);
    const std::vector<TargetPdu> Requests = LoginRequests();
    ASSERT_EQ(Requests.size(), Each.Requests);
    const TargetPdu& First = Requests[0];
    // 0x43 is the login opcode 0x03 with the immediate bit 0x40.
    EXPECT_EQ(First.Header[0], 0x43);
    // With CHAP the first request stays in the security stage (0x01). Without it the initiator
    // asks at once to move on to the operational stage (0x81).
    EXPECT_EQ(First.Header[1], Each.Chap ? 0x01 : 0x81);
    EXPECT_EQ(First.Key("InitiatorName"), "iqn.2024-05.org.corvat:host");
    EXPECT_EQ(First.Key("TargetName"), kTargetName);
    EXPECT_EQ(First.Key("AuthMethod"), Each.Chap ? "CHAP" : "None");
    if (Each.Chap) {
      // Requests[2] answers the target's challenge with CHAP_N and CHAP_R. For mutual CHAP it also
      // carries the initiator's own CHAP_I and CHAP_C, hence 4 keys instead of 2.
      const TargetPdu& Answer = Requests[2];
      EXPECT_EQ(Answer.Header[1], 0x81);
      EXPECT_EQ(Answer.Key("CHAP_N"), "initiator-user");
      EXPECT_EQ(Answer.Keys().size(), Each.Mutual ? 4u : 2u);
    }
    const TargetPdu& Operational = Requests.back();
    // 0x87 is the transit bit, current stage 1 (operational) and next stage 3 (full feature
    // phase).
    EXPECT_EQ(Operational.Header[1], 0x87);
    EXPECT_EQ(Operational.Key("HeaderDigest"), "None");
    EXPECT_EQ(Operational.Key("MaxRecvDataSegmentLength"), "65536");
    EXPECT_EQ(Operational.Key("MaxBurstLength"), "262144");
    EXPECT_EQ(Operational.Keys().size(), 14u);
    // Every login PDU shares the task tag and the command number.
    for (const TargetPdu& Request : Requests) {
      // Bytes 16 to 19 hold the task tag and bytes 24 to 27 the command number. Immediate requests
      // do not advance the command number, so it stays at 1.
      EXPECT_EQ(Request.Field32(16), 1u);
      EXPECT_EQ(Request.Field32(24), 1u);
    }
  }
}

TEST_F(LoginTest, MutualChapChallengesDifferBetweenLogins) {
  std::string Challenges[2];
  for (std::string& Challenge : Challenges) {
    Fresh();
    UseChap(true);
    ASSERT_EQ(IScsiSessionOpen(Session), EFI_SUCCESS);
    Challenge = LoginRequests()[2].Key("CHAP_C");
    // "0x" and 32 hex digits make 34 characters, which is a challenge of 16 bytes.
    EXPECT_EQ(Challenge.size(), 34u);
  }
  // A repeated challenge would let an old target answer be used again, so two logins must not
  // share one.
  EXPECT_NE(Challenges[0], Challenges[1]);
}

TEST_F(LoginTest, RefusesWrongChapAnswers) {
  struct Case {
    const char* Name;
    std::function<void(LoginTest&)> Arrange;
    EFI_STATUS Expected;
  };
  const Case kCases[] = {
      {"wrong target answer", [](LoginTest& T) { T.Target->WrongTargetAnswer = true; },
       EFI_SECURITY_VIOLATION},
      {"wrong target name", [](LoginTest& T) { T.Target->TargetChapName = "somebody-else"; },
       EFI_SECURITY_VIOLATION},
      {"short target answer",
       [](LoginTest& T) {
         // The initiator sends CHAP_C only in mutual CHAP, so this key picks out its third
         // request. The answer grants transit with 0x81 and has the name and the response, but
         // that response is 1 byte long where MD5 gives 16.
         T.AnswerInstead("CHAP_C", {{"CHAP_N", "target-name"}, {"CHAP_R", "0x00"}}, 0x81);
       },
       EFI_SECURITY_VIOLATION},
      {"initiator secret refused",
       [](LoginTest& T) { T.Target->InitiatorSecret = "other-secret!"; }, EFI_PROTOCOL_ERROR},
      {"algorithm 7",
       [](LoginTest& T) {
         // Algorithm 5 is CHAP with MD5. An answer that selects 7 has to end the login.
         T.AnswerInstead("CHAP_A", {{"CHAP_A", "7"}, {"CHAP_I", "1"}, {"CHAP_C", "0x01"}});
       },
       EFI_PROTOCOL_ERROR},
      {"identifier 256",
       [](LoginTest& T) {
         // The CHAP identifier is a single byte, so 256 is the first value that does not fit. Cut
         // to 8 bits it would turn into 0.
         T.AnswerInstead("CHAP_A", {{"CHAP_A", "5"}, {"CHAP_I", "256"}, {"CHAP_C", "0x01"}});
       },
       EFI_PROTOCOL_ERROR},
      {"challenge of 1025 bytes",
       [](LoginTest& T) {
         // Two hex digits make a byte, so 2050 digits are 1025 bytes, one more than the 1024 that
         // iSCSI allows for a binary value.
         T.AnswerInstead(
             "CHAP_A",
             {{"CHAP_A", "5"}, {"CHAP_I", "1"}, {"CHAP_C", "0x" + std::string(2050, 'a')}});
       },
       EFI_PROTOCOL_ERROR},
      {"no challenge",
       [](LoginTest& T) { T.AnswerInstead("CHAP_A", {{"CHAP_A", "5"}, {"CHAP_I", "1"}}); },
       EFI_PROTOCOL_ERROR},
      {"short secret", [](LoginTest& T) { std::strcpy(T.Attempt.AuthConfig.CHAPSecret, "short"); },
       EFI_PROTOCOL_ERROR},
  };
  for (const Case& Each : kCases) {
    SCOPED_TRACE(Each.Name);
    Fresh();
    UseChap(true);
    // Arrange has to follow UseChap(), because the cases change what a mutual login has set up.
    // The last one, for instance, overwrites the CHAP secret.
    Each.Arrange(*this);
    EXPECT_EQ(IScsiSessionOpen(Session), Each.Expected);
    // A refused login must leave nothing behind: the session is free again, its connection list is
    // empty and the TCP child is destroyed.
    EXPECT_EQ(Session.State, kIScsiSessionFree);
    EXPECT_TRUE(IsListEmpty(&Session.Conns));
    EXPECT_EQ(Target->Tcp.LiveChildren, 0u);
  }
}

TEST_F(LoginTest, RefusesHostileLoginResponses) {
  struct Case {
    const char* Name;
    std::function<void(LoginTest&)> Arrange;
  };
  // In the header cases 0xC1 sets transit and continue together, 0x85 claims stage 1 while the
  // request was in stage 0, and 0x83 jumps to stage 3 where stage 1 was asked for. Byte 9 lies in
  // the ISID, byte 19 ends the task tag, byte 31 ends ExpCmdSN, and byte 36 is the status class,
  // where 2 is an initiator error.
  const Case kCases[] = {
      {"no transit without authentication",
       [](LoginTest& T) {
         // The default flags of 0x00 carry no transit bit. With AuthMethod None there is nothing
         // left to exchange in the security stage, so an answer that stays there is refused.
         T.AnswerInstead("AuthMethod", {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "None"}});
       }},
      {"CHAP asked without authentication", [](LoginTest& T) { T.Target->AuthMethod = "CHAP"; }},
      {"no portal group tag",
       [](LoginTest& T) { T.AnswerInstead("AuthMethod", {{"AuthMethod", "None"}}, 0x81); }},
      {"transit and continue",
       [](LoginTest& T) { T.EditFirstAnswer([](auto& H) { H[1] = 0xC1; }); }},
      {"wrong stage", [](LoginTest& T) { T.EditFirstAnswer([](auto& H) { H[1] = 0x85; }); }},
      {"wrong next stage", [](LoginTest& T) { T.EditFirstAnswer([](auto& H) { H[1] = 0x83; }); }},
      {"wrong ISID", [](LoginTest& T) { T.EditFirstAnswer([](auto& H) { H[9] ^= 1; }); }},
      {"wrong task tag", [](LoginTest& T) { T.EditFirstAnswer([](auto& H) { H[19] ^= 1; }); }},
      {"wrong opcode", [](LoginTest& T) { T.EditFirstAnswer([](auto& H) { H[0] = 0x24; }); }},
      {"ExpCmdSN not ours", [](LoginTest& T) { T.EditFirstAnswer([](auto& H) { H[31] = 9; }); }},
      {"login refused", [](LoginTest& T) { T.EditFirstAnswer([](auto& H) { H[36] = 2; }); }},
      {"unterminated text",
       [](LoginTest& T) {
         // Header and stage are valid here. The one defect is that the text stops without its
         // final NUL, so a parser that looked for the end of the string would run past the
         // received data.
         T.Target->Intercept = [&T](const TargetPdu& Pdu) {
           std::vector<UINT8> Header = T.Target->ResponseHeader(0x23, Pdu.Field32(16));
           Header[1] = 0x81;
           std::copy_n(Pdu.Header.begin() + 8, 6, Header.begin() + 8);
           const std::string Text = "AuthMethod=None";
           T.Target->Send(Header, std::vector<UINT8>(Text.begin(), Text.end()));
           return true;
         };
       }},
      {"an answer continued without end",
       [](LoginTest& T) {
         // Each request gets another 8192 bytes with the continue bit set, so the exchange ends
         // only if the initiator limits how much text it joins.
         T.Target->Intercept = [&T](const TargetPdu& Pdu) {
           std::vector<UINT8> Header = T.Target->ResponseHeader(0x23, Pdu.Field32(16));
           Header[1] = 0x41;  // Continue, security stage, next stage operational.
           std::copy_n(Pdu.Header.begin() + 8, 6, Header.begin() + 8);
           T.Target->Send(Header, std::vector<UINT8>(8192, 'a'));
           return true;
         };
       }},
  };
  for (const Case& Each : kCases) {
    SCOPED_TRACE(Each.Name);
    Fresh();
    Each.Arrange(*this);
    EXPECT_EQ(IScsiSessionOpen(Session), EFI_PROTOCOL_ERROR);
    // The connection is aborted once per refused login, and the child must be gone as well.
    EXPECT_EQ(Target->Tcp.Aborts, 1u);
    EXPECT_EQ(Target->Tcp.LiveChildren, 0u);
  }
}

TEST_F(LoginTest, NegotiatesOperationalKeys) {
  struct Case {
    const char* Name;
    std::function<void(LoginTest&)> Arrange;
    EFI_STATUS Expected;
    std::function<void(LoginTest&)> Check;
  };
  const auto Nothing = [](LoginTest&) {};
  // The numeric cases sit at the edges of the allowed ranges: 3601 is one above the 3600 seconds
  // of DefaultTime2Wait, 3 is one above the highest recovery level, and segment lengths run from
  // 512 to 2^24 - 1, so 511 and 16777216 are refused. The value 0x200 shows that numbers may also
  // come in hex.
  const Case kCases[] = {
      {"CRC32 header digest", [](LoginTest& T) { T.SetKey("HeaderDigest", "CRC32"); },
       EFI_PROTOCOL_ERROR, Nothing},
      {"CRC32 data digest", [](LoginTest& T) { T.SetKey("DataDigest", "CRC32"); },
       EFI_PROTOCOL_ERROR, Nothing},
      {"vendor key", [](LoginTest& T) { T.SetKey("X-com.example.Key", "1"); }, EFI_PROTOCOL_ERROR,
       Nothing},
      {"missing MaxBurstLength", [](LoginTest& T) { T.DropKey("MaxBurstLength"); },
       EFI_PROTOCOL_ERROR, Nothing},
      {"alias ignored", [](LoginTest& T) { T.SetKey("TargetAlias", "disk"); }, EFI_SUCCESS,
       Nothing},
      {"Time2Wait 0", [](LoginTest& T) { T.SetKey("DefaultTime2Wait", "0"); }, EFI_SUCCESS,
       [](LoginTest& T) { EXPECT_EQ(T.Session.DefaultTime2Wait, 0u); }},
      {"Time2Wait 3601", [](LoginTest& T) { T.SetKey("DefaultTime2Wait", "3601"); },
       EFI_PROTOCOL_ERROR, Nothing},
      {"Time2Retain takes the smaller", [](LoginTest& T) { T.SetKey("DefaultTime2Retain", "5"); },
       EFI_SUCCESS, [](LoginTest& T) { EXPECT_EQ(T.Session.DefaultTime2Retain, 5u); }},
      {"ErrorRecoveryLevel 3", [](LoginTest& T) { T.SetKey("ErrorRecoveryLevel", "3"); },
       EFI_PROTOCOL_ERROR, Nothing},
      {"MaxConnections 0", [](LoginTest& T) { T.SetKey("MaxConnections", "0"); },
       EFI_PROTOCOL_ERROR, Nothing},
      {"segment length 0", [](LoginTest& T) { T.SetKey("MaxRecvDataSegmentLength", "0"); },
       EFI_PROTOCOL_ERROR, Nothing},
      {"segment length 511", [](LoginTest& T) { T.SetKey("MaxRecvDataSegmentLength", "511"); },
       EFI_PROTOCOL_ERROR, Nothing},
      {"segment length 2^24",
       [](LoginTest& T) { T.SetKey("MaxRecvDataSegmentLength", "16777216"); }, EFI_PROTOCOL_ERROR,
       Nothing},
      {"segment length 512 in hex",
       [](LoginTest& T) { T.SetKey("MaxRecvDataSegmentLength", "0x200"); }, EFI_SUCCESS,
       [](LoginTest& T) { EXPECT_EQ(T.Connection().MaxRecvDataSegmentLength, 512u); }},
      {"no immediate data", [](LoginTest& T) { T.SetKey("ImmediateData", "No"); }, EFI_SUCCESS,
       [](LoginTest& T) { EXPECT_EQ(T.Session.ImmediateData, 0); }},
      {"smaller bursts",
       [](LoginTest& T) {
         // Both values are changed together because FirstBurstLength may not exceed
         // MaxBurstLength. The smaller side wins: 16384 from the target against the 262144 that
         // the initiator offers.
         T.SetKey("MaxBurstLength", "16384");
         T.SetKey("FirstBurstLength", "8192");
       },
       EFI_SUCCESS,
       [](LoginTest& T) {
         EXPECT_EQ(T.Session.MaxBurstLength, 16384u);
         EXPECT_EQ(T.Session.FirstBurstLength, 8192u);
       }},
  };
  for (const Case& Each : kCases) {
    SCOPED_TRACE(Each.Name);
    Fresh();
    Each.Arrange(*this);
    EXPECT_EQ(IScsiSessionOpen(Session), Each.Expected);
    // Negotiated values are looked at only after a successful login.
    if (Each.Expected == EFI_SUCCESS) Each.Check(*this);
  }
}

TEST_F(LoginTest, JoinsContinuedResponsesBeforeParsing) {
  // One security request, one operational request and two empty ones that fetch the second and
  // third piece make the 4 requests counted below.
  Target->ContinuePieces = 3;
  // A pair can be cut at the border between two pieces, so 4096 is sure to arrive whole only if
  // the pieces are joined first.
  SetKey("MaxRecvDataSegmentLength", "4096");
  ASSERT_EQ(IScsiSessionOpen(Session), EFI_SUCCESS);
  EXPECT_EQ(Connection().MaxRecvDataSegmentLength, 4096u);
  const std::vector<TargetPdu> Requests = LoginRequests();
  ASSERT_EQ(Requests.size(), 4u);
  // The requests that fetch the rest carry no keys and no transit.
  for (UINTN Index = 2; Index < 4; ++Index) {
    EXPECT_TRUE(Requests[Index].Data.empty());
    // 0x80 is the transit bit. While the target is still sending its answer, the initiator must
    // not ask for the next stage.
    EXPECT_EQ(Requests[Index].Header[1] & 0x80, 0);
  }
}

TEST_F(LoginTest, RedirectionMovesTheAttemptAndRestoreBringsItBack) {
  Target->Intercept = [this](const TargetPdu& Pdu) {
    Target->SendLoginResponse(Pdu, 0x00, {{"TargetAddress", "10.0.0.9:3261,1"}}, 1);
    return true;
  };
  ISCSI_SESSION_SETTINGS& Settings = Attempt.SessionConfigData;
  // EFI_MEDIA_CHANGED tells the caller that the settings now name another target. The session is
  // not open, and the caller has to open it again to reach the new address.
  EXPECT_EQ(IScsiSessionOpen(Session), EFI_MEDIA_CHANGED);
  EXPECT_EQ(Settings.TargetIp.v4.Addr[3], 9);
  // The unary plus passes a copy instead of the field itself. EXPECT_EQ takes its arguments by
  // reference, and a reference cannot bind to a packed field.
  EXPECT_EQ(+Settings.TargetPort, 3261);
  EXPECT_EQ(Settings.Redirected, 1);
  EXPECT_EQ(Settings.ConfiguredTargetIp.v4.Addr[3], 2);
  // A second redirection keeps the configured target.
  EXPECT_EQ(IScsiSessionOpen(Session), EFI_MEDIA_CHANGED);
  EXPECT_EQ(Settings.ConfiguredTargetIp.v4.Addr[3], 2);
  EXPECT_EQ(+Settings.ConfiguredTargetPort, 3260);
  ASSERT_EQ(Target->Tcp.Configs4.size(), 2u);
  // Configs4 has one entry per open, so the entry at index 1 shows that the second login really
  // went to the redirected port.
  EXPECT_EQ(Target->Tcp.Configs4[1].AccessPoint.RemotePort, 3261);
  IScsiRestoreConfiguredTarget(Session);
  EXPECT_EQ(Settings.TargetIp.v4.Addr[3], 2);
  EXPECT_EQ(+Settings.TargetPort, 3260);
  EXPECT_EQ(Settings.Redirected, 0);
}

TEST_F(LoginTest, RedirectionTakesTheFirstUsableAddress) {
  struct Case {
    const char* Name;
    std::vector<std::string> Values;
    bool ConfiguredAsUrl;
    EFI_STATUS Expected;
    const char* Address;  // IPv4 text, or the host name.
    UINT16 Port;
  };
  const Case kCases[] = {
      {"address and port", {"10.0.0.2:3262"}, false, EFI_MEDIA_CHANGED, "10.0.0.2", 3262},
      {"address alone", {"10.0.0.2"}, false, EFI_MEDIA_CHANGED, "10.0.0.2", 3260},
      {"tag without port", {"10.0.0.2,1"}, false, EFI_NOT_FOUND, nullptr, 3260},
      {"port too large",
       {"10.0.0.2:70000", "10.0.0.3:3263,1"},
       false,
       EFI_MEDIA_CHANGED,
       "10.0.0.3",
       3263},
      {"bad address then good",
       {"10.0.0.300", "10.0.0.4"},
       false,
       EFI_MEDIA_CHANGED,
       "10.0.0.4",
       3260},
      {"bad address alone", {"10.0.0.300"}, false, EFI_INVALID_PARAMETER, nullptr, 3260},
      {"IPv6 for an IPv4 attempt", {"[fd00::1]:3260"}, false, EFI_INVALID_PARAMETER, nullptr, 3260},
      {"bracket without end", {"[fd00::1:3260"}, false, EFI_NOT_FOUND, nullptr, 3260},
      {"host name", {"disk.example:3264"}, false, EFI_MEDIA_CHANGED, "disk.example", 3264},
      {"host name too long", {std::string(255, 'h')}, false, EFI_INVALID_PARAMETER, nullptr, 3260},
      {"address for a host-name attempt",
       {"10.0.0.2:3260,1"},
       true,
       EFI_MEDIA_CHANGED,
       "10.0.0.2",
       3260},
  };
  for (const Case& Each : kCases) {
    SCOPED_TRACE(Each.Name);
    Fresh();
    ISCSI_SESSION_SETTINGS& Settings = Attempt.SessionConfigData;
    // The configured target is a host name here, so the redirection has to switch to an address
    // and the restore has to switch back.
    if (Each.ConfiguredAsUrl) {
      Settings.TargetIsUrl = 1;
      std::strcpy(Settings.TargetUrl, "configured.example");
    }
    std::string Text;
    // Each value becomes a TargetAddress pair of its own, in the order of the list, which is the
    // order in which they are tried.
    for (const std::string& Value : Each.Values) Text += "TargetAddress=" + Value + '\0';
    std::vector<CHAR8> Buffer(Text.begin(), Text.end());
    EXPECT_EQ(IScsiProcessRedirection(Session, Buffer.data(), UINT32(Buffer.size())),
              Each.Expected);
    // A redirection that fails must leave the settings as they were, with the address still ending
    // in 2 and the target kind unchanged.
    if (Each.Expected != EFI_MEDIA_CHANGED) {
      EXPECT_EQ(Settings.Redirected, 0);
      EXPECT_EQ(Settings.TargetIp.v4.Addr[3], 2);
      EXPECT_EQ(Settings.TargetIsUrl, Each.ConfiguredAsUrl ? 1 : 0);
      continue;
    }
    EXPECT_EQ(+Settings.TargetPort, Each.Port);
    // Address is null only in the failing cases, which have left the loop body by now. An IPv4
    // text starts with a digit, while the 'd' of "disk.example" sorts after '9'.
    const bool HostName = Each.Address[0] > '9';
    EXPECT_EQ(Settings.TargetIsUrl, HostName ? 1 : 0);
    if (HostName) {
      EXPECT_STREQ(Settings.TargetUrl, Each.Address);
    } else {
      EFI_IP_ADDRESS Expected{};
      ASSERT_EQ(IScsiParseIpText(Each.Address, 0, &Expected), EFI_SUCCESS);
      // Only the 4 bytes of the IPv4 address count, since EFI_IP_ADDRESS is a union with room for
      // 16.
      EXPECT_EQ(std::memcmp(&Settings.TargetIp, &Expected, 4), 0);
    }
    IScsiRestoreConfiguredTarget(Session);
    EXPECT_EQ(Settings.TargetIsUrl, Each.ConfiguredAsUrl ? 1 : 0);
    EXPECT_EQ(+Settings.TargetPort, 3260);
    if (Each.ConfiguredAsUrl) EXPECT_STREQ(Settings.TargetUrl, "configured.example");
  }
}

TEST_F(LoginTest, RetriesConnectionsThatTimeOut) {
  Target->Tcp.ConnectHangs = true;
  Attempt.SessionConfigData.ConnectRetryCount = 2;
  const auto Start = Elapsed();
  EXPECT_EQ(IScsiSessionOpen(Session), EFI_TIMEOUT);
  // The first try and 2 retries make 3 connects. Together they have to last at least 3000 ms,
  // which shows that each one waits for its time-out.
  EXPECT_EQ(Target->Tcp.Connects, 3u);
  EXPECT_GE(Elapsed() - Start, std::chrono::milliseconds(3000));
  EXPECT_EQ(Target->Tcp.LiveChildren, 0u);

  // Only a time-out leads to another try.
  Target->Tcp.ConnectHangs = false;
  Target->Tcp.ConnectResult = EFI_CONNECTION_REFUSED;
  EXPECT_EQ(IScsiSessionOpen(Session), EFI_CONNECTION_REFUSED);
  // The counter runs on from the 3 connects above, and the retry count is still 2. A total of 4
  // means that the refused connection was tried once.
  EXPECT_EQ(Target->Tcp.Connects, 4u);
}

TEST_F(LoginTest, GivesUpOnASilentTargetAfterTwentySeconds) {
  // Returning true without sending anything swallows the request, so the connection stands but no
  // answer ever comes.
  Target->Intercept = [](const TargetPdu&) { return true; };
  const auto Start = Elapsed();
  EXPECT_EQ(IScsiSessionOpen(Session), EFI_TIMEOUT);
  EXPECT_GE(Elapsed() - Start, std::chrono::seconds(20));
  // The upper bound rules out a second wait of the same length, which would bring the total to
  // about 40 seconds.
  EXPECT_LT(Elapsed() - Start, std::chrono::seconds(21));
}

}  // namespace

namespace {

TEST_F(LoginTest, LogsInOverTcp6ForAnIpv6Attempt) {
  Fresh(6);
  ISCSI_SESSION_SETTINGS& Settings = Attempt.SessionConfigData;
  Settings.IpMode = kIScsiIpMode6;
  ASSERT_EQ(IScsiParseIpText("fd00::2", kIScsiIpMode6, &Settings.TargetIp), EFI_SUCCESS);
  // The IPv6 stack has to report itself as configured before the login can go on. Without it the
  // open ends in EFI_ABORTED, as the next test shows.
  Target->Tcp.Ip6Mode = [](EFI_IP6_MODE_DATA& Mode) { Mode.IsConfigured = true; };
  ASSERT_EQ(IScsiSessionOpen(Session), EFI_SUCCESS);
  EXPECT_EQ(Connection().Ipv6Flag, 1);
  ASSERT_EQ(Target->Tcp.Configs6.size(), 1u);
  const EFI_TCP6_ACCESS_POINT& Point = Target->Tcp.Configs6[0].AccessPoint;
  // The first and last byte of fd00::2 are enough to tell that the parsed address reached the TCP6
  // configuration in network order.
  EXPECT_EQ(Point.RemoteAddress.Addr[0], 0xFD);
  EXPECT_EQ(Point.RemoteAddress.Addr[15], 2);
  EXPECT_EQ(Point.RemotePort, 3260);
  EXPECT_TRUE(Point.ActiveFlag);
}

TEST_F(LoginTest, TakesTheIpv6AddressPrefixAndGatewayOfTheConnection) {
  Fresh(6);
  ISCSI_SESSION_SETTINGS& Settings = Attempt.SessionConfigData;
  Settings.IpMode = kIScsiIpMode6;
  ASSERT_EQ(IScsiParseIpText("fd00::2", kIScsiIpMode6, &Settings.TargetIp), EFI_SUCCESS);
  // Uses EXPECT_EQ because ASSERT_EQ returns without a value, which does not compile in a lambda
  // that returns an address.
  const auto Address = [](const char* Text) {
    EFI_IP_ADDRESS Parsed{};
    EXPECT_EQ(IScsiParseIpText(Text, kIScsiIpMode6, &Parsed), EFI_SUCCESS);
    return Parsed.v6;
  };
  Target->Tcp.Ip6Mode = [&](EFI_IP6_MODE_DATA& Mode) {
    Mode.IsConfigured = true;
    Mode.ConfigData.StationAddress = Address("fd00::15");
    Mode.AddressCount = 2;
    // Both tables come from the pool because the caller of GetModeData has to free them. A local
    // array would break when it is released.
    Mode.AddressList =
        static_cast<EFI_IP6_ADDRESS_INFO*>(AllocZeroPool(2 * sizeof(EFI_IP6_ADDRESS_INFO)));
    // The link-local address comes first with prefix 10, so taking the first entry would be wrong.
    // The entry that equals the station address fd00::15 gives 64.
    Mode.AddressList[0] = {Address("fe80::15"), 10};
    Mode.AddressList[1] = {Address("fd00::15"), 64};
    // Each route is gateway, destination and prefix length. For fd00::2 the routes ::/0, fd00::/16
    // and both fd00::/64 match, and the longest prefix wins. The /120 route is longer still, but
    // fd01:: does not match. Of the two /64 routes the first is taken, so the gateway is fd00::9.
    const EFI_IP6_ROUTE_TABLE Routes[] = {{Address("fe80::1"), Address("::"), 0},
                                          {Address("fd00::1"), Address("fd00::"), 16},
                                          {Address("fd00::9"), Address("fd00::"), 64},
                                          {Address("fd00::8"), Address("fd00::"), 64},
                                          {Address("fd00::7"), Address("fd01::"), 120}};
    Mode.RouteCount = 5;
    Mode.RouteTable = static_cast<EFI_IP6_ROUTE_TABLE*>(AllocCopyPool(sizeof Routes, Routes));
  };
  ASSERT_EQ(IScsiSessionOpen(Session), EFI_SUCCESS);
  const EFI_IPv6_ADDRESS Station = Address("fd00::15");
  EXPECT_EQ(std::memcmp(&Settings.LocalIp, &Station, 16), 0);
  EXPECT_EQ(Settings.PrefixLength, 64);
  const EFI_IPv6_ADDRESS Gateway = Address("fd00::9");
  EXPECT_EQ(std::memcmp(&Settings.Gateway, &Gateway, 16), 0);
  // The session has to be closed before the same record is opened again below.
  IScsiSessionTearDown(Session);

  Target->Tcp.Ip6Mode = nullptr;  // Not configured.
  EXPECT_EQ(IScsiSessionOpen(Session), EFI_ABORTED);
}

// A DNS service whose one name is "disk.example", and an IPv4 configuration with one server.
struct FakeResolver {
  EFI_DNS4_SERVICE_BINDING_PROTOCOL Binding{};
  EFI_DNS4_PROTOCOL Dns{};
  EFI_IP4_CONFIG2_PROTOCOL Config{};
  // The protocol members are plain function pointers, so their lambdas cannot capture anything and
  // find the object through this pointer. The latest resolver constructed replaces the one before
  // it.
  static inline FakeResolver* Current = nullptr;
  EFI_DNS4_CONFIG_DATA Seen{};
  std::vector<EFI_IPv4_ADDRESS> Servers;
  UINTN Children = 0;
  EFI_HANDLE ChildHandle = nullptr;

  explicit FakeResolver(EFI_HANDLE Controller) {
    Current = this;
    Binding.CreateChild = [](EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* Handle) EFIAPI {
      *Handle = HostDxe::Install(Current->Dns);
      // Counting up here and down in DestroyChild lets a test see whether each child was given
      // back.
      Current->ChildHandle = *Handle;
      ++Current->Children;
      return EFI_SUCCESS;
    };
    Binding.DestroyChild = [](EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE Handle) EFIAPI {
      --Current->Children;
      return gBS->UninstallProtocolInterface(Handle, &EFI_DNS4_PROTOCOL::kGuid, &Current->Dns);
    };
    Dns.Configure = [](EFI_DNS4_PROTOCOL*, EFI_DNS4_CONFIG_DATA* Data) EFIAPI {
      // Null data resets a DNS instance. It is skipped so that Seen and Servers keep the last real
      // configuration for the test to read.
      if (Data != nullptr) {
        Current->Seen = *Data;
        // The addresses are copied because Seen holds just the caller's pointer, which may be
        // stale by the time the test looks.
        Current->Servers.assign(Data->DnsServerList,
                                Data->DnsServerList + Data->DnsServerListCount);
      }
      return EFI_SUCCESS;
    };
    Dns.HostNameToIp = [](EFI_DNS4_PROTOCOL*, CHAR16* Name,
                          EFI_DNS4_COMPLETION_TOKEN* Token) EFIAPI {
      // An unknown name is reported in the token, while the call itself still returns EFI_SUCCESS.
      Token->Status = EFI_NOT_FOUND;
      if (std::u16string_view{Name} == u"disk.example") {
        // The answer and its address list are two pool allocations, since the caller of
        // HostNameToIp frees both.
        auto* const Answer =
            static_cast<DNS_HOST_TO_ADDR_DATA*>(AllocZeroPool(sizeof(DNS_HOST_TO_ADDR_DATA)));
        Answer->IpCount = 1;
        Answer->IpList = static_cast<EFI_IPv4_ADDRESS*>(AllocZeroPool(sizeof(EFI_IPv4_ADDRESS)));
        *Answer->IpList = {{10, 0, 2, 2}};
        Token->RspData.H2AData = Answer;
        Token->Status = EFI_SUCCESS;
      }
      // Signalled last, because whoever waits on the event reads Status and RspData afterwards.
      // The lookup is thus complete before the call returns, and Poll has nothing to do.
      gBS->SignalEvent(Token->Event);
      return EFI_SUCCESS;
    };
    Dns.Poll = [](EFI_DNS4_PROTOCOL*) EFIAPI { return EFI_SUCCESS; };
    Config.GetData = [](EFI_IP4_CONFIG2_PROTOCOL*, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN* Size,
                        void* Data) EFIAPI {
      if (Type != Ip4Config2DataTypeDnsServer) return EFI_NOT_FOUND;
      // A caller may first ask with too small a buffer. It learns that 4 bytes are needed, the
      // size of the one server address, and calls again.
      if (*Size < 4) {
        *Size = 4;
        return EFI_BUFFER_TOO_SMALL;
      }
      *static_cast<EFI_IPv4_ADDRESS*>(Data) = {{10, 0, 2, 3}};
      *Size = 4;
      return EFI_SUCCESS;
    };
    HostDxe::Install(Binding, Controller);
    HostDxe::Install(Config, Controller);
  }
};

TEST_F(LoginTest, ResolvesATargetHostName) {
  FakeResolver Resolver{Target->Tcp.Controller};
  ISCSI_SESSION_SETTINGS& Settings = Attempt.SessionConfigData;
  Settings.TargetIsUrl = 1;
  // The address is cleared first because the configured one ends in 2 as well. The 2 expected
  // below can then come only from the resolver's 10.0.2.2.
  Settings.TargetIp = {};
  std::strcpy(Settings.TargetUrl, "disk.example");
  ASSERT_EQ(IScsiSessionOpen(Session), EFI_SUCCESS);
  EXPECT_EQ(Settings.TargetIp.v4.Addr[3], 2);
  EXPECT_EQ(Target->Tcp.Configs4[0].AccessPoint.RemoteAddress.Addr[3], 2);
  ASSERT_EQ(Resolver.Servers.size(), 1u);
  EXPECT_EQ(Resolver.Servers[0].Addr[3], 3);
  EXPECT_FALSE(Resolver.Seen.UseDefaultSetting);
  EXPECT_TRUE(Resolver.Seen.EnableDnsCache);
  // 17 is the IP protocol number of UDP.
  EXPECT_EQ(Resolver.Seen.Protocol, 17);
  EXPECT_EQ(Resolver.Seen.StationIp.Addr[3], 15);
  EXPECT_EQ(Resolver.Children, 0u);
  IScsiSessionTearDown(Session);

  std::strcpy(Settings.TargetUrl, "nowhere.example");
  // The resolver's EFI_NOT_FOUND does not reach the caller, who sees EFI_OUT_OF_RESOURCES and a
  // line in the debug log.
  EXPECT_EQ(IScsiSessionOpen(Session), EFI_OUT_OF_RESOURCES);
  EXPECT_NE(Machine().DebugLog.find(
                "The configuration of Target address or DNS server address is invalid!"),
            std::string::npos);
  // The DNS child has to be destroyed after a failed lookup too.
  EXPECT_EQ(Resolver.Children, 0u);
}

}  // namespace
