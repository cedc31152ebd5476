// Parsing and serialising URLs as every outgoing request check does.
#include <benchmark/benchmark.h>

#include "core/url.h"

namespace {

void BM_ParseSerialize100Bytes(benchmark::State& state) {
  const std::string input = "https://api.example.com:8443/v1/chat/completions?model=some-model&stream=true#frag-0123";
  for (auto _ : state) {
    auto u = qv::core::parse_url(input);
    benchmark::DoNotOptimize(qv::core::serialize(*u));
  }
}
BENCHMARK(BM_ParseSerialize100Bytes);

void BM_ParseInternationalHost(benchmark::State& state) {
  const std::string input = "http://bücher.example/straße?q=ü";
  for (auto _ : state) benchmark::DoNotOptimize(qv::core::parse_url(input));
}
BENCHMARK(BM_ParseInternationalHost);

}  // namespace
