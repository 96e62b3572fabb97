// The address split: host, port and object path of the request address.
#include <gtest/gtest.h>

#include "codec/charset.h"
#include "net/url_parts.h"

namespace drelk {
namespace {

struct SplitCase {
  const char* name;
  std::string url;
  std::string host;
  int64_t port;
  std::string path;
};

class AddressSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(AddressSplit, GivesHostPortAndObjectPath) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(UrlHostPart(c.url), c.host);
  EXPECT_EQ(UrlPort(c.url), c.port);
  EXPECT_EQ(UrlObjectPath(c.url), c.path);
}

// The rows marked "edge" are the edge cases the routine must keep.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressSplit,
    ::testing::Values(
        // edge: the query stays in the object path
        SplitCase{"PathAndQuery", "http://host1/a/b?x=1&parameter=Q", "host1", 80,
                  "/a/b?x=1&parameter=Q"},
        // edge: host lower-cased, port read, "/" when no path
        SplitCase{"MixedCaseHostWithPort", "http://HoSt1:8080", "host1", 8080, "/"},
        // edge: no scheme
        SplitCase{"NoScheme", "host1/x", "host1", 80, "/x"},
        // edge: no "/" before the query: the query becomes part of the host
        SplitCase{"QueryWithoutSlash", "http://host1?x=1", "host1?x=1", 80, "/"},
        // edge: the first "http://" anywhere decides
        SplitCase{"SchemeLaterInAddress", "host1/a?u=http://other/b", "other", 80, "/b"},
        SplitCase{"NoSchemeWithPort", "host1:8080/x", "host1", 8080, "/x"},
        // without a leading scheme the host is looked for from the first byte: the port comes
        // after the first "http://", the path from the host's first occurrence
        SplitCase{"HostFirstFoundBeforeTheLaterScheme",
                  "127.0.0.1:18499/a?u=http://127.0.0.1:18401/b", "127.0.0.1", 18401,
                  "/a?u=http://127.0.0.1:18401/b"},
        SplitCase{"HostFirstFoundIgnoringCase", "OTHER/a?u=http://other/b", "other", 80,
                  "/a?u=http://other/b"},
        SplitCase{"HostFirstFoundInsideAnotherName", "web/x?u=http://b/y", "b", 80,
                  "/x?u=http://b/y"},
        // edge: the scheme is matched in lower case only
        SplitCase{"SchemeInCapitals", "HTTP://host1/x", "http", 0, "//host1/x"},
        SplitCase{"HttpsNotRecognised", "https://host1/x", "https", 0, "//host1/x"},
        // edge: a port text that is not a number is port 0
        SplitCase{"PortNotANumber", "http://host1:abc/x", "host1", 0, "/x"},
        SplitCase{"PortWithFraction", "http://host1:8080.9/x", "host1", 8080, "/x"},
        SplitCase{"FullWidthPortDigits", "http://host1:" + Gbk("８０８１") + "/x", "host1", 8081,
                  "/x"},
        SplitCase{"PortPastRange", "http://host1:70000/x", "host1", 70000, "/x"},
        // the host is found in the address ignoring case, so its "/" is the right one
        SplitCase{"HostFoundIgnoringCase", "http://WWW.Example.COM:81/P/Q", "www.example.com", 81,
                  "/P/Q"},
        // a host that also occurs inside the scheme is still found where the host part starts
        SplitCase{"HostLettersInsideScheme", "http://tp/x", "tp", 80, "/x"},
        SplitCase{"GbkInPath", "http://h/" + Gbk("接口") + "?n=" + Gbk("值"), "h", 80,
                  "/" + Gbk("接口") + "?n=" + Gbk("值")},
        SplitCase{"UserInfoStaysInHost", "http://a@b/x", "a@b", 80, "/x"},
        SplitCase{"Empty", "", "", 80, "/"}, SplitCase{"SchemeOnly", "http://", "", 80, "/"},
        SplitCase{"EmptyHostWithPath", "http:///x", "", 80, "/x"}),
    [](const auto& p) { return std::string(p.param.name); });

// The exchange's split agrees with the three functions for every address except one that starts
// with "https://" or with "http://" not in lower case: there the host follows the scheme.
TEST_P(AddressSplit, ExchangeSplitAgreesUnlessTheAddressStartsWithAnotherScheme) {
  const SplitCase& c = GetParam();
  const std::string head = ToLowerAscii(c.url.substr(0, 8));
  AddressParts parts = SplitAddress(c.url);
  if ((head.rfind("http://", 0) == 0 && c.url.rfind("http://", 0) != 0) ||
      head.rfind("https://", 0) == 0) {
    EXPECT_EQ(parts.host, "host1");
    EXPECT_EQ(parts.objectPath, "/x");
    return;
  }
  EXPECT_EQ(parts.scheme, UrlScheme::Http);
  EXPECT_EQ(parts.host, c.host);
  EXPECT_EQ(parts.port, c.port);
  EXPECT_EQ(parts.objectPath, c.path);
}

struct SchemeCase {
  const char* name;
  std::string url;
  UrlScheme scheme;
  std::string host;
  int64_t port;
  std::string path;
};

class LeadingScheme : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(LeadingScheme, DecidesTheSchemeAndWhereTheHostBegins) {
  const SchemeCase& c = GetParam();
  AddressParts parts = SplitAddress(c.url);
  EXPECT_EQ(parts.scheme, c.scheme);
  EXPECT_EQ(parts.host, c.host);
  EXPECT_EQ(parts.port, c.port);
  EXPECT_EQ(parts.objectPath, c.path);
}

constexpr UrlScheme kHttp = UrlScheme::Http;
constexpr UrlScheme kHttps = UrlScheme::Https;

INSTANTIATE_TEST_SUITE_P(
    Table, LeadingScheme,
    ::testing::Values(
        SchemeCase{"HttpsDefaultPort", "https://host1/x", kHttps, "host1", 443, "/x"},
        SchemeCase{"HttpsWithPortAndQuery", "https://Host1:8443/a/b?x=1", kHttps, "host1", 8443,
                   "/a/b?x=1"},
        SchemeCase{"HttpsInMixedCase", "Https://host1", kHttps, "host1", 443, "/"},
        SchemeCase{"HttpsInCapitals", "HTTPS://H/x", kHttps, "h", 443, "/x"},
        SchemeCase{"HttpInCapitals", "HTTP://host1/x", kHttp, "host1", 80, "/x"},
        SchemeCase{"HttpInMixedCase", "hTtP://host1:81/x", kHttp, "host1", 81, "/x"},
        // the leading scheme wins over an "http://" later in the address
        SchemeCase{"HttpsThenHttpInQuery", "https://host1/a?u=http://other/b", kHttps, "host1", 443,
                   "/a?u=http://other/b"},
        SchemeCase{"CapitalHttpThenHttpInQuery", "HTTP://host1/a?u=http://other/b", kHttp, "host1",
                   80, "/a?u=http://other/b"},
        // the rest of the split is as before: a port that is no number is 0, a query without
        // "/" stays in the host
        SchemeCase{"HttpsPortNotANumber", "https://host1:abc/x", kHttps, "host1", 0, "/x"},
        SchemeCase{"HttpsQueryWithoutSlash", "https://host1?x=1", kHttps, "host1?x=1", 443, "/"},
        SchemeCase{"HttpsFullWidthPort", "https://h:" + Gbk("４４３") + "/x", kHttps, "h", 443,
                   "/x"},
        SchemeCase{"HostLettersInsideHttpsScheme", "https://ps/x", kHttps, "ps", 443, "/x"},
        SchemeCase{"HttpsOnly", "https://", kHttps, "", 443, "/"},
        // not at the very start: split as before (no scheme, the first "http://" decides)
        SchemeCase{"BlankBeforeScheme", " https://host1/x", kHttp, " https", 0, "//host1/x"},
        SchemeCase{"HttpsLaterInAddress", "host1/a?u=https://other/b", kHttp, "host1", 80,
                   "/a?u=https://other/b"}),
    [](const auto& p) { return std::string(p.param.name); });

struct ForeignSchemeCase {
  const char* name;
  std::string url;
  bool foreign;
};

class ForeignScheme : public ::testing::TestWithParam<ForeignSchemeCase> {};

TEST_P(ForeignScheme, IsFoundOnlyAtTheStart) {
  EXPECT_EQ(StartsWithForeignScheme(GetParam().url), GetParam().foreign) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForeignScheme,
    ::testing::Values(ForeignSchemeCase{"Ftp", "ftp://host1/x", true},
                      ForeignSchemeCase{"FtpInCapitals", "FTP://host1", true},
                      ForeignSchemeCase{"File", "file:///etc/passwd", true},
                      ForeignSchemeCase{"WordWithPlusDotAndDash", "git+ssh.x-y://host1/x", true},
                      ForeignSchemeCase{"OneLetter", "a://host1", true},
                      ForeignSchemeCase{"HttpWithoutColon", "http//host1/x", true},
                      ForeignSchemeCase{"HttpsWithoutColonInCapitals", "HTTPS//host1/x", true},
                      ForeignSchemeCase{"HttpWithOneSlash", "http:/host1/x", true},
                      ForeignSchemeCase{"HttpsWithOneSlash", "Https:/host1", true},
                      ForeignSchemeCase{"HttpWithOneSlashAlone", "http:/", true},
                      ForeignSchemeCase{"Http", "http://host1/x", false},
                      ForeignSchemeCase{"HttpsInMixedCase", "hTTpS://host1/x", false},
                      ForeignSchemeCase{"HttpWithThreeSlashes", "http:///x", false},
                      ForeignSchemeCase{"NoScheme", "host1/x", false},
                      ForeignSchemeCase{"NoSchemeWithPort", "host1:8080/x", false},
                      ForeignSchemeCase{"NoSchemePortThenTwoSlashes", "host1:8080//x", false},
                      ForeignSchemeCase{"OtherSchemeLater", "host1/a?u=ftp://other/b", false},
                      ForeignSchemeCase{"BlankBeforeTheScheme", " ftp://host1/x", false},
                      ForeignSchemeCase{"DigitFirst", "127.0.0.1://x", false},
                      ForeignSchemeCase{"HostStartingWithHttp", "httpbin.example/x", false},
                      ForeignSchemeCase{"HttpWithColonOnly", "http:host1", false},
                      ForeignSchemeCase{"Empty", "", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(AddressSplit, KeepPortKeepsThePortTextAndLowerCases) {
  EXPECT_EQ(UrlHostPart("http://HoSt1:8080/x", true), "host1:8080");
  EXPECT_EQ(UrlHostPart("http://host1:" + Gbk("８０") + "/x", true), "host1:" + Gbk("８０"));
  EXPECT_EQ(UrlHostPart("http://host1/x", true), "host1");
}

TEST(AddressSplit, LowerCasingLeavesGbkBytesAlone) {
  // "Ａ" is A3 C1 in GBK: neither byte is an ASCII letter, so nothing changes.
  std::string host = "X" + Gbk("Ａ中");
  EXPECT_EQ(UrlHostPart("http://" + host + "/p"), "x" + Gbk("Ａ中"));
}

}  // namespace
}  // namespace drelk
