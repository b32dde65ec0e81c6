// The two services the MQTT client needs from its platform: one TCP link with
// asynchronous notifications, and one-shot timers told apart by an id. Both are
// delivered on the owner's thread, one event at a time. The client core knows
// nothing else of sockets or clocks, so tests drive it with a fake link and a
// manual clock, and the Qt binding drives it with one socket transport and QTimer.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

class IMQTTLink {
 public:
  enum class TState { Closed, Connecting, Connected };

  virtual ~IMQTTLink() = default;

  // Starts an asynchronous connection; its end is reported by OnConnected.
  // Throws std::runtime_error when the attempt cannot even start (empty host,
  // unusable port); nothing is reported through the events then.
  virtual void Connect(const std::string& aHost, std::uint16_t aPort) = 0;
  virtual TState State() const = 0;
  // Takes a copy of the bytes before it returns. When it finds the connection
  // reset or aborted it closes the link and raises OnClosed before returning.
  virtual void Send(std::string_view aBytes) = 0;
  // Closes after the current event has returned; no effect on a closed link.
  virtual void CloseDelayed() = 0;
  // Closes at once, raising no event.
  virtual void Close() = 0;
  virtual std::uint16_t LocalPort() const = 0;
  // Why the last attempt failed when the link knows more than its error code
  // (a secure channel that could not be set up); empty otherwise.
  virtual std::string FailureText() const { return {}; }

  // Once per attempt; anError 0 means connected. After a failed attempt the
  // link closes itself and raises OnClosed.
  std::function<void(int anError)> OnConnected;
  // Every byte pending on the connection, in one piece.
  std::function<void(std::string_view aBytes)> OnData;
  // Once whenever a connection or attempt ends, for whatever reason.
  std::function<void(int anError)> OnClosed;
};

class IMQTTTimers {
 public:
  virtual ~IMQTTTimers() = default;
  // Arms timer anID to expire once after aMilliseconds; replaces an earlier arming.
  virtual void Arm(int anID, std::uint32_t aMilliseconds) = 0;
  // Harmless when the timer is not armed.
  virtual void Kill(int anID) = 0;
  // A whole number drawn evenly from 0 to aBound, both included, for delays that many
  // clients must not share. By default from an engine seeded once per object from
  // std::random_device; a test's clock draws from a source it seeded itself.
  virtual std::uint32_t Draw(std::uint32_t aBound) {
    return std::uniform_int_distribution<std::uint32_t>(0, aBound)(FRandom);
  }

  std::function<void(int anID)> OnExpired;

 private:
  std::minstd_rand FRandom{std::random_device{}()};
};
