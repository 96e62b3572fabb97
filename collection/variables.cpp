#include "collection/variables.h"

#include <cstdio>
#include <random>

namespace drelk {

namespace {

std::mt19937_64& ThreadGenerator() {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }()};
  return generator;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

bool IsBuiltinVariable(std::string_view name) {
  return name == "seq" || name == "random" || name == "uuid" || name == "now";
}

bool IsVariableName(std::string_view name) {
  if (name.empty()) return false;
  const char first = name.front();
  if ((first >= '0' && first <= '9') || first == '-' || first == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string RandomDecimal() {
  return std::to_string(ThreadGenerator()() >> 33);
}

std::string RandomUuid() {
  uint64_t hi = ThreadGenerator()(), lo = ThreadGenerator()();
  hi = (hi & ~uint64_t{0xF000}) | 0x4000;                      // version 4
  lo = (lo & ~(uint64_t{0xC} << 60)) | (uint64_t{0x8} << 60);  // variant 10
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return buf;
}

std::optional<std::string> ExpandVariables(std::string_view text, const Variables& vars,
                                           const BuiltinValues& builtins, std::string* error) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find("{{", at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    if (text.substr(open, 4) == "{{{{") {
      out += "{{";
      at = open + 4;
      continue;
    }
    const size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      if (error) *error = "\"{{\" without its \"}}\" (write \"{{{{\" for a literal \"{{\")";
      return std::nullopt;
    }
    const std::string_view name = Trimmed(text.substr(open + 2, close - open - 2));
    if (!IsVariableName(name)) {
      if (error) *error = std::string("\"{{") + std::string(name) + "}}\" does not name a variable";
      return std::nullopt;
    }
    if (name == "seq") {
      out += std::to_string(builtins.seq);
    } else if (name == "now") {
      out += builtins.now;
    } else if (name == "random") {
      out += builtins.random ? builtins.random() : RandomDecimal();
    } else if (name == "uuid") {
      out += builtins.uuid ? builtins.uuid() : RandomUuid();
    } else if (auto it = vars.find(name); it != vars.end()) {
      out += it->second;
    } else {
      if (error) *error = std::string("unknown variable {{") + std::string(name) + "}}";
      return std::nullopt;
    }
    at = close + 2;
  }
  return out;
}

}  // namespace drelk
