// The proxy's reading of what a client or an upstream sends: a request head of any bytes (parsed
// or refused, never more), its framing, and a chunked body followed as it streams past, which
// must take the same bytes and give the same data however the stream is cut.
#include <string>

#include "proxy/http_head.h"
#include "tests/fuzz/fuzz_support.h"

using namespace drelk::proxy;
using drelk::fuzz::Require;
using drelk::fuzz::View;

namespace {

// A parsed head goes on as it came: its serialized form parses to the same line and fields.
void CheckHead(std::string_view in) {
  const size_t end = HeadEnd(in);
  std::string why;
  std::optional<Head> head =
      ParseRequestHead(end == std::string_view::npos ? in : in.substr(0, end - 4), why);
  if (!head) {
    Require(!why.empty(), "a refused head says why");
    return;
  }
  const std::string again = head->Serialize();
  Require(again.starts_with(head->startLine + "\r\n"), "the start line goes first, as received");
  Require(HeadEnd(again) == again.size(), "the serialized head ends at its blank line");
  std::optional<Head> reparsed = ParseRequestHead(again.substr(0, again.size() - 4), why);
  Require(reparsed.has_value(), "what went on parses again");
  Require(reparsed->fields.size() == head->fields.size(), "the same fields");
  for (size_t i = 0; i < head->fields.size(); ++i)
    Require(reparsed->fields[i].name == head->fields[i].name &&
                reparsed->fields[i].value == head->fields[i].value,
            "each field the same, in order");
  std::optional<Framing> framing = RequestFraming(*head, why);
  Require(framing.has_value() || !why.empty(), "a refused framing says why");
  const std::vector<Field> kept = EndToEndFields(*head, true);
  Require(kept.size() <= head->fields.size(), "hop-by-hop fields are only ever dropped");
}

// The same stream fed whole and a byte or a few at a time.
void CheckChunked(std::string_view in, size_t step) {
  ChunkedReader whole, pieces;
  std::string wholeData, piecesData;
  const size_t used = whole.Feed(in, &wholeData);
  size_t usedInPieces = 0;
  while (usedInPieces < in.size() && !pieces.Done() && !pieces.Failed()) {
    const std::string_view piece = in.substr(usedInPieces, step);
    const size_t took = pieces.Feed(piece, &piecesData);
    Require(took <= piece.size(), "a feed takes no more than it is given");
    usedInPieces += took;
    if (took < piece.size()) break;
  }
  Require(used <= in.size(), "the body is within the stream");
  Require(whole.Done() == pieces.Done() && whole.Failed() == pieces.Failed(),
          "the same end however the stream is cut");
  if (whole.Done()) Require(used == usedInPieces, "the body ends at the same byte");
  if (!whole.Failed() && !pieces.Failed()) Require(wholeData == piecesData, "the same data");
  Require(wholeData.size() <= used, "the data is no longer than its framing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = View(data, size);
  CheckHead(in);
  CheckChunked(in, 1);
  CheckChunked(in, 1 + (size % 7));
  return 0;
}
