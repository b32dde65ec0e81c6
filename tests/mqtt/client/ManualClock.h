// A manual IMQTTTimers for the client tests: time moves only when the test
// advances it, and every timer due on the way expires in deadline order (ties
// in arming order), each at its exact moment. Arming replaces, killing an idle
// timer is harmless. Draws come from an engine the test seeds (SeedRandom), or are
// the middle of the range, so a test that does not look at a spread delay sees its mean.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "MQTTLink.h"

class TManualClock : public IMQTTTimers {
 public:
  void Arm(int anID, std::uint32_t aMilliseconds) override { FArmed[anID] = {FNow + aMilliseconds, ++FSequence}; }
  void Kill(int anID) override { FArmed.erase(anID); }
  std::uint32_t Draw(std::uint32_t aBound) override {
    const std::uint32_t Value =
        FRandom ? std::uniform_int_distribution<std::uint32_t>(0, aBound)(*FRandom) : aBound / 2;
    Draws.push_back({aBound, Value});
    return Value;
  }
  void SeedRandom(std::uint32_t aSeed) { FRandom.emplace(aSeed); }

  struct TDraw {
    std::uint32_t Bound;
    std::uint32_t Value;
  };
  // Every draw so far, in order.
  std::vector<TDraw> Draws;

  // Moves time on by aMilliseconds, firing every timer due on the way, also
  // those armed by an expiry within the span.
  void Advance(std::uint64_t aMilliseconds) {
    const std::uint64_t Target = FNow + aMilliseconds;
    while (true) {
      const std::optional<int> Due = NextDue(Target);
      if (!Due) break;
      // The event loop's earlier work may kill or re-arm the timer: look again.
      if (BeforeExpiry) BeforeExpiry();
      if (NextDue(Target) != Due) continue;
      const auto It = FArmed.find(*Due);
      FNow = It->second.Deadline;
      FArmed.erase(It);
      if (OnExpired) OnExpired(*Due);
    }
    FNow = Target;
  }

  std::uint64_t Now() const { return FNow; }
  bool Armed(int anID) const { return FArmed.count(anID) != 0; }
  // Milliseconds until the timer expires, when armed.
  std::optional<std::uint64_t> Remaining(int anID) const {
    const auto It = FArmed.find(anID);
    if (It == FArmed.end()) return std::nullopt;
    return It->second.Deadline - FNow;
  }

  // Runs before each expiry: the place for work that the event loop would do
  // first (a requested delayed close).
  std::function<void()> BeforeExpiry;

 private:
  std::optional<int> NextDue(std::uint64_t aTarget) const {
    std::optional<int> Due;
    std::uint64_t DueDeadline = 0;
    std::uint64_t DueSequence = 0;
    for (const auto& [ID, Arming] : FArmed) {
      if (Arming.Deadline > aTarget) continue;
      if (!Due || std::tie(Arming.Deadline, Arming.Sequence) < std::tie(DueDeadline, DueSequence)) {
        Due = ID;
        DueDeadline = Arming.Deadline;
        DueSequence = Arming.Sequence;
      }
    }
    return Due;
  }

  struct TArming {
    std::uint64_t Deadline;
    std::uint64_t Sequence;
  };
  std::map<int, TArming> FArmed;
  std::optional<std::minstd_rand> FRandom;
  std::uint64_t FNow = 0;
  std::uint64_t FSequence = 0;
};
