// The text of the wire pane 编辑框_原始报文: what went over the wire in one exchange.
#pragma once

#include "codec/text.h"
#include "net/http_exchange.h"

namespace drelk {

// GBK bytes: a heading with the request's size, the request exactly as sent (request line,
// header lines, blank line, body), then every response's status and header lines exactly as
// received, the size of the body, and the exchange's summary. The request and response bytes
// are kept as they are, zero bytes included; a line end follows a body that lacks one, so the
// reply starts on a line of its own.
Bytes WirePaneText(const ExchangeReport& report);

}  // namespace drelk
