// The exchange's libcurl options: the request, the callbacks, TLS and the wire capture.
#include <cerrno>
#include <cstdint>
#include <string>

#include "net/exchange.h"
#include "net/regular_file.h"
#include "net/request_lines.h"

namespace drelk::net_detail {

bool Exchange::SetOptions(std::string_view method, std::string_view proxy, std::string_view body) {
  ComputeTargets(method, proxy);
  bool viaProxy = !proxyText_.empty();

  OptionSetter set(easy_.get());
  DRELK_SETOPT(set, CURLOPT_ERRORBUFFER, errorText_);
  DRELK_SETOPT(set, CURLOPT_URL, target_.c_str());
  DRELK_SETOPT(set, CURLOPT_PROTOCOLS_STR, https_ ? "https" : "http");
  DRELK_SETOPT(set, CURLOPT_REQUEST_TARGET, requestTarget_.c_str());
  DRELK_SETOPT(set, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
  DRELK_SETOPT(set, CURLOPT_USERAGENT, kUserAgent);
  DRELK_SETOPT(set, CURLOPT_HTTPHEADER, list_.get());
  DRELK_SETOPT(set, CURLOPT_PROXY, proxyText_.c_str());
  if (viaProxy) {
    DRELK_SETOPT(set, CURLOPT_NOPROXY, "");
    DRELK_SETOPT(set, CURLOPT_PROXYTYPE, long{CURLPROXY_HTTP});
  }
  DRELK_SETOPT(set, CURLOPT_FOLLOWLOCATION, 0L);
  DRELK_SETOPT(set, CURLOPT_NOSIGNAL, 1L);
  DRELK_SETOPT(set, CURLOPT_FORBID_REUSE, 1L);
  DRELK_SETOPT(set, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
  DRELK_SETOPT(set, CURLOPT_BUFFERSIZE, 64L * 1024);
  DRELK_SETOPT(set, CURLOPT_WRITEFUNCTION, OnBody);
  DRELK_SETOPT(set, CURLOPT_WRITEDATA, static_cast<void*>(&transfer_));
  DRELK_SETOPT(set, CURLOPT_HEADERFUNCTION, OnHeader);
  DRELK_SETOPT(set, CURLOPT_HEADERDATA, static_cast<void*>(&transfer_));
  if (post_) {
    DRELK_SETOPT(set, CURLOPT_POST, 1L);
    DRELK_SETOPT(set, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Never a null pointer: libcurl would then read the body from standard input.
    DRELK_SETOPT(set, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  } else {
    DRELK_SETOPT(set, CURLOPT_HTTPGET, 1L);
  }
  if (!method.empty()) DRELK_SETOPT(set, CURLOPT_CUSTOMREQUEST, methodText_.c_str());
  if (https_ && !SetTlsOptions(set)) return false;
  if (options_.captureWire) SetWireOptions(set);
  if (set.refused()) {
    return FailCurl(Failure::Transport, Cause::CurlCallFailed, set.refused(), set.code(),
                    curl_easy_strerror(set.code()));
  }
  return true;
}

// Verification of the certificate chain and the host name, unless switched off. An extra CA
// file goes in one PEM blob with the system store: libcurl's CA file option would replace the
// store rather than add to it.
bool Exchange::SetTlsOptions(OptionSetter& set) {
  const TlsOptions& tls = options_.tls;
  DRELK_SETOPT(set, CURLOPT_SSL_VERIFYPEER, tls.insecure ? 0L : 1L);
  DRELK_SETOPT(set, CURLOPT_SSL_VERIFYHOST, tls.insecure ? 0L : 2L);
  if (tls.insecure || tls.caFile.empty()) return true;
  std::string extra;
  int64_t size = 0;
  const int unreadable = ReadRegularFileInto(tls.caFile, extra, kMaxCaFileBytes, &size);
  if (unreadable == EFBIG) {
    Fail(Failure::Transport, Cause::CaFileTooLarge);
    report_.subject = tls.caFile;
    report_.figure = size;
    return false;
  }
  if (unreadable != 0 || extra.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    Fail(Failure::Transport, Cause::CaFileUnusable);
    report_.subject = tls.caFile;
    report_.figure = unreadable;
    return false;
  }
  char* systemStore = nullptr;
  if (!DRELK_GETINFO(CURLINFO_CAINFO, &systemStore)) return false;
  caBundle_.clear();
  // Without a readable system store the extra file is trusted alone.
  if (systemStore && ReadRegularFileInto(systemStore, caBundle_, SIZE_MAX) != 0) {
    caBundle_.clear();
  }
  caBundle_ += "\n";
  caBundle_ += extra;
  curl_blob blob{caBundle_.data(), caBundle_.size(), CURL_BLOB_COPY};
  DRELK_SETOPT(set, CURLOPT_CAINFO_BLOB, &blob);
  return true;
}

// The debug callback sees every byte of the request and of the response heads.
void Exchange::SetWireOptions(OptionSetter& set) {
  DRELK_SETOPT(set, CURLOPT_DEBUGFUNCTION, OnDebug);
  DRELK_SETOPT(set, CURLOPT_DEBUGDATA, static_cast<void*>(&transfer_.wire));
  DRELK_SETOPT(set, CURLOPT_VERBOSE, 1L);
}

}  // namespace drelk::net_detail
