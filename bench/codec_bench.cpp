// The message codec against the JSON library's own floor: decode + encode of an already parsed
// value, compared with parse + dump of the same text.

#include <benchmark/benchmark.h>

#include "message_samples.hpp"

namespace {

using nlohmann::json;

// The sample goes through the codec once, before the timed loop, so the library works on exactly
// the text that the codec writes. Each pass then builds a fresh value from that text and dumps it
// again. Bytes per second count the text length once per pass, although it is both read and
// written.
template <class Message>
void parse_and_dump(benchmark::State& state, const Message& sample) {
  const std::string text = json(sample).dump();
  for (auto _ : state) {
    json parsed = json::parse(text);
    std::string out = parsed.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The conversions to and from the message type are all that is timed, since the value is parsed
// beforehand.
template <class Message>
void decode_and_encode(benchmark::State& state, const Message& sample) {
  const json parsed = sample;
  // No text is handled in the loop. The dumped size only gives the throughput the same byte count
  // as parse_and_dump has for this sample, so the two rates can be compared directly.
  const std::size_t size = parsed.dump().size();
  for (auto _ : state) {
    Message decoded = parsed.get<Message>();
    json encoded = decoded;
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Sets no byte count, so it reports time only, as encode_only does.
template <class Message>
void decode_only(benchmark::State& state, const Message& sample) {
  const json parsed = sample;
  for (auto _ : state) benchmark::DoNotOptimize(parsed.get<Message>());
}

template <class Message>
void encode_only(benchmark::State& state, const Message& sample) {
  for (auto _ : state) {
    json encoded = sample;
    benchmark::DoNotOptimize(encoded);
  }
}

// Built once, before main runs, and passed by const reference, so the benchmarks of one message
// type share the same input.
const auto state_sample = kestrun::bench::sample_state();
const auto order_sample = kestrun::bench::sample_order();

void BM_State_JsonParseDump(benchmark::State& s) { parse_and_dump(s, state_sample); }
void BM_State_CodecDecodeEncode(benchmark::State& s) { decode_and_encode(s, state_sample); }
void BM_State_CodecDecode(benchmark::State& s) { decode_only(s, state_sample); }
void BM_State_CodecEncode(benchmark::State& s) { encode_only(s, state_sample); }
void BM_Order_JsonParseDump(benchmark::State& s) { parse_and_dump(s, order_sample); }
void BM_Order_CodecDecodeEncode(benchmark::State& s) { decode_and_encode(s, order_sample); }
void BM_Order_CodecDecode(benchmark::State& s) { decode_only(s, order_sample); }
void BM_Order_CodecEncode(benchmark::State& s) { encode_only(s, order_sample); }

}  // namespace

BENCHMARK(BM_State_JsonParseDump);
BENCHMARK(BM_State_CodecDecodeEncode);
BENCHMARK(BM_State_CodecDecode);
BENCHMARK(BM_State_CodecEncode);
BENCHMARK(BM_Order_JsonParseDump);
BENCHMARK(BM_Order_CodecDecodeEncode);
BENCHMARK(BM_Order_CodecDecode);
BENCHMARK(BM_Order_CodecEncode);

BENCHMARK_MAIN();
