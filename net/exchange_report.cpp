// How the exchange ended, in the report's codes and figures.
#include <chrono>
#include <string_view>

#include "net/exchange.h"

namespace drelk::net_detail {

// Records the first failure; later ones are consequences of it.
bool Exchange::Fail(Failure failure, Cause cause) {
  if (report_.failure != Failure::None) return false;
  report_.failure = failure;
  report_.cause = cause;
  return false;
}

bool Exchange::FailCurl(Failure failure, Cause cause, const char* call, int code,
                        const char* error) {
  if (report_.failure != Failure::None) return false;
  Fail(failure, cause);
  report_.subject = call;
  report_.curlCode = code;
  report_.error = error ? error : "";
  return false;
}

bool Exchange::FailMulti(Cause cause, const char* call, CURLMcode code) {
  return FailCurl(Failure::Transport, cause, call, code, curl_multi_strerror(code));
}

// The transfer's own end: what the callbacks met first, then libcurl's result.
void Exchange::ClassifyResult(CURLcode result) {
  const char* curlText = errorText_[0] ? errorText_ : curl_easy_strerror(result);
  if (transfer_.tooLarge) {
    Fail(Failure::TooLarge, Cause::ReplyCap);
    report_.figure = static_cast<long long>(transfer_.cap);
  } else if (transfer_.failedCallback) {
    FailCurl(Failure::Transport, Cause::CallbackFailed, transfer_.failedCallback, result, curlText);
  } else if (result == CURLE_OPERATION_TIMEDOUT) {
    FailCurl(Failure::Timeout, Cause::CurlError, "", result, curlText);
  } else if (result != CURLE_OK && !ClassifyHeadCap(result, curlText) &&
             !ClassifyTls(result, curlText)) {
    FailCurl(Failure::Transport, Cause::CurlError, "", result, curlText);
  }
}

// A response head past libcurl's caps, by its kind: one line (status or header line, with its
// line end) that does not fit libcurl's line buffer, which libcurl reports as out of memory, or
// a whole head past libcurl's total, which it reports as a receive error in words of its own
// (the total is taken from them). False for anything else, and once the head has ended.
bool Exchange::ClassifyHeadCap(CURLcode result, const char* curlText) {
  if (transfer_.headEnded) return false;
  bool lineCap = result == CURLE_OUT_OF_MEMORY;
#if LIBCURL_VERSION_NUM >= 0x080600
  lineCap = lineCap || result == CURLE_TOO_LARGE;
#endif
  if (lineCap) {
    FailCurl(Failure::Transport, Cause::HeadLineTooLong, "", result, curlText);
    // libcurl's buffer holds the line, its line end and a terminating zero.
    report_.figure = CURL_MAX_HTTP_HEADER - 1;
    return true;
  }
  constexpr std::string_view kTotal = "Too large response headers: ";
  const std::string_view text(curlText);
  const size_t over = text.find(" > ");
  if (result != CURLE_RECV_ERROR || !text.starts_with(kTotal) || over == std::string_view::npos)
    return false;
  FailCurl(Failure::Transport, Cause::HeadTooLarge, "", result, curlText);
  report_.figure = TextToInt(text.substr(over + 3));
  return true;
}

// A TLS failure by its kind: an untrusted certificate (the chain's verification result is
// kept), a certificate for another host, an unusable CA file, or any other failure of the
// handshake. False for a failure of another kind. An untrusted chain fails the handshake with
// OpenSSL's verification result; libcurl checks the host name after a chain that verified,
// with the result still at its placeholder (0 or 1, which no real chain error uses).
bool Exchange::ClassifyTls(CURLcode result, const char* curlText) {
  if (!https_ || report_.failure != Failure::None) return false;
  switch (result) {
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = 0;
      if (!DRELK_GETINFO(CURLINFO_SSL_VERIFYRESULT, &verify)) return true;
      if (verify > 1) {
        FailCurl(Failure::Transport, Cause::CertificateUntrusted, "", result, curlText);
        report_.figure = verify;
      } else {
        FailCurl(Failure::Transport, Cause::CertificateHostMismatch, "", result, curlText);
        report_.subject = host_;
      }
      return true;
    }
    case CURLE_SSL_CACERT_BADFILE:
      FailCurl(Failure::Transport, Cause::CaFileUnusable, "", result, curlText);
      report_.subject = options_.tls.caFile;
      return true;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      FailCurl(Failure::Transport, Cause::TlsFailed, "", result, curlText);
      return true;
    default:
      return false;
  }
}

// The figures of the report, and the handle out of the multi handle.
void Exchange::Finish() {
  long status = 0;
  if (DRELK_GETINFO(CURLINFO_RESPONSE_CODE, &status)) report_.httpStatus = status;
  report_.bytesReceived = transfer_.reply.size();
  curl_off_t lookupUs = 0, connectUs = 0, firstByteUs = 0;
  if (DRELK_GETINFO(CURLINFO_NAMELOOKUP_TIME_T, &lookupUs)) {
    report_.nameLookupSeconds = Seconds(lookupUs);
  }
  if (DRELK_GETINFO(CURLINFO_CONNECT_TIME_T, &connectUs)) {
    report_.connectSeconds = Seconds(connectUs);
  }
  if (curl_off_t tlsUs = 0; https_ && DRELK_GETINFO(CURLINFO_APPCONNECT_TIME_T, &tlsUs)) {
    report_.tlsSeconds = Seconds(tlsUs);
  }
  if (DRELK_GETINFO(CURLINFO_STARTTRANSFER_TIME_T, &firstByteUs)) {
    report_.firstByteSeconds = Seconds(firstByteUs);
  }
  report_.totalSeconds = std::chrono::duration<double>(Now() - start_).count();
  report_.tls = https_;
  report_.unverified = https_ && options_.tls.insecure;
  if (options_.captureWire) {
    transfer_.wire.bodyBytes = transfer_.reply.size();
    report_.wire = std::move(transfer_.wire);
  }
  ReportProgress();
  CURLMcode mc = curl_multi_remove_handle(multi_.get(), easy_.get());
  added_ = false;
  if (mc != CURLM_OK) FailMulti(Cause::CurlCallFailed, "curl_multi_remove_handle", mc);
}

}  // namespace drelk::net_detail
