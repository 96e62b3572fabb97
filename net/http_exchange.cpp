#include "net/http_exchange.h"

#include "net/exchange.h"

namespace drelk {

Bytes HttpExchange(std::string_view url, std::string_view method, std::string_view proxy,
                   Text& headers, std::string_view body, Text& rawHeaders,
                   const ExchangeOptions& options, ExchangeReport* reportOut) {
  ExchangeReport localReport;
  ExchangeReport& report = reportOut ? *reportOut : localReport;
  report = ExchangeReport{};
  return net_detail::Exchange(options, report).Run(url, method, proxy, headers, body, rawHeaders);
}

std::optional<RequestPlan> PlanExchange(std::string_view url, std::string_view method,
                                        std::string_view proxy, Text& headers,
                                        std::string_view body, const ExchangeOptions& options,
                                        ExchangeReport* reportOut) {
  ExchangeReport localReport;
  ExchangeReport& report = reportOut ? *reportOut : localReport;
  report = ExchangeReport{};
  return net_detail::Exchange(options, report).Plan(url, method, proxy, headers, body);
}

Text HttpExchangeText(std::string_view url, std::string_view method, std::string_view proxy,
                      Text& headers, std::string_view body, Text& rawHeaders,
                      const ExchangeOptions& options, ExchangeReport* report) {
  return TextOf(HttpExchange(url, method, proxy, headers, body, rawHeaders, options, report));
}

}  // namespace drelk
