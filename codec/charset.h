// Charset conversion between UTF-8 and GBK (code page 936), on glibc iconv.
#pragma once

#include <functional>
#include <string_view>

#include "codec/heartbeat.h"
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
// `heartbeat` is polled between blocks of the work; when it says stop, the result is cut there.
Bytes ConvertCharset(std::string_view data, std::string_view fromCharset,
                     std::string_view toCharset, ConvertReport* report = nullptr,
                     Heartbeat* heartbeat = nullptr);

// ConvertCharset a block of about a megabyte at a time, each converted block handed to `sink`
// (ASCII blocks as they are, without a copy); the blocks together are what ConvertCharset
// gives. For writing a large text out converted without a second whole copy of it.
void ConvertCharsetInBlocks(std::string_view data, std::string_view fromCharset,
                            std::string_view toCharset,
                            const std::function<void(std::string_view)>& sink,
                            ConvertReport* report = nullptr);

// True when no byte is 0x80 or above.
bool AllAscii(std::string_view data);

// 0-based offset of the first byte of `data` that does not begin a valid UTF-8 character (RFC 3629:
// no overlong form, no surrogate, nothing above U+10FFFF, no character cut off at the end), or
// npos when all of it is valid: where ConvertCharset from "utf-8" first skips a byte.
size_t FindInvalidUtf8(std::string_view data);

// The same for GBK as ConvertCharset reads it (code page 936).
size_t FindInvalidGbk(std::string_view data);

// GBK text of UTF-8 source text: how every fixed Chinese text of the program is made.
Text Gbk(std::string_view utf8);

// UTF-8 of a GBK text, for terminals and the window system.
std::string Utf8(std::string_view gbk);

}  // namespace drelk
