// libcurl, loaded by the first call of the commands that make an exchange.
#define CURL_DISABLE_TYPECHECK  // the functions are defined here, not wrapped by the checking
                                // macros
#include <curl/curl.h>

#include <cstdarg>

#include "cli/lazy_library.h"

#define DRELK_CURL(ret, name, params, args, fallback) \
  DRELK_LAZY_FORWARD(kCurl, ret, name, params, args, fallback)
#define DRELK_CURL_VOID(name, params, args) DRELK_LAZY_FORWARD_VOID(kCurl, name, params, args)

DRELK_CURL(CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
DRELK_CURL_VOID(curl_global_cleanup, (void), ())
DRELK_CURL(curl_version_info_data*, curl_version_info, (CURLversion age), (age), nullptr)
DRELK_CURL(const char*, curl_easy_strerror, (CURLcode code), (code), drelk::cli::kLazyUnavailable)
DRELK_CURL(const char*, curl_multi_strerror, (CURLMcode code), (code), drelk::cli::kLazyUnavailable)
DRELK_CURL(curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text),
           nullptr)
DRELK_CURL_VOID(curl_slist_free_all, (curl_slist * list), (list))

DRELK_CURL(CURL*, curl_easy_init, (void), (), nullptr)
DRELK_CURL_VOID(curl_easy_cleanup, (CURL * easy), (easy))
DRELK_CURL_VOID(curl_easy_reset, (CURL * easy), (easy))
DRELK_CURL(CURLcode, curl_easy_pause, (CURL * easy, int bitmask), (easy, bitmask),
           CURLE_FAILED_INIT)

DRELK_CURL(CURLM*, curl_multi_init, (void), (), nullptr)
DRELK_CURL(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi), CURLM_BAD_HANDLE)
DRELK_CURL(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* easy), (multi, easy),
           CURLM_BAD_HANDLE)
DRELK_CURL(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* easy), (multi, easy),
           CURLM_BAD_HANDLE)
DRELK_CURL(CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running),
           CURLM_BAD_HANDLE)
DRELK_CURL(CURLMcode, curl_multi_poll,
           (CURLM * multi, curl_waitfd* extra, unsigned count, int timeoutMs, int* ready),
           (multi, extra, count, timeoutMs, ready), CURLM_BAD_HANDLE)
DRELK_CURL(CURLMcode, curl_multi_wait,
           (CURLM * multi, curl_waitfd* extra, unsigned count, int timeoutMs, int* ready),
           (multi, extra, count, timeoutMs, ready), CURLM_BAD_HANDLE)
DRELK_CURL(CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi), CURLM_BAD_HANDLE)
DRELK_CURL(CURLMcode, curl_multi_timeout, (CURLM * multi, long* ms), (multi, ms), CURLM_BAD_HANDLE)
DRELK_CURL(CURLMcode, curl_multi_socket_action,
           (CURLM * multi, curl_socket_t socket, int events, int* running),
           (multi, socket, events, running), CURLM_BAD_HANDLE)
DRELK_CURL(CURLMcode, curl_multi_assign, (CURLM * multi, curl_socket_t socket, void* data),
           (multi, socket, data), CURLM_BAD_HANDLE)
DRELK_CURL(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left), (multi, left),
           (*left = 0, nullptr))

namespace {

// The variadic option setters take one argument whose type the option's number range names:
// long, an object pointer (strings and lists too), a function pointer, curl_off_t or a blob
// pointer. It is read as that type and passed on as that type.
template <class Handle, class Option, class Code>
Code ForwardOption(Code (*real)(Handle*, Option, ...), Handle* handle, Option option,
                   va_list args) {
  const long kind = static_cast<long>(option) / 10000 * 10000;
  switch (kind) {
    case CURLOPTTYPE_LONG:
      return real(handle, option, va_arg(args, long));
    case CURLOPTTYPE_FUNCTIONPOINT:
      return real(handle, option, va_arg(args, void (*)()));
    case CURLOPTTYPE_OFF_T:
      return real(handle, option, va_arg(args, curl_off_t));
    default:  // CURLOPTTYPE_OBJECTPOINT, CURLOPTTYPE_BLOB
      return real(handle, option, va_arg(args, void*));
  }
}

}  // namespace

extern "C" CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  static const auto real = drelk::cli::LazyFunction<decltype(&curl_easy_setopt)>(
      drelk::cli::LazyLibrary::kCurl, "curl_easy_setopt");
  if (!real) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  const CURLcode code = ForwardOption(real, easy, option, args);
  va_end(args);
  return code;
}

extern "C" CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  static const auto real = drelk::cli::LazyFunction<decltype(&curl_multi_setopt)>(
      drelk::cli::LazyLibrary::kCurl, "curl_multi_setopt");
  if (!real) return CURLM_BAD_HANDLE;
  va_list args;
  va_start(args, option);
  const CURLMcode code = ForwardOption(real, multi, option, args);
  va_end(args);
  return code;
}

// Every piece of information is written through a pointer, whatever its type.
extern "C" CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  static const auto real = drelk::cli::LazyFunction<decltype(&curl_easy_getinfo)>(
      drelk::cli::LazyLibrary::kCurl, "curl_easy_getinfo");
  if (!real) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return real(easy, info, out);
}
