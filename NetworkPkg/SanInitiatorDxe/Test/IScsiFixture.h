// A session of the initiator's engine, set up as the controller start leaves it before the login,
// against a scripted target at 10.0.2.2:3260.
#pragma once

#include <cstring>
#include <memory>

#include <Host/DxeTest.h>
#include <Host/NoisyClock.h>

#include "../IScsiDriver.h"
#include "../IScsiLogin.h"
#include "ScriptedTarget.h"

// Holds the module state, attempt, controller and session as plain members and links them to each
// other and to a scripted target, so tests can drive the login engine without the driver model's
// start. Fresh rebuilds all of it and must come before UseChap, SetKey or DropKey, whose changes
// it discards. The session is torn down while its target still exists, both in Fresh and in the
// destructor.
class IScsiFixture : public DxeTest {
 public:
  static constexpr char kTargetName[] = "iqn.2000-01.a:b:c";

  IScsiFixture() {
    InstallNoisyClock();
    Fresh();
  }
  ~IScsiFixture() override {
    IScsiSessionTearDown(Session);
    // State is about to be destroyed, so the global must not go on pointing at it.
    mPrivate = nullptr;
  }

  // A new target and a session that has never logged in.
  void Fresh(UINT8 TcpVersion = 4) {
    IScsiSessionTearDown(Session);
    // Destroys the old target first; assigning the new one directly would have both alive at once.
    Target.reset();
    Target = std::make_unique<ScriptedTarget>(*this, TcpVersion);
    State = {};
    Attempt = {};
    Private = {};
    Session = {};
    mPrivate = &State;
    std::strcpy(State.InitiatorName, "iqn.2024-05.org.corvat:host");
    ISCSI_SESSION_SETTINGS& Settings = Attempt.SessionConfigData;
    Settings.TargetPort = 3260;
    Settings.Enabled = kIScsiEnabled;
    Settings.LocalIp.v4 = {{10, 0, 2, 15}};
    Settings.SubnetMask = {{255, 255, 255, 0}};
    Settings.TargetIp.v4 = {{10, 0, 2, 2}};
    std::strcpy(Settings.TargetName, kTargetName);
    Settings.ConnectTimeout = 1000;
    const UINT8 Isid[] = {0x80, 0x12, 0x34, 0x56, 0x78, 0x9A};
    std::memcpy(Settings.Isid, Isid, sizeof Isid);
    Attempt.AuthenticationType = kIScsiAuthNone;
    Private.Signature = ISCSI_CONTROLLER_RECORD::kSignature;
    Private.Image = gImageHandle;
    Private.Controller = Target->Tcp.Controller;
    Private.ExtScsiPassThruHandle = NewHandle();
    Private.Session = &Session;
    Session.Signature = ISCSI_SESSION_RECORD::kSignature;
    Session.Private = &Private;
    Session.ConfigData = &Attempt;
    // Has to follow the zeroing of Session above, which wipes the list heads.
    InitListHead(&Session.Conns);
    InitListHead(&Session.TcbList);
    IScsiSessionResetParameters(Session);
  }

  // Copies the secrets from the target, so both sides agree until a test changes one. Mutual
  // alters just CHAPType; the reverse name and secret are filled in either way.
  void UseChap(bool Mutual) {
    Attempt.AuthenticationType = kIScsiAuthChap;
    Target->AuthMethod = "CHAP";
    ISCSI_CHAP_SETTINGS& Chap = Attempt.AuthConfig;
    Chap.CHAPType = Mutual ? kIScsiChapMutual : kIScsiChapOneWay;
    std::strcpy(Chap.CHAPName, "initiator-user");
    std::strcpy(Chap.CHAPSecret, Target->InitiatorSecret.c_str());
    std::strcpy(Chap.ReverseCHAPName, Target->TargetChapName.c_str());
    std::strcpy(Chap.ReverseCHAPSecret, Target->TargetSecret.c_str());
  }

  // Replaces the value in place, so the order of the keys is kept; an unknown key goes to the end.
  void SetKey(const std::string& Key, const std::string& Value) {
    for (auto& Pair : Target->OperationalKeys) {
      if (Pair.first == Key) {
        Pair.second = Value;
        return;
      }
    }
    Target->OperationalKeys.emplace_back(Key, Value);
  }
  // Removes all pairs with this key and does nothing if there is none.
  void DropKey(const std::string& Key) {
    std::erase_if(Target->OperationalKeys, [&](const auto& Pair) { return Pair.first == Key; });
  }

  std::vector<TargetPdu> LoginRequests() const {
    std::vector<TargetPdu> Requests;
    for (const TargetPdu& Pdu : Target->Received) {
      // 0x03 is the opcode of an iSCSI Login Request; the copies keep the order of arrival.
      if (Pdu.Opcode() == 0x03) Requests.push_back(Pdu);
    }
    return Requests;
  }

  // Needs a session with at least one connection: on an empty list the first node is the list head
  // itself, and the result would not be a connection.
  ISCSI_CONNECTION_RECORD& Connection() {
    return *reinterpret_cast<ISCSI_CONNECTION_RECORD*>(
        reinterpret_cast<UINT8*>(GetFirstNode(&Session.Conns)) -
        offsetof(ISCSI_CONNECTION_RECORD, Link));
  }

  std::unique_ptr<ScriptedTarget> Target;
  ISCSI_MODULE_STATE State{};
  ISCSI_ATTEMPT_RECORD Attempt{};
  ISCSI_CONTROLLER_RECORD Private{};
  ISCSI_SESSION_RECORD Session{};
};
