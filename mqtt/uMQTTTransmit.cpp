// TMQTTClient: the transmit hook every packet leaves through, and packet identifiers.
#include "uMQTTComps.h"

namespace {
// Pings at three quarters of the keep-alive: 60 s arms the timer for 45,000 ms.
constexpr std::uint32_t PingPerKeepAliveSecondMs = 750;
// Identifier 0 is excluded from the count.
constexpr std::size_t IdentifierCount = 65535;  // 1 .. 65535
}  // namespace

// Any send counts as activity, so it restarts the ping timer. When the link is not connected,
// nothing is sent and no timer changes.
void TMQTTClient::ParserSend(std::uint16_t anID, std::int32_t Retry, const std::string& aStream) {
  if (Link->State() != IMQTTLink::TState::Connected) return;

  const std::uint16_t KeepAliveSeconds = Parser.KeepAlive();
  Timers->Kill(PingTimer);
  if (KeepAliveSeconds != 0) Timers->Arm(PingTimer, KeepAliveSeconds * PingPerKeepAliveSecondMs);
  FPingDue = false;

  if (!aStream.empty()) {
    // The stream's first byte is the fixed header, which gives the type and QoS.
    const TMQTTFixedHeader Header = TMQTTFixedHeader::Read(static_cast<std::uint8_t>(aStream.front()));
    const TMQTTMessageType Type = Header.Type;
    // A QoS 0 PUBLISH, or one without an identifier, is not kept for retry.
    const bool Recorded = (Header.Qos == qtAT_LEAST_ONCE || Header.Qos == qtEXACTLY_ONCE) &&
                          (Type == mtPUBLISH || Type == mtSUBSCRIBE || Type == mtUNSUBSCRIBE) && anID != 0;
    if (Recorded) {
      InFlight.AddPacket(anID, aStream, static_cast<std::uint32_t>(Retry), Parser.RetryTime());
      MonText("Message ", anID, " created.");
      if (Parser.RetryTime() != 0) WatchRetries();
    }
    // Armed before the send: a send that finds the link reset runs the
    // closed-link handling, which must find the timer to kill.
    const bool AsksForAnswer =
        Recorded || Type == mtCONNECT || Type == mtBROKERCONNECT || Type == mtPINGREQ || Type == mtPUBREL;
    // Only one window runs at a time: a later send does not push back a deadline already armed.
    if (AsksForAnswer && KeepAliveSeconds != 0 && !FAwaitingResponse) {
      FAwaitingResponse = true;
      ArmResponseWindow();
    }
  }
  Link->Send(aStream);
}

// One deadline window lasts the keep-alive.
void TMQTTClient::ArmResponseWindow() { Timers->Arm(ResponseTimer, std::uint32_t{Parser.KeepAlive()} * 1000); }

// An entry under identifier 0 is not counted, since 0 is never handed out; at 65,535 held, none is
// left.
bool TMQTTClient::IdentifierLeft() const {
  const std::size_t Held = InFlight.DistinctIDs() - (InFlight.GetPacket(0) != nullptr ? 1 : 0);
  return Held < IdentifierCount;
}

// Returns 0 when none is free. Otherwise it steps on from the last identifier, skipping 0 and held
// ones: 65,535 wraps to 1.
std::uint16_t TMQTTClient::NextMessageID() {
  if (!IdentifierLeft()) return 0;
  do {
    ++FMessageID;
    if (FMessageID == 0) FMessageID = 1;
  } while (InFlight.GetPacket(FMessageID) != nullptr);
  return FMessageID;
}

// The handler may set CloseClient to ask for the link to be closed.
void TMQTTClient::Refuse(std::int32_t aReason) {
  bool CloseClient = false;
  if (OnFailure) OnFailure(aReason, CloseClient);
  if (CloseClient) Link->CloseDelayed();
}

// Size is checked first, so an oversized packet is reported as too large even when no identifier
// is left.
bool TMQTTClient::MayTakeIdentifier(bool aPacketFits) {
  if (!aPacketFits) {
    Refuse(FailurePacketTooLarge);
    return false;
  }
  if (!IdentifierLeft()) {
    Refuse(FailureNoFreeIdentifier);
    return false;
  }
  return true;
}
