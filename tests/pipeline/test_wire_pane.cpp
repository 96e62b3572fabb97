// Where a wire pane's text keeps the bytes that went over the wire: the hex view dumps those and
// not the headings around them.
#include <gtest/gtest.h>

#include <string>

#include "codec/charset.h"
#include "pipeline/wire_pane.h"

namespace drelk {
namespace {

struct WireCase {
  const char* name;
  bool tls;
  Bytes sent, received;
};

class WireBytes : public testing::TestWithParam<WireCase> {};

TEST_P(WireBytes, AreFoundBetweenTheHeadingsOfThePane) {
  const WireCase& c = GetParam();
  ExchangeReport report;
  report.tls = c.tls;
  report.wire.sent = c.sent;
  report.wire.received = c.received;
  report.wire.bodyBytes = 12;
  const Bytes pane = WirePaneText(report);
  const WireBytesPlace place = WireBytesOfPane(pane);
  EXPECT_EQ(pane.substr(place.sentAt, place.sentSize), c.sent);
  EXPECT_EQ(pane.substr(place.receivedAt, place.receivedSize), c.received);
}

const Bytes kRequest = "POST /api HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\n\r\n&p=\xD6\xD0\r\n" +
                       std::string(1, '\0');
const Bytes kHeads =
    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nX-Note: " + Gbk("正文：3 字节") + "\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Panes, WireBytes,
    testing::Values(
        WireCase{"plain", false, kRequest, kHeads}, WireCase{"tls", true, kRequest, kHeads},
        // A request that ends in no line end (a GET has no body), a head that names the body line.
        WireCase{"get_without_line_end", false, "GET /a?&parameter=x HTTP/1.1\r\nHost: h",
                 "HTTP/1.1 404 Not Found\r\n\r\n"},
        WireCase{"nothing_sent", false, "", ""}, WireCase{"no_answer", false, kRequest, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WireBytes, ATextOfNoExchangeHoldsNone) {
  const WireBytesPlace place = WireBytesOfPane("HTTP/1.1 200 OK\r\n\r\nbody");
  EXPECT_EQ(place.sentSize, 0u);
  EXPECT_EQ(place.receivedSize, 0u);
}

}  // namespace
}  // namespace drelk
