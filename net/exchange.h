// One exchange from the address check to the report, shared by HttpExchange and PlanExchange.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codec/text.h"
#include "net/curl_handles.h"
#include "net/http_exchange.h"
#include "net/transfer_callbacks.h"

namespace drelk::net_detail {

using Failure = ExchangeReport::Failure;
using Cause = ExchangeReport::Cause;

// The info's own name goes with it, so a failed call names the info.
#define DRELK_GETINFO(info, out) GetInfo(info, #info, out)

// One exchange from the address check to the report. A step that returns false has ended the
// exchange, with the failure in the report; the first failure recorded is the one reported.
// The steps live by what they do: exchange_request.cpp (what goes out), exchange_options.cpp
// (libcurl's options), exchange_transfer.cpp (the transfer loop), exchange_report.cpp (how it
// ended, and the figures).
class Exchange {
 public:
  Exchange(const ExchangeOptions& options, ExchangeReport& report)
      : options_(options), report_(report) {
    transfer_.options = &options;
    transfer_.cap = options.maxReplyBytes;
  }

  ~Exchange() {
    // Only reached with the handle still added when a step threw; nothing is left to report.
    if (added_) (void)curl_multi_remove_handle(multi_.get(), easy_.get());
  }

  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The whole exchange; the reply body, `rawHeaders` its final head.
  Bytes Run(std::string_view url, std::string_view method, std::string_view proxy, Text& headers,
            std::string_view body, Text& rawHeaders);
  // The steps of Run that decide what goes out, without libcurl's handles or a connection.
  std::optional<RequestPlan> Plan(std::string_view url, std::string_view method,
                                  std::string_view proxy, Text& headers, std::string_view body);

 private:
  // exchange_report.cpp
  bool Fail(Failure failure, Cause cause);
  bool FailCurl(Failure failure, Cause cause, const char* call, int code, const char* error);
  bool FailMulti(Cause cause, const char* call, CURLMcode code);
  bool ClassifyTls(CURLcode result, const char* curlText);
  void ClassifyResult(CURLcode result);
  bool ClassifyHeadCap(CURLcode result, const char* curlText);
  void Finish();

  template <typename T>
  bool GetInfo(CURLINFO info, const char* name, T* out) {
    CURLcode code = curl_easy_getinfo(easy_.get(), info, out);
    if (code == CURLE_OK) return true;
    return FailCurl(Failure::Transport, Cause::CurlCallFailed, name, code,
                    curl_easy_strerror(code));
  }

  static double Seconds(curl_off_t us) { return static_cast<double>(us) / 1e6; }

  Clock::time_point Now() const { return transfer_.Now(); }

  // exchange_request.cpp
  bool CheckAddress(std::string_view url);
  bool AppendHeaderLines(std::string_view url, std::string_view method, std::string_view body,
                         Text& headers);
  void AppendContentLength(size_t length, bool callerTransferEncoding, Text& headers);
  bool BuildHeaderList(std::string_view headers);
  void ComputeTargets(std::string_view method, std::string_view proxy);

  // exchange_options.cpp
  bool SetOptions(std::string_view method, std::string_view proxy, std::string_view body);
  bool SetTlsOptions(OptionSetter& set);
  void SetWireOptions(OptionSetter& set);

  // exchange_transfer.cpp
  bool Initialise();
  bool AddToMulti();
  void RunTransfer();
  bool PastMaxTime(Clock::time_point now);
  void ReportProgress();

  const ExchangeOptions& options_;
  ExchangeReport& report_;
  Text host_, objectPath_;
  int64_t port_ = 0;
  bool https_ = false;
  bool post_ = false;
  Slist list_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  bool added_ = false;
  Transfer transfer_;
  char errorText_[CURL_ERROR_SIZE] = {};
  std::string target_, requestTarget_, proxyText_, methodText_;
  std::string caBundle_;
  Clock::time_point start_;
  size_t lastReported_ = 0;
};

}  // namespace drelk::net_detail
