// The exchange from setting up libcurl to the end of the transfer loop.
#include <algorithm>
#include <chrono>

#include "net/exchange.h"

namespace drelk::net_detail {

Bytes Exchange::Run(std::string_view url, std::string_view method, std::string_view proxy,
                    Text& headers, std::string_view body, Text& rawHeaders) {
  if (!CheckAddress(url) || !Initialise()) return {};
  if (!AppendHeaderLines(url, method, body, headers)) return {};
  if (!BuildHeaderList(headers) || !SetOptions(method, proxy, body) || !AddToMulti()) return {};
  RunTransfer();
  transfer_.pagesAhead.Stop();
  Finish();
  rawHeaders = std::move(transfer_.rawHeaders);
  return std::move(transfer_.reply);
}

bool Exchange::Initialise() {
  if (!GlobalInit()) return Fail(Failure::Transport, Cause::CurlUnavailable);
  easy_.reset(curl_easy_init());
  multi_.reset(curl_multi_init());
  if (!easy_ || !multi_) return Fail(Failure::Transport, Cause::CurlUnavailable);
  return true;
}

bool Exchange::AddToMulti() {
  CURLMcode mc = curl_multi_add_handle(multi_.get(), easy_.get());
  if (mc != CURLM_OK) return FailMulti(Cause::CurlUnavailable, "curl_multi_add_handle", mc);
  added_ = true;
  return true;
}

// Runs libcurl until the transfer is done or the exchange ends it: a failed call, the cancel
// flag, or no byte in either direction for idleTimeoutMs once connected. Between turns the
// heartbeat is called and the progress callback hears of new body bytes.
void Exchange::RunTransfer() {
  start_ = Now();
  transfer_.lastByte = start_;
  curl_off_t lastUploaded = 0;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_.get(), &running);
    if (mc != CURLM_OK) {
      FailMulti(Cause::CurlError, "curl_multi_perform", mc);
      return;
    }
    if (running == 0) {
      CURLcode result = CURLE_OK;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      ClassifyResult(result);
      return;
    }
    ReportProgress();
    if (options_.cancel && options_.cancel->load()) {
      Fail(Failure::Cancelled, Cause::None);
      return;
    }
    curl_off_t connectUs = 0, uploaded = 0;
    if (!DRELK_GETINFO(CURLINFO_CONNECT_TIME_T, &connectUs) ||
        !DRELK_GETINFO(CURLINFO_SIZE_UPLOAD_T, &uploaded)) {
      return;
    }
    auto now = Now();
    if (PastMaxTime(now)) return;
    if (uploaded != lastUploaded) {
      lastUploaded = uploaded;
      transfer_.lastByte = now;
    }
    // The idle clock runs once connected: before that the connect time-out governs.
    if (connectUs > 0) {
      auto connected = start_ + std::chrono::microseconds(connectUs);
      auto since = now - std::max(connected, transfer_.lastByte);
      if (since >= std::chrono::milliseconds(options_.idleTimeoutMs)) {
        Fail(Failure::Timeout, Cause::IdleTimeout);
        report_.figure = options_.idleTimeoutMs;
        return;
      }
    }
    if (options_.heartbeat) options_.heartbeat->Poll();
    mc = curl_multi_poll(multi_.get(), nullptr, 0, 10, nullptr);
    if (mc != CURLM_OK) {
      FailMulti(Cause::CurlCallFailed, "curl_multi_poll", mc);
      return;
    }
  }
}

// The whole-exchange limit, on the exchange's clock; false while it has not passed.
bool Exchange::PastMaxTime(Clock::time_point now) {
  if (options_.maxTimeMs <= 0 || now - start_ < std::chrono::milliseconds(options_.maxTimeMs))
    return false;
  Fail(Failure::Timeout, Cause::MaxTime);
  report_.figure = options_.maxTimeMs;
  return true;
}

void Exchange::ReportProgress() {
  if (options_.progress && transfer_.reply.size() != lastReported_) {
    lastReported_ = transfer_.reply.size();
    options_.progress(lastReported_);
  }
}

}  // namespace drelk::net_detail
