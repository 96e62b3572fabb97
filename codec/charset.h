// Charset conversion between UTF-8 and GBK (code page 936), on glibc iconv.
#pragma once

#include <string_view>

#include "codec/text.h"

namespace drelk {

// What a conversion passed over; the result itself never holds a replacement or garbage.
struct ConvertReport {
  size_t invalidBytes = 0;      // bytes that were not valid in the source charset (skipped)
  size_t unmappableChars = 0;   // characters the target charset cannot hold (dropped)
  bool unknownCharset = false;  // a charset name iconv does not know: the result is empty
};

// Re-encodes `data` from `fromCharset` to `toCharset`. Charset names are matched loosely:
// "utf-8"/"utf8" and "gbk"/"GBK"/"cp936" (glibc's CP936, where 0x80 is the euro sign); any other
// name goes to iconv as given. Everything valid is kept; invalid source bytes are skipped and
// characters the target cannot hold are dropped, both counted in `report`. A UTF-8 byte-order
// mark at the start of the source is dropped; none is ever written. An unknown charset gives
// empty bytes. Empty data gives empty bytes.
Bytes ConvertCharset(std::string_view data, std::string_view fromCharset,
                     std::string_view toCharset, ConvertReport* report = nullptr);

// GBK text of UTF-8 source text: how every fixed Chinese text of the program is made.
Text Gbk(std::string_view utf8);

// UTF-8 of a GBK text, for terminals and the window system.
std::string Utf8(std::string_view gbk);

}  // namespace drelk
