// Owners of libcurl's handles and lists, and the setting of easy options that names a refusal.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace drelk::net_detail {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Adds a line at the end; false, with the list as it was, when libcurl could not.
inline bool Append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) return false;
  list.release();
  list.reset(next);
  return true;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// libcurl's process-wide set-up, done once; false when it failed.
inline bool GlobalInit() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// Sets easy options in turn. The first option libcurl refuses is kept with its code, and no
// option after it is set: the exchange must end rather than send a request other than the one
// asked for.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* easy) : easy_(easy) {}

  template <typename T>
  void Set(CURLoption option, const char* name, T value) {
    if (refused_) return;
    CURLcode code = curl_easy_setopt(easy_, option, value);
    if (code != CURLE_OK) {
      refused_ = name;
      code_ = code;
    }
  }

  const char* refused() const { return refused_; }
  CURLcode code() const { return code_; }

 private:
  CURL* easy_;
  const char* refused_ = nullptr;
  CURLcode code_ = CURLE_OK;
};

// The option's own name goes with it, so a refusal names the option.
#define DRELK_SETOPT(setter, option, value) (setter).Set(option, #option, value)

}  // namespace drelk::net_detail
