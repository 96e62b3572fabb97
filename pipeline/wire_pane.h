// The text of the wire pane 编辑框_原始报文: what went over the wire in one exchange.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codec/text.h"
#include "net/http_exchange.h"
#include "pipeline/send_request.h"

namespace drelk {

// GBK bytes: a heading with the request's size, the request exactly as sent (request line,
// header lines, blank line, body), then every response's status and header lines exactly as
// received, the size of the body, and the exchange's summary. The request and response bytes
// are kept as they are, zero bytes included; a line end follows a body that lacks one, so the
// reply starts on a line of its own.
Bytes WirePaneText(const ExchangeReport& report);

// The send side of the exchange a wire pane's text (as WirePaneText wrote it) records, for a
// request made from `address`, `method` and the header block `headers`: the body (POST) or the
// address with the "&parameter=" field (GET) exactly as they went out. Nothing, and in `whyNot`
// the reason (UTF-8), for a text that records no request or only part of one.
std::optional<RequestStages> StagesOfWirePane(std::string_view pane, const Text& address,
                                              const Text& method, const Text& headers,
                                              std::string* whyNot);

// Where the bytes that went over the wire are in a wire pane's text (as WirePaneText wrote it):
// the request after its heading, and the response heads from after "回复：" to the line that
// gives the body's size. Offsets into `pane`; a part the text does not hold has size 0.
struct WireBytesPlace {
  size_t sentAt = 0, sentSize = 0;
  size_t receivedAt = 0, receivedSize = 0;
};
WireBytesPlace WireBytesOfPane(std::string_view pane);

}  // namespace drelk
