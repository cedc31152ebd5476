// The language-server client loop's receiving side: 1,000 publications of
// 500 diagnostics each through the Content-Length framing, the JSON-RPC
// endpoint and the published-diagnostics handler, in pieces the size a pipe
// read hands over. Reported as messages and bytes per second.
#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <memory>
#include <string>

#include "core/json.h"
#include "lsp/lsp_framing.h"
#include "lsp/lsp_server.h"

namespace {

namespace json = boost::json;

// The whole input is built before timing starts. File names repeat after 50 messages, so 1,000
// messages publish each of 50 files 20 times, and the later ones replace or update known files
// instead of adding new ones. Severities run through 1 to 4.
std::string publications(int messages, int diagnostics) {
  std::string stream;
  for (int m = 0; m < messages; ++m) {
    json::array list;
    for (int d = 0; d < diagnostics; ++d) {
      json::object range;
      range["start"] = json::object{{"line", d}, {"character", 4}};
      range["end"] = json::object{{"line", d}, {"character", 12}};
      json::object diag;
      diag["range"] = std::move(range);
      diag["severity"] = 1 + d % 4;
      diag["source"] = "bench";
      diag["message"] = "use of undeclared identifier 'value_" + std::to_string(d) + "'";
      list.push_back(std::move(diag));
    }
    json::object params;
    params["uri"] = "file:///work/project/src/file_" + std::to_string(m % 50) + ".c";
    params["version"] = m;
    params["diagnostics"] = std::move(list);
    json::object message;
    message["jsonrpc"] = "2.0";
    message["method"] = "textDocument/publishDiagnostics";
    message["params"] = std::move(params);
    // The frames lie back to back with nothing between them, as on a pipe.
    stream += qv::lsp::lsp_frame(qv::core::to_json(message));
  }
  return stream;
}

void BM_PublicationsThroughFramingAndDispatch(benchmark::State& state) {
  constexpr int kMessages = 1000;
  const std::string stream = publications(kMessages, 500);
  constexpr std::size_t kRead = 64 * 1024;
  for (auto _ : state) {
    // A fresh state and connection each round keep one round's published files and message count
    // out of the next.
    auto shared = std::make_shared<qv::lsp::LspShared>();
    // Nobody answers here; /dev/null is a valid descriptor for whatever the connection may write.
    qv::lsp::LspConnection connection(qv::core::UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)), shared);
    for (std::size_t at = 0; at < stream.size(); at += kRead) {
      // One message is about 80 KB, more than a 64 KiB piece, so feed has to carry unfinished
      // frames from call to call. substr shortens the last piece to what is left.
      if (!connection.feed(std::string_view(stream).substr(at, kRead))) state.SkipWithError("framing failed");
    }
    // Read right after the last feed, so the check expects dispatch to be finished when feed
    // returns.
    if (shared->messages.load() != kMessages) state.SkipWithError("messages lost");
    benchmark::DoNotOptimize(shared->diagnostics.published.size());
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_PublicationsThroughFramingAndDispatch)->Unit(benchmark::kMillisecond);

}  // namespace
