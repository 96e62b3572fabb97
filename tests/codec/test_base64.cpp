#include <gtest/gtest.h>

#include <random>

#include "codec/base64.h"
#include "tests/codec/openssl_oracle.h"

namespace drelk {
namespace {

using test::Hex;
using test::Unhex;

struct Vector {
  const char* plain;
  const char* encoded;
};

// RFC 4648, section 10.
const Vector kRfc4648[] = {{"", ""},
                           {"f", "Zg=="},
                           {"fo", "Zm8="},
                           {"foo", "Zm9v"},
                           {"foob", "Zm9vYg=="},
                           {"fooba", "Zm9vYmE="},
                           {"foobar", "Zm9vYmFy"}};

class Rfc4648Vectors : public testing::TestWithParam<Vector> {};

TEST_P(Rfc4648Vectors, EncodeAndDecodeGiveThePublishedForms) {
  EXPECT_EQ(DrelkBase64Encode(GetParam().plain), GetParam().encoded);
  EXPECT_EQ(DrelkBase64Decode(GetParam().encoded), GetParam().plain);
}
INSTANTIATE_TEST_SUITE_P(Rfc4648Section10, Rfc4648Vectors, testing::ValuesIn(kRfc4648));

TEST(Base64Encode, MatchesOpenSslForEveryByteValueAndLength) {
  std::mt19937 rng(4648);
  for (size_t n = 0; n < 300; ++n) {
    const std::string data = test::RandomBytes(rng, n);
    const Text encoded = DrelkBase64Encode(data);
    ASSERT_EQ(encoded, test::OpenSslBase64(data)) << "length " << n;
    ASSERT_EQ(DrelkBase64Decode(encoded), data) << "length " << n;
  }
}

struct Lenient {
  const char* name;
  std::string encoded;
  std::string hexBytes;
};

// Stopped positions count as 0, so every row pins whole bytes.
const Lenient kLenient[] = {
    {"Empty", "", ""},
    {"SpacesOnly", "   \xA1\xA1 ", ""},
    {"AsciiSpaceInside", "YW Jj", "616263"},
    {"CrLfInside", "YW\r\nJj", "616263"},
    {"FullWidthSpaceBetweenGroups", "YWJj\xA1\xA1ZA==", "61626364"},
    {"SpacesRemovedBeforeCrLf", "\r \nYWJj", "616263"},
    {"CrLfRemovedInOnePass", "YWJj\r\r\n\n", "6162"},
    {"MissingPaddingCountsAsA", "YWI", "616200"},
    {"MissingTwoPaddingCountsAsA", "YQ", "610000"},
    {"SingleCharacter", "Y", "600000"},
    {"StopAtFirstPositionTakesFourBytes", "YWJj=", "6162"},
    {"LoneLineFeedFormsAStoppedGroup", "YWJj\n", "6162"},
    {"LoneCarriageReturnStays", "YWJj\r", "6162"},
    {"TabIsNotABlank", "YWJj\t", "6162"},
    {"StopInEarlierGroupKeepsLength", "YQ==YWJj", "610000616263"},
    {"ForeignByteStopsGroupMidway", "YW?jYWJj", "616000616263"},
    {"LoneEqualsGivesNothing", "=", ""},
    {"LetterCaseCounts", "ywjj", "cb08e3"},
    // A1 A1 counts only as a whole character: here the first A1 ends the character B0 A1.
    {"FullWidthSpaceOnlyOnCharacterBoundary", "\xB0\xA1\xA1YWJj=", "0000005898"},
    // The space is the second byte of the character 81 20 and stays.
    {"SpaceInsideDoubleByteCharacterStays", "\x81 YWJj=", "00000026"},
    // The cleaning keeps its own rule: every byte of 0x80 or more, 80 and FF too, takes the
    // space after it along.
    {"SpaceAfterEuroSignStays", "\x80 YWJj=", "00000026"},
    {"SpaceAfterFFStays", "\xFF YWJj=", "00000026"},
};

class LenientDecoding : public testing::TestWithParam<Lenient> {};

TEST_P(LenientDecoding, FollowsTheCleaningAndStopRules) {
  EXPECT_EQ(Hex(DrelkBase64Decode(GetParam().encoded)), GetParam().hexBytes);
}
INSTANTIATE_TEST_SUITE_P(Cases, LenientDecoding, testing::ValuesIn(kLenient),
                         [](const auto& p) { return std::string(p.param.name); });

// The decoding of `encoded` fed to a Base64DecodeStream in pieces of `block` bytes.
Bytes Streamed(std::string_view encoded, size_t block) {
  Base64DecodeStream stream;
  Bytes out;
  for (size_t at = 0; at < encoded.size(); at += block) {
    const std::string_view piece = encoded.substr(at, block);
    const size_t before = out.size();
    out.resize(before + Base64DecodeStream::RoomFor(piece.size()));
    out.resize(before + stream.Feed(piece, out.data() + before));
  }
  const size_t before = out.size();
  out.resize(before + Base64DecodeStream::kFinishRoom);
  out.resize(before + stream.Finish(out.data() + before));
  return out;
}

TEST_P(LenientDecoding, GivesTheSameBytesStreamedInPiecesOfAnySize) {
  const std::string& encoded = GetParam().encoded;
  for (size_t block = 1; block <= encoded.size() + 1; ++block)
    EXPECT_EQ(Hex(Streamed(encoded, block)), GetParam().hexBytes) << "pieces of " << block;
}

// Text of the kinds a reply may hold: runs of clean groups, padding, line breaks of every kind,
// blanks, bytes outside the alphabet, zero bytes, double-byte characters and lone high bytes.
std::string RandomEncoded(std::mt19937& rng) {
  static const std::string_view kPieces[] = {"=",       "==",       "\r\n", "\r",    "\n",
                                             " ",       "\xA1\xA1", "\xA1", "\t",    "!",
                                             {"\0", 1}, "\xB0\xA1", "\xFF", "\x80 ", "\r \n"};
  std::string out;
  const int parts = static_cast<int>(rng() % 12);
  for (int i = 0; i < parts; ++i) {
    switch (rng() % 4) {
      case 0:
      case 1:
        out += DrelkBase64Encode(test::RandomBytes(rng, rng() % 40));
        break;
      case 2:
        out += kPieces[rng() % std::size(kPieces)];
        break;
      default:
        out += test::RandomBytes(rng, rng() % 3);
        break;
    }
  }
  return out;
}

class Base64Stream : public testing::TestWithParam<size_t> {};

TEST_P(Base64Stream, DecodesAsTheWholeInputDecodes) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()));
  for (int round = 0; round < 2000; ++round) {
    const std::string encoded = RandomEncoded(rng);
    const Bytes whole = DrelkBase64Decode(encoded);
    ASSERT_EQ(Hex(Streamed(encoded, GetParam())), Hex(whole)) << Hex(encoded);
    // The rest after the leading clean groups, decoded apart, gives the same bytes too.
    Bytes groups(encoded.size() / 4 * 3 + 1, '\0');
    const size_t used = DrelkBase64DecodeGroupsTo(encoded, groups.data());
    groups.resize(used / 4 * 3);
    size_t takeBack = 0;
    const Bytes rest = DrelkBase64DecodeRest(std::string_view(encoded).substr(used), takeBack);
    groups.resize(groups.size() - std::min(takeBack, groups.size()));
    ASSERT_EQ(Hex(groups + rest), Hex(whole)) << Hex(encoded);
  }
}
INSTANTIATE_TEST_SUITE_P(PieceSizes, Base64Stream, testing::Values(1, 2, 3, 4, 5, 7, 64, 4099));

TEST(Base64Decode, BlanksAndLineBreaksAnywhereChangeNothing) {
  std::mt19937 rng(20);
  for (int round = 0; round < 200; ++round) {
    const std::string data = test::RandomBytes(rng, rng() % 200);
    const Text encoded = DrelkBase64Encode(data);
    Text noisy;
    for (char c : encoded) {
      switch (rng() % 8) {
        case 0:
          noisy += ' ';
          break;
        case 1:
          noisy += "\r\n";
          break;
        case 2:
          noisy += "\xA1\xA1";
          break;
        default:
          break;
      }
      noisy += c;
    }
    ASSERT_EQ(DrelkBase64Decode(noisy), data) << noisy;
  }
}

TEST(Base64Decode, CallsThePumpOnceAfterEachGroup) {
  const std::pair<const char*, int> cases[] = {
      {"YWJjZA==", 2}, {"YW Jj\r\nZA", 2}, {"YWJjZA=x", 2}, {"Y", 1}, {"", 0}, {"  ", 0}};
  for (const auto& [encoded, groups] : cases) {
    int calls = 0;
    Heartbeat pump([&] { ++calls; }, std::chrono::milliseconds(0), 1);
    DrelkBase64Decode(encoded, &pump);
    EXPECT_EQ(calls, groups) << encoded;
  }
}

TEST(Base64Decode, ANestedDecodeFromThePumpLeavesTheOuterOneIntact) {
  const std::string data(3000, 'x');
  const Text encoded = DrelkBase64Encode(data);
  int nested = 0;
  Heartbeat pump(
      [&] {
        if (DrelkBase64Decode("YWJj") == "abc") ++nested;
      },
      std::chrono::milliseconds(0), 1);
  EXPECT_EQ(DrelkBase64Decode(encoded + " ", &pump), data);
  EXPECT_EQ(nested, 1000);
}

}  // namespace
}  // namespace drelk
