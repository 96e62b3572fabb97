// What the fuzz targets share: how a broken property stops the run, and how an input is cut into
// the arguments of the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace drelk::fuzz {

// Stops the run when a property does not hold; libFuzzer reports the trap as a crash and saves the
// input that caused it.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  __builtin_trap();
}

inline std::string_view View(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A text argument (a password: it cannot hold a zero byte) and the bytes after it, cut at the
// input's first zero byte. Without one the text is empty and every byte is data, so any seed
// file of plain bytes still says something.
struct TextThenBytes {
  std::string_view text;
  std::string_view bytes;
};
inline TextThenBytes CutAtFirstZero(std::string_view in) {
  const size_t zero = in.find('\0');
  if (zero == std::string_view::npos) return {{}, in};
  return {in.substr(0, zero), in.substr(zero + 1)};
}

// The input with every zero byte left out.
inline std::string WithoutZeros(std::string_view in) {
  std::string out;
  for (char c : in)
    if (c != '\0') out.push_back(c);
  return out;
}

}  // namespace drelk::fuzz
