#include "proxy/http_head.h"

namespace drelk::proxy {

namespace {

constexpr size_t kMaxChunkLine = 4096;

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view Trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

bool TokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::optional<uint64_t> Decimal(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// The field lines after the start line; false with the reason for a line that must be refused.
bool ParseFields(std::string_view rest, std::vector<Field>& out, std::string& why) {
  while (!rest.empty()) {
    const size_t eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      why = "obsolete line folding";
      return false;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      why = "a header line without a name";
      return false;
    }
    const std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (!TokenChar(c)) {
        why = "a header name with a blank or a control character";
        return false;
      }
    }
    const std::string_view value = Trim(line.substr(colon + 1));
    for (char c : value) {
      if (c == '\r' || c == '\n' || c == '\0') {
        why = "a bare CR, LF or NUL in a header value";
        return false;
      }
    }
    out.push_back({std::string(name), std::string(value), std::string(line)});
  }
  return true;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool HasToken(std::string_view value, std::string_view token) {
  for (;;) {
    const size_t comma = value.find(',');
    if (SameName(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

const Field* Head::Find(std::string_view name) const {
  for (const Field& f : fields)
    if (SameName(f.name, name)) return &f;
  return nullptr;
}

std::string Head::Serialize() const {
  std::string out = startLine + "\r\n";
  for (const Field& f : fields) out += (f.line.empty() ? f.name + ": " + f.value : f.line) + "\r\n";
  return out + "\r\n";
}

size_t HeadEnd(std::string_view in) {
  const size_t at = in.find("\r\n\r\n");
  return at == std::string_view::npos ? at : at + 4;
}

std::optional<Head> ParseRequestHead(std::string_view head, std::string& why) {
  Head h;
  const size_t eol = head.find("\r\n");
  h.startLine = std::string(head.substr(0, eol));
  const std::string_view line = h.startLine;
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp1 == 0 || sp2 == sp1 || sp2 + 1 >= line.size()) {
    why = "a malformed request line";
    return std::nullopt;
  }
  h.method = std::string(line.substr(0, sp1));
  h.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  h.version = std::string(line.substr(sp2 + 1));
  for (char c : h.method) {
    if (!TokenChar(c)) {
      why = "a malformed request line";
      return std::nullopt;
    }
  }
  if (h.target.empty() || h.target.find_first_of(" \t\r\n") != std::string::npos) {
    why = "a malformed request target";
    return std::nullopt;
  }
  if (h.version != "HTTP/1.1" && h.version != "HTTP/1.0") {
    why = "HTTP version " + h.version + " is not served";
    return std::nullopt;
  }
  if (eol != std::string_view::npos && !ParseFields(head.substr(eol + 2), h.fields, why))
    return std::nullopt;
  return h;
}

std::optional<Head> ParseResponseHead(std::string_view head, std::string& why) {
  Head h;
  const size_t eol = head.find("\r\n");
  h.startLine = std::string(head.substr(0, eol));
  const std::string_view line = h.startLine;
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || line[8] != ' ') {
    why = "a malformed status line";
    return std::nullopt;
  }
  h.version = std::string(line.substr(0, 8));
  const std::optional<uint64_t> status = Decimal(line.substr(9, 3));
  if (!status || *status < 100 || (line.size() > 12 && line[12] != ' ')) {
    why = "a malformed status line";
    return std::nullopt;
  }
  h.status = static_cast<int>(*status);
  if (eol != std::string_view::npos && !ParseFields(head.substr(eol + 2), h.fields, why))
    return std::nullopt;
  return h;
}

namespace {

// The framing that Content-Length and Transfer-Encoding give; nothing (with the reason) when
// they disagree. `chunked` false with a coding present: a coding other than chunked is last.
std::optional<Framing> BodyFraming(const Head& h, bool& coded, std::string& why) {
  std::optional<uint64_t> length;
  bool chunkedLast = false;
  coded = false;
  for (const Field& f : h.fields) {
    if (SameName(f.name, "Content-Length")) {
      // A list of equal values counts as one.
      std::string_view v = f.value;
      for (;;) {
        const size_t comma = v.find(',');
        const std::optional<uint64_t> n = Decimal(Trim(v.substr(0, comma)));
        if (!n) {
          why = "an unreadable Content-Length";
          return std::nullopt;
        }
        if (length && *length != *n) {
          why = "two different Content-Lengths";
          return std::nullopt;
        }
        length = n;
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
      }
    } else if (SameName(f.name, "Transfer-Encoding")) {
      coded = true;
      std::string_view v = f.value;
      const size_t comma = v.rfind(',');
      chunkedLast =
          SameName(Trim(comma == std::string_view::npos ? v : v.substr(comma + 1)), "chunked");
    }
  }
  if (coded && length) {
    why = "both Content-Length and Transfer-Encoding";
    return std::nullopt;
  }
  Framing f;
  if (coded) {
    f.kind = chunkedLast ? BodyKind::Chunked : BodyKind::UntilClose;
  } else if (length) {
    f.kind = *length > 0 ? BodyKind::Length : BodyKind::None;
    f.length = *length;
  }
  return f;
}

}  // namespace

std::optional<Framing> RequestFraming(const Head& request, std::string& why) {
  bool coded = false;
  std::optional<Framing> f = BodyFraming(request, coded, why);
  if (f && f->kind == BodyKind::UntilClose) {
    why = "a transfer coding other than chunked";
    return std::nullopt;
  }
  return f;
}

std::optional<Framing> ResponseFraming(const Head& response, std::string_view method,
                                       std::string& why) {
  if (method == "HEAD" || response.status == 204 || response.status == 304 || response.status < 200)
    return Framing{};
  bool coded = false;
  std::optional<Framing> f = BodyFraming(response, coded, why);
  if (f && f->kind == BodyKind::None && !coded && !response.Find("Content-Length"))
    f->kind = BodyKind::UntilClose;
  return f;
}

std::vector<Field> EndToEndFields(const Head& head, bool forwardMode) {
  std::vector<std::string> named;
  for (const Field& f : head.fields) {
    if (!SameName(f.name, "Connection")) continue;
    std::string_view v = f.value;
    for (;;) {
      const size_t comma = v.find(',');
      const std::string_view token = Trim(v.substr(0, comma));
      if (!token.empty()) named.emplace_back(token);
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  static constexpr std::string_view kHopByHop[] = {"Connection", "Keep-Alive", "TE",
                                                   "Trailer",    "Upgrade",    "Proxy-Connection"};
  std::vector<Field> out;
  for (const Field& f : head.fields) {
    bool drop = forwardMode && SameName(f.name, "Proxy-Authorization");
    for (std::string_view h : kHopByHop) drop = drop || SameName(f.name, h);
    for (const std::string& n : named) drop = drop || SameName(f.name, n);
    if (!drop) out.push_back(f);
  }
  return out;
}

size_t ChunkedReader::Feed(std::string_view in, std::string* data) {
  size_t used = 0;
  while (used < in.size() && state_ != State::Done && state_ != State::Failed) {
    if (state_ == State::Data) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, in.size() - used));
      if (data) data->append(in.substr(used, n));
      used += n;
      left_ -= n;
      if (left_ == 0) state_ = State::DataEnd;
      continue;
    }
    // The other states read whole lines.
    const char c = in[used++];
    line_ += c;
    if (line_.size() > kMaxChunkLine) {
      state_ = State::Failed;
      break;
    }
    if (c != '\n') continue;
    if (line_.size() < 2 || line_[line_.size() - 2] != '\r') {
      state_ = State::Failed;
      break;
    }
    std::string_view line(line_.data(), line_.size() - 2);
    switch (state_) {
      case State::Size: {
        line = Trim(line.substr(0, line.find(';')));
        uint64_t size = 0;
        bool ok = !line.empty() && line.size() <= 15;
        for (char d : line) {
          const int v = d >= '0' && d <= '9'   ? d - '0'
                        : d >= 'a' && d <= 'f' ? d - 'a' + 10
                        : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                               : -1;
          ok = ok && v >= 0;
          size = size * 16 + static_cast<uint64_t>(v < 0 ? 0 : v);
        }
        if (!ok) {
          state_ = State::Failed;
          break;
        }
        left_ = size;
        state_ = size == 0 ? State::Trailer : State::Data;
        break;
      }
      case State::DataEnd:
        state_ = line.empty() ? State::Size : State::Failed;
        break;
      case State::Trailer:
        if (line.empty()) state_ = State::Done;
        break;
      default:
        break;
    }
    line_.clear();
  }
  return used;
}

}  // namespace drelk::proxy
