#include "load/easy_options.h"

namespace drelk {

const char* SetExchangeOptions(CURL* e, const ExchangeHandleOptions& o) {
  const RequestPlan& plan = *o.plan;
  const char* failed = nullptr;
  auto set = [&](CURLoption option, auto value, const char* name) {
    if (!failed && curl_easy_setopt(e, option, value) != CURLE_OK) failed = name;
  };
#define DRELK_SET(option, value) set(option, value, #option)
  DRELK_SET(CURLOPT_ERRORBUFFER, o.errorBuffer);
  DRELK_SET(CURLOPT_URL, plan.url.c_str());
  DRELK_SET(CURLOPT_PROTOCOLS_STR, plan.https ? "https" : "http");
  DRELK_SET(CURLOPT_REQUEST_TARGET, plan.requestTarget.c_str());
  DRELK_SET(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
  DRELK_SET(CURLOPT_USERAGENT, plan.userAgent.c_str());
  DRELK_SET(CURLOPT_HTTPHEADER, o.headers);
  DRELK_SET(CURLOPT_PROXY, "");
  DRELK_SET(CURLOPT_FOLLOWLOCATION, 0L);
  DRELK_SET(CURLOPT_NOSIGNAL, 1L);
  DRELK_SET(CURLOPT_FORBID_REUSE, o.newConnection ? 1L : 0L);
  DRELK_SET(CURLOPT_TIMEOUT_MS, o.timeoutMs);
  DRELK_SET(CURLOPT_CONNECTTIMEOUT_MS, o.connectTimeoutMs);
  DRELK_SET(CURLOPT_WRITEFUNCTION, o.write);
  DRELK_SET(CURLOPT_WRITEDATA, o.writeData);
  if (plan.https) {
    DRELK_SET(CURLOPT_SSL_VERIFYPEER, plan.tls.insecure ? 0L : 1L);
    DRELK_SET(CURLOPT_SSL_VERIFYHOST, plan.tls.insecure ? 0L : 2L);
  }
  if (plan.post) {
    DRELK_SET(CURLOPT_POST, 1L);
    DRELK_SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan.body.size()));
    DRELK_SET(CURLOPT_POSTFIELDS, plan.body.c_str());
  } else {
    DRELK_SET(CURLOPT_HTTPGET, 1L);
  }
  DRELK_SET(CURLOPT_CUSTOMREQUEST, plan.method.empty() ? nullptr : plan.method.c_str());
#undef DRELK_SET
  return failed;
}

}  // namespace drelk
