// Texts and bytes, and the text operations the whole program shares.
//
// A Text is a byte string in the GBK code page (936) with no zero byte; Bytes may hold zeros.
// Both are std::string so they move freely between the codecs; the alias says which is meant.
// Positions are 1-based byte positions; "not found" is -1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drelk {

using Text = std::string;
using Bytes = std::string;

// The text of bytes: everything before the first zero byte (all of it when there is none).
Text TextOf(std::string_view bytes);

// True for a byte that starts a double-byte character of code page 936: 0x81 to 0xFE. 0x80 (the
// euro sign) is a character of its own, and 0xFF leads nothing.
constexpr bool IsGbkLead(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}

// True for a byte that may follow a lead byte in a well-formed character: 0x40 to 0xFE but 0x7F.
constexpr bool IsGbkTrail(unsigned char c) {
  return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

// True for two bytes that form a well-formed double-byte GBK character.
constexpr bool IsGbkPair(unsigned char lead, unsigned char trail) {
  return IsGbkLead(lead) && IsGbkTrail(trail);
}

// The bytes of the character that starts at byte offset `at` (< text.size()): 2 for a lead byte
// with a byte after it, else 1, so a lead byte at the very end counts as a character of its own.
constexpr size_t GbkCharWidth(std::string_view text, size_t at) {
  return (IsGbkLead(static_cast<unsigned char>(text[at])) && at + 1 < text.size()) ? 2 : 1;
}

// The same step as a converter splits: 2 only where a well-formed pair starts at `at`
// (< text.size()), else 1, so a lead byte before a byte that cannot trail stands alone.
constexpr size_t GbkPairWidth(std::string_view text, size_t at) {
  return at + 1 < text.size() && IsGbkPair(static_cast<unsigned char>(text[at]),
                                           static_cast<unsigned char>(text[at + 1]))
             ? 2
             : 1;
}

// 1-based position of the first occurrence of needle at or after position `from`, or -1.
// The scan moves character by character, so a match never starts on the second byte of a
// double-byte character. `ignoreCase` folds ASCII letters only. An empty needle is not found.
int Find(std::string_view text, std::string_view needle, int from = 1, bool ignoreCase = false);

// Splits at every occurrence of `delimiter` (GBK-aware scan): empty members between two
// delimiters and before a leading one are kept; a trailing delimiter gives no member; the empty
// text gives no member at all. "a|b|" -> {a, b}; "a||b" -> {a, "", b}; "|a" -> {"", a}.
std::vector<Text> Split(std::string_view text, std::string_view delimiter);

// Blanks are the ASCII space 0x20 and the full-width space A1 A1, nothing else.
Text TrimBlanks(std::string_view text);  // both ends
Text TrimLeftBlanks(std::string_view text);
Text TrimRightBlanks(std::string_view text);
Text RemoveBlanks(std::string_view text);  // every blank, anywhere
bool IsBlank(std::string_view text);       // empty or blanks only

// ASCII letters only; every other byte stays, the second byte of a double-byte GBK character too.
Text ToUpperAscii(std::string_view text);
Text ToLowerAscii(std::string_view text);
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);

// Full-width forms (GBK A3 A1..A3 FE, A1 A1) folded to their ASCII counterparts.
Text FoldFullWidth(std::string_view text);

// Full-width folded, leading blanks and one sign skipped, decimal digits read up to the first
// other byte; 0 when no digit comes first. Saturates at the limits of int64.
int64_t TextToInt(std::string_view text);

// Signed decimal without padding.
Text IntToText(int64_t value);

}  // namespace drelk
