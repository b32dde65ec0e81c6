/*
 * Converts between spaced hex text and raw bytes, and records parser events as text lines.
 * TEventLog's constructor installs one lambda on each TMQTTParser hook it knows. Each lambda
 * formats the event's arguments into a line appended to Lines. Header lines are pushed directly;
 * every other event goes through Add, which appends the parser's Rx fields as read at that moment.
 * The lambdas capture this and the log keeps a reference to the parser, so the log must stay alive
 * while the parser can still fire those hooks. A hook assigned after construction replaces the
 * log's.
 */
#include "EventLog.h"

#include <stdexcept>

// Keeps the first digit of each pair in High (-1 while no digit is pending), so spaces may fall
// anywhere, even between the two digits of one byte. Any other non-hex character, or a lone
// trailing digit, throws std::invalid_argument.
std::string FromHex(std::string_view aHex) {
  std::string Result;
  int High = -1;
  for (char C : aHex) {
    if (C == ' ') continue;
    int Nibble;
    if (C >= '0' && C <= '9') Nibble = C - '0';
    else if (C >= 'A' && C <= 'F') Nibble = C - 'A' + 10;
    else if (C >= 'a' && C <= 'f') Nibble = C - 'a' + 10;
    else throw std::invalid_argument("not a hex digit in " + std::string(aHex));
    if (High < 0) {
      High = Nibble;
    } else {
      // For example "4D" gives 4 * 16 + 13 = 77.
      Result.push_back(static_cast<char>(High * 16 + Nibble));
      High = -1;
    }
  }
  if (High >= 0) throw std::invalid_argument("odd number of hex digits in " + std::string(aHex));
  return Result;
}

// Writes uppercase pairs separated by single spaces with no trailing space; empty input gives an
// empty string, which is why an empty payload logs as "msg=[]".
std::string ToHex(std::string_view aBytes) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Result;
  // Iterating as unsigned char keeps bytes of 0x80 and above in 0..255, so both shifts index
  // inside Digits (0xFF gives 'F','F').
  for (unsigned char C : aBytes) {
    // The separator goes only before the second and later bytes.
    if (!Result.empty()) Result.push_back(' ');
    Result.push_back(Digits[C >> 4]);
    Result.push_back(Digits[C & 0x0F]);
  }
  return Result;
}

namespace {

// "PUBLISH q1 dup retain": the type, the QoS ordinal, and the flags that are set.
std::string Describe(TMQTTMessageType aType, bool aDup, TMQTTQOSType aQos, bool aRetain) {
  // std::to_string prints the QoS enum's numeric value, and " dup" and " retain" appear only when
  // set, so a plain QoS 0 packet reads "PUBLISH q0".
  return std::string(MessageTypeTexts[aType]) + " q" + std::to_string(aQos) + (aDup ? " dup" : "") +
         (aRetain ? " retain" : "");
}

// Each item prints as 'text':tag. Size above 1 means an item already follows "[", so commas fall
// only between items, and an empty list gives "[]".
std::string Topics(const TMQTTTopicList& aTopics) {
  std::string Result = "[";
  for (const TMQTTTopicItem& Item : aTopics) {
    if (Result.size() > 1) Result += ",";
    Result += "'" + Item.Text + "':" + std::to_string(Item.Tag);
  }
  return Result + "]";
}

}  // namespace

TEventLog::TEventLog(TMQTTParser& aParser) : FParser(aParser) {
  TMQTTParser& P = aParser;
  // Header lines bypass Add and so carry no "@" suffix; the arguments already are the fields being
  // decoded.
  P.OnHeader = [this](TMQTTMessageType aType, bool aDup, TMQTTQOSType aQos, bool aRetain) {
    Lines.push_back("Header " + Describe(aType, aDup, aQos, aRetain));
  };
  P.OnConnAck = [this](std::uint8_t aCode) { Add("ConnAck " + std::to_string(aCode)); };
  P.OnPublish = [this](std::uint16_t anID, const std::string& aTopic, const std::string& aMessage) {
    Add("Publish id=" + std::to_string(anID) + " topic='" + aTopic + "' msg=[" + ToHex(aMessage) + "]");
  };
  P.OnPubAck = [this](std::uint16_t anID) { Add("PubAck " + std::to_string(anID)); };
  P.OnPubRec = [this](std::uint16_t anID) { Add("PubRec " + std::to_string(anID)); };
  P.OnPubRel = [this](std::uint16_t anID) { Add("PubRel " + std::to_string(anID)); };
  P.OnPubComp = [this](std::uint16_t anID) { Add("PubComp " + std::to_string(anID)); };
  P.OnUnsubAck = [this](std::uint16_t anID) { Add("UnsubAck " + std::to_string(anID)); };
  P.OnSubAck = [this](std::uint16_t anID, const std::vector<TMQTTQOSType>& aQoss) {
    std::string Line = "SubAck " + std::to_string(anID) + " [";
    // Grants are joined with commas, e.g. "SubAck 5 [1,3,128,255]"; an empty vector gives "[]".
    for (std::size_t I = 0; I < aQoss.size(); ++I) Line += std::string(I ? "," : "") + std::to_string(aQoss[I]);
    Add(Line + "]");
  };
  P.OnSubscribe = [this](std::uint16_t anID, const TMQTTTopicList& aTopics) {
    Add("Subscribe " + std::to_string(anID) + " " + Topics(aTopics));
  };
  P.OnUnsubscribe = [this](std::uint16_t anID, const TMQTTTopicList& aTopics) {
    Add("Unsubscribe " + std::to_string(anID) + " " + Topics(aTopics));
  };
  P.OnPing = [this] { Add("Ping"); };
  P.OnPingResp = [this] { Add("PingResp"); };
  P.OnDisconnect = [this] { Add("Disconnect"); };
  P.OnSetWill = [this](const std::string& aTopic, const std::string& aMessage, TMQTTQOSType aQos, bool aRetain) {
    // The bool indexes YesNoTexts directly, so false selects entry 0 and true entry 1.
    Add("SetWill topic='" + aTopic + "' msg='" + aMessage + "' qos=" + std::to_string(aQos) +
        " retain=" + YesNoTexts[aRetain]);
  };
  // Builds one handler per name so OnConnect and OnBrokerConnect share a single format and differ
  // only in the leading word. aName is captured as a pointer, which suits the string literals
  // passed below.
  const auto Connect = [this](const char* aName) {
    return [this, aName](const std::string& aProtocol, std::uint8_t aVersion, const std::string& aClientID,
                         const std::string& aUserName, const std::string& aPassword, std::uint16_t aKeepAlive,
                         bool aClean) {
      Add(std::string(aName) + " protocol='" + aProtocol + "' version=" + std::to_string(aVersion) + " client='" +
          aClientID + "' user='" + aUserName + "' password='" + aPassword +
          "' keepalive=" + std::to_string(aKeepAlive) + " clean=" + YesNoTexts[aClean]);
    };
  };
  P.OnConnect = Connect("Connect");
  P.OnBrokerConnect = Connect("BrokerConnect");
  P.OnProtocolError = [this] { Add("ProtocolError"); };
  P.OnPublishSkipped = [this](std::uint16_t anID, std::size_t aSize) {
    Add("PublishSkipped id=" + std::to_string(anID) + " size=" + std::to_string(aSize));
  };
}

// The suffix is read when the hook fires, not when the packet started; a handler that resets the
// parser first changes what later lines show.
void TEventLog::Add(std::string aLine) {
  // The Rx fields as a handler would read them at this moment.
  Lines.push_back(std::move(aLine) + " @" + Describe(FParser.RxMsg, FParser.RxDup, FParser.RxQos, FParser.RxRetain));
}

// Every line, the last included, ends in "\n"; an empty log gives an empty string.
std::string TEventLog::Text() const {
  std::string Result;
  for (const std::string& Line : Lines) Result += Line + "\n";
  return Result;
}
