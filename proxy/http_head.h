// HTTP/1.1 message heads as the proxy sees them: every field line kept with its name's letter
// case and in its order, the framing of the body, the fields that end at the next hop, and the
// chunked body followed as it streams past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelk::proxy {

struct Field {
  std::string name;   // as written
  std::string value;  // without the blanks around it
  std::string line;   // the whole line as received, without its line end; empty for one made here
};

struct Head {
  std::string startLine;  // the request line or the status line, as received
  std::vector<Field> fields;
  // A request's line.
  std::string method, target, version;
  // A response's status.
  int status = 0;

  // The first field named `name` (any letter case), or null.
  const Field* Find(std::string_view name) const;
  // The head as it goes on: the start line, each field as received (or made), the blank line.
  std::string Serialize() const;
};

// Where a head ends in `in`: the offset just past its blank line, npos while it is not whole.
size_t HeadEnd(std::string_view in);

// A request head (up to, not including, its blank line); nothing with the reason when it must be
// refused: a malformed line, a field line folded over two lines, a blank before a colon.
std::optional<Head> ParseRequestHead(std::string_view head, std::string& why);
std::optional<Head> ParseResponseHead(std::string_view head, std::string& why);

enum class BodyKind { None, Length, Chunked, UntilClose };
struct Framing {
  BodyKind kind = BodyKind::None;
  uint64_t length = 0;
};

// How a request's body is delimited; nothing with the reason when its framing is ambiguous
// (Content-Length beside Transfer-Encoding, Content-Lengths that differ, a coding other than
// chunked last) and it must be refused rather than passed on.
std::optional<Framing> RequestFraming(const Head& request, std::string& why);
// How a response's body is delimited, given the request's method.
std::optional<Framing> ResponseFraming(const Head& response, std::string_view method,
                                       std::string& why);

// True when the comma-separated `value` holds `token` (any letter case).
bool HasToken(std::string_view value, std::string_view token);
bool SameName(std::string_view a, std::string_view b);

// The fields of `head` that go on to the next hop: Connection and the fields it names,
// Keep-Alive, TE, Trailer, Upgrade and Proxy-Connection left out, Proxy-Authorization too when
// `forwardMode`.
std::vector<Field> EndToEndFields(const Head& head, bool forwardMode);

// Follows a chunked body as its bytes pass: how many of them belong to it, and the data they
// carry, without holding the body.
class ChunkedReader {
 public:
  // Takes bytes from the front of `in` up to the body's end at most; their count. `data`
  // receives the chunk data among them. Failed() after bytes that are not chunked framing.
  size_t Feed(std::string_view in, std::string* data);
  bool Done() const { return state_ == State::Done; }
  bool Failed() const { return state_ == State::Failed; }

 private:
  enum class State { Size, Data, DataEnd, Trailer, Done, Failed };
  State state_ = State::Size;
  std::string line_;
  uint64_t left_ = 0;
};

}  // namespace drelk::proxy
