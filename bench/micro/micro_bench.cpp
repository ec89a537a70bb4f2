// Microbenchmarks: indexing a payload of many entries, the lenient UTF-8 decoder,
// and digest-to-text. Inputs are built once per benchmark, outside the timed loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "payload_index.hpp"
#include "text.hpp"

namespace {

void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// A payload of `count` entries shaped like a real one: stored paths such as
// ".\data\set07\group3\item01234.txt", a short stream and a 32-character digest.
// Indexing never decodes streams, so their bytes need not be valid Brotli.
std::string make_payload(std::size_t count) {
  std::string payload(PAYLOAD_MAGIC);
  const std::string stream(48, '\x5a');
  const std::string digest = "0123456789abcdef0123456789abcdef";
  char path[64];
  for (std::size_t i = 0; i < count; ++i) {
    const int n =
        std::snprintf(path, sizeof path, ".\\data\\set%02zu\\group%zu\\item%05zu.txt", i % 20, (i / 20) % 5, i);
    put_be32(payload, static_cast<std::uint32_t>(n));
    payload.append(path, static_cast<std::size_t>(n));
    put_be32(payload, static_cast<std::uint32_t>(stream.size()));
    payload += stream;
    payload += digest;
  }
  payload += PAYLOAD_MAGIC;
  payload += ".\\app.exe";
  return payload;
}

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void BM_IndexPayload(benchmark::State& state) {
  const std::string payload = make_payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    PayloadIndex reader;
    const std::optional<std::string> error = index_payload(bytes(payload), reader);
    if (error || reader.files.size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("the payload did not index");
      break;
    }
    benchmark::DoNotOptimize(reader.files.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(BM_IndexPayload)->Arg(10000)->Unit(benchmark::kMillisecond);

// Text of each kind decode_lenient meets: an ASCII stored path, well-formed
// multi-byte UTF-8, and bytes that are mostly ill-formed.
std::string lenient_input(int kind) {
  switch (kind) {
    case 0: return ".\\data\\fonts\\truetype\\dejavu\\DejaVuSans-Bold.ttf";
    case 1: {
      std::string s;
      while (s.size() < 1024) s += "Grüße, κόσμε, こんにちは, Привет — ";
      return s;
    }
    default: {
      std::string s;
      std::uint32_t x = 12345;
      for (int i = 0; i < 1024; ++i) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>(0x80 | ((x >> 16) & 0x7F));  // continuation bytes and leads, rarely whole
      }
      return s;
    }
  }
}

void BM_DecodeLenient(benchmark::State& state) {
  const std::string input = lenient_input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string out = text::decode_lenient(bytes(input));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
  static const char* const LABELS[] = {"ascii path", "multi-byte UTF-8", "ill-formed"};
  state.SetLabel(LABELS[state.range(0)]);
}
BENCHMARK(BM_DecodeLenient)->Arg(0)->Arg(1)->Arg(2);

void BM_HexLower(benchmark::State& state) {
  std::uint8_t digest[16];
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (auto _ : state) {
    benchmark::DoNotOptimize(digest);
    std::string hex = text::hex_lower(digest);
    benchmark::DoNotOptimize(hex.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HexLower);

}  // namespace

BENCHMARK_MAIN();
