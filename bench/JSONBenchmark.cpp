// Reading an API body into JSONValue and writing it back as on the output
// line, beside simdjson's bare DOM parse of the same bytes (the floor for
// reading). The body comes from bench/make_api_records.py; its path is in
// QUENDALINE_BENCH_BODY.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "values/JSONValue.h"

namespace {

// Shared, as the program holds a response body: a decoded document keeps it
// and leaves its long strings in it.
const std::shared_ptr<const std::string>& sharedBody() {
  static const std::shared_ptr<const std::string> bytes = [] {
    const char* path = std::getenv("QUENDALINE_BENCH_BODY");
    if (!path) throw std::runtime_error("set QUENDALINE_BENCH_BODY to a JSON file");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string result = text.str();
    result.reserve(result.size() + simdjson::SIMDJSON_PADDING);
    return std::make_shared<const std::string>(std::move(result));
  }();
  return bytes;
}

const std::string& body() { return *sharedBody(); }

// A memory figure of /proc/self/status in bytes: "VmRSS:" now, "VmHWM:" the
// high-water mark, resettable through /proc/self/clear_refs so each
// benchmark measures its own peak.
long statusBytes(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long kilobytes = 0;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, field, length) == 0) kilobytes = std::atol(line + length);
  }
  std::fclose(status);
  return kilobytes * 1024;
}

long peakResidentBytes() { return statusBytes("VmHWM:"); }
long residentBytes() { return statusBytes("VmRSS:"); }

void resetPeak() {
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

// Resident memory once the body is loaded and before anything is decoded:
// the reader keeps its buffers between documents, so a later benchmark's
// peak counts what an earlier one left behind.
long startBaseline() {
  static const long baseline = (body(), residentBytes());
  return baseline;
}

void reportMemory(benchmark::State& state, long baseline) {
  state.counters["peak_MiB"] = static_cast<double>(peakResidentBytes() - baseline) / 1048576.0;
  state.counters["peak_per_body"] =
      static_cast<double>(peakResidentBytes() - baseline) / static_cast<double>(body().size());
}

// The peak of the first document, as in a run of the program, which reads
// one body. Documents read one after another in the same process add to the
// later peak what the allocator keeps of the earlier ones' freed blocks
// (glibc raises its threshold for fresh mappings once a large block is
// freed), so that peak is reported apart.
void reportFirstAndRepeated(benchmark::State& state, long baseline, long firstPeak) {
  const double repeated = static_cast<double>(peakResidentBytes() - baseline);
  state.counters["peak_MiB"] = static_cast<double>(firstPeak - baseline) / 1048576.0;
  state.counters["peak_per_body"] =
      static_cast<double>(firstPeak - baseline) / static_cast<double>(body().size());
  state.counters["repeated_peak_per_body"] = repeated / static_cast<double>(body().size());
}

// decode, then the output line's form of the value; the value is destroyed
// inside the loop, as in a run.
void DecodeAndEncodeSorted(benchmark::State& state) {
  const std::string& bytes = body();
  long baseline = startBaseline();
  resetPeak();
  static const long firstPeak = [] {
    quendaline::JSONValue value = quendaline::JSONValue::decode(sharedBody());
    std::string text = value.encoded(true);
    benchmark::DoNotOptimize(text.data());
    return peakResidentBytes();
  }();
  for (auto _ : state) {
    quendaline::JSONValue value = quendaline::JSONValue::decode(sharedBody());
    std::string text = value.encoded(true);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  reportFirstAndRepeated(state, baseline, firstPeak);
}

// The two halves apart, to see where the time goes.
void Decode(benchmark::State& state) {
  const std::string& bytes = body();
  long baseline = startBaseline();
  resetPeak();
  for (auto _ : state) {
    quendaline::JSONValue value = quendaline::JSONValue::decode(sharedBody());
    benchmark::DoNotOptimize(&value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  reportMemory(state, baseline);
}

void EncodeSorted(benchmark::State& state) {
  const std::string& bytes = body();
  long baseline = startBaseline();
  quendaline::JSONValue value = quendaline::JSONValue::decode(sharedBody());
  resetPeak();
  for (auto _ : state) {
    std::string text = value.encoded(true);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  reportMemory(state, baseline);
}

void SimdjsonDOMParse(benchmark::State& state) {
  const std::string& bytes = body();
  simdjson::dom::parser parser;
  long baseline = startBaseline();
  resetPeak();
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(bytes.data(), bytes.size(), false).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson refused the body");
      break;
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  reportMemory(state, baseline);
}

// Memory figures are only clean for the first benchmark a process runs: the
// allocator and quendaline's reader keep memory between them. bench/json.sh
// runs each one in a process of its own.
BENCHMARK(DecodeAndEncodeSorted)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Decode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(EncodeSorted)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(SimdjsonDOMParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
