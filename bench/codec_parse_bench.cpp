// Parse throughput of TMQTTParser against memcpy of the same bytes in the same
// pieces (the physical limit: every byte read once and written once, into a
// reused buffer the size of one piece). Prints a table and a closing RESULT
// line; asserts nothing. Names given as arguments run only those loads (for a
// profiler); without arguments every load runs.
//
//   a    1,000,000 QoS 1 PUBLISH, 10-byte topic, 64-byte payload, random pieces of 1..4096 bytes
//   b    QoS 1 PUBLISH with a 64 KiB payload, random pieces of 1..4096 bytes
//   b64k the same stream read 64 KiB at a time
//   c    QoS 1 PUBLISH with a 2 KiB payload, random pieces of 1..4096 bytes
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "uMQTT.h"

namespace {

using TClock = std::chrono::steady_clock;

struct TWorkload {
  const char* Key;
  std::string Stream;
  std::vector<std::size_t> Pieces;
  std::size_t Packets;
  std::size_t CarriedPerPacket;  // topic and payload bytes of one packet
};

std::string PublishStream(std::size_t aPackets, std::size_t aTopicSize, std::size_t aPayloadSize) {
  TMQTTParser Builder;
  Builder.SendPublish(1, std::string(aTopicSize, 't'), std::string(aPayloadSize, 'p'), qtAT_LEAST_ONCE, false,
                      false);
  const std::string& Packet = Builder.TxStream();
  std::string Stream;
  Stream.reserve(Packet.size() * aPackets);
  for (std::size_t I = 0; I < aPackets; ++I) Stream += Packet;
  return Stream;
}

std::vector<std::size_t> RandomPieces(std::size_t aTotal, std::size_t aMax, unsigned aSeed) {
  std::mt19937 Rng(aSeed);
  std::uniform_int_distribution<std::size_t> Size(1, aMax);
  std::vector<std::size_t> Pieces;
  for (std::size_t Done = 0; Done < aTotal;) {
    Pieces.push_back(std::min(Size(Rng), aTotal - Done));
    Done += Pieces.back();
  }
  return Pieces;
}

std::vector<std::size_t> FixedPieces(std::size_t aTotal, std::size_t aSize) {
  std::vector<std::size_t> Pieces(aTotal / aSize, aSize);
  if (aTotal % aSize) Pieces.push_back(aTotal % aSize);
  return Pieces;
}

template <typename F>
double Seconds(F&& aRun) {
  const auto Start = TClock::now();
  aRun();
  return std::chrono::duration<double>(TClock::now() - Start).count();
}

struct TFigures {
  double ParseMBs, ParsePacketsPerSec, CopyMBs, CopyPacketsPerSec;
};

// Best of several runs, parse and memcpy taking turns: the machine is shared,
// the fastest run is the one least disturbed by others, and taking turns lets
// both sides meet the same disturbances.
TFigures Measure(const TWorkload& W, int aRuns) {
  std::size_t Published = 0;
  std::size_t Carried = 0;
  TMQTTParser Parser;
  Parser.OnPublish = [&](std::uint16_t, const std::string& aTopic, const std::string& aMessage) {
    ++Published;
    Carried += aTopic.size() + aMessage.size();
  };
  const auto Parse = [&] {
    Published = 0;
    Carried = 0;
    const char* Pos = W.Stream.data();
    for (std::size_t Piece : W.Pieces) {
      Parser.Parse(std::string_view(Pos, Piece));
      Pos += Piece;
    }
  };

  const std::size_t MaxPiece = *std::max_element(W.Pieces.begin(), W.Pieces.end());
  std::vector<char> Sink(MaxPiece);
  const auto Copy = [&] {
    const char* Pos = W.Stream.data();
    for (std::size_t Piece : W.Pieces) {
      std::memcpy(Sink.data(), Pos, Piece);
      Pos += Piece;
      asm volatile("" : : "r"(Sink.data()) : "memory");
    }
  };

  double ParseSeconds = 1e30;
  double CopySeconds = 1e30;
  for (int I = 0; I < aRuns; ++I) {
    ParseSeconds = std::min(ParseSeconds, Seconds(Parse));
    if (Published != W.Packets || Carried != W.Packets * W.CarriedPerPacket) {
      std::fprintf(stderr, "%s: %zu packets with %zu topic and payload bytes decoded, %zu with %zu expected\n",
                   W.Key, Published, Carried, W.Packets, W.Packets * W.CarriedPerPacket);
      std::exit(1);
    }
    CopySeconds = std::min(CopySeconds, Seconds(Copy));
  }
  const double MB = static_cast<double>(W.Stream.size()) / 1e6;
  return {MB / ParseSeconds, static_cast<double>(W.Packets) / ParseSeconds, MB / CopySeconds,
          static_cast<double>(W.Packets) / CopySeconds};
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::size_t SmallPackets = 1'000'000;
  constexpr std::size_t LargePackets = 2'048;
  constexpr std::size_t MediumPackets = 65'536;
  const std::vector<std::string> Chosen(argv + 1, argv + argc);
  const auto Wanted = [&](const char* aKey) {
    return Chosen.empty() || std::find(Chosen.begin(), Chosen.end(), aKey) != Chosen.end();
  };
  std::vector<TWorkload> Workloads;
  if (Wanted("a")) {
    TWorkload W{"a", PublishStream(SmallPackets, 10, 64), {}, SmallPackets, 10 + 64};
    W.Pieces = RandomPieces(W.Stream.size(), 4096, 1);
    Workloads.push_back(std::move(W));
  }
  if (Wanted("b") || Wanted("b64k")) {
    const std::string Stream = PublishStream(LargePackets, 10, 64 * 1024);
    const std::size_t Carried = 10 + 64 * 1024;
    if (Wanted("b")) Workloads.push_back({"b", Stream, RandomPieces(Stream.size(), 4096, 2), LargePackets, Carried});
    if (Wanted("b64k"))
      Workloads.push_back({"b64k", Stream, FixedPieces(Stream.size(), 64 * 1024), LargePackets, Carried});
  }
  if (Wanted("c")) {
    TWorkload W{"c", PublishStream(MediumPackets, 10, 2 * 1024), {}, MediumPackets, 10 + 2 * 1024};
    W.Pieces = RandomPieces(W.Stream.size(), 4096, 3);
    Workloads.push_back(std::move(W));
  }

  std::printf("%-5s %10s %12s | %14s %16s | %14s %16s | %9s\n", "load", "packets", "stream MB", "parse MB/s",
              "parse packets/s", "memcpy MB/s", "memcpy packets/s", "ratio");
  std::string Result = "RESULT";
  for (const TWorkload& W : Workloads) {
    const TFigures F = Measure(W, 9);
    const double Ratio = F.ParseMBs / F.CopyMBs;
    std::printf("%-5s %10zu %12.1f | %14.0f %16.0f | %14.0f %16.0f | %9.3f\n", W.Key, W.Packets,
                static_cast<double>(W.Stream.size()) / 1e6, F.ParseMBs, F.ParsePacketsPerSec, F.CopyMBs,
                F.CopyPacketsPerSec, Ratio);
    char Fields[256];
    std::snprintf(Fields, sizeof Fields, " %s_parse_mbps=%.0f %s_parse_pps=%.0f %s_memcpy_mbps=%.0f %s_ratio=%.3f",
                  W.Key, F.ParseMBs, W.Key, F.ParsePacketsPerSec, W.Key, F.CopyMBs, W.Key, Ratio);
    Result += Fields;
  }
  std::printf("%s\n", Result.c_str());
  return 0;
}
