// The C libraries that only some commands of drelk-cli need (libcurl, libsecret and GLib,
// SQLite, libcrypto, libssl, zlib and zstd) are not linked: lazy_*.cpp define the functions our
// code calls, and each loads its library by soname on the first call and forwards to it. A command
// that needs none starts without loading, relocating or initialising them.
#pragma once

#include <cstring>

namespace drelk::cli {

enum class LazyLibrary {
  kCurl,
  kSecret,
  kGlib,
  kGobject,
  kGio,
  kSqlite,
  kCrypto,
  kZlib,
  kZstd,
  kSsl
};

// The address of `name` in `library`, which is loaded on the first call (from any thread).
// Nothing when the library cannot be loaded or lacks the name: the reason is printed on stderr
// once per library, and the caller answers as the library would for a failure.
void* LazySymbol(LazyLibrary library, const char* name);

// Called with the library's handle once it is loaded, before any of its functions is looked up
// (so it must use dlsym on `handle`, not the functions defined here). Set before the first call.
using LazyLoadHook = void (*)(void* handle);
void SetLazyLoadHook(LazyLibrary library, LazyLoadHook hook);

// The address of `name` in the library of `handle` (a load hook's): nothing when it lacks it.
void* HandleSymbol(void* handle, const char* name);

// A symbol's address as the function type `F`.
template <class F>
F AsFunction(void* symbol) {
  F function = nullptr;
  static_assert(sizeof function == sizeof symbol);
  if (symbol) std::memcpy(&function, &symbol, sizeof function);
  return function;
}

// LazySymbol as the function type `F`.
template <class F>
F LazyFunction(LazyLibrary library, const char* name) {
  return AsFunction<F>(LazySymbol(library, name));
}

// The text a failing call gives where the library would give a message of its own.
inline constexpr const char* kLazyUnavailable = "the library could not be loaded";

}  // namespace drelk::cli

// Defines the C function `name` with parameters `params` (in parentheses) that forwards `args`
// (in parentheses) to the same function of `library`, or gives `fallback` when it cannot be had.
#define DRELK_LAZY_FORWARD(library, ret, name, params, args, fallback)                            \
  extern "C" ret(name) params {                                                                   \
    static const auto real =                                                                      \
        ::drelk::cli::LazyFunction<decltype(&(name))>(::drelk::cli::LazyLibrary::library, #name); \
    if (!real) return fallback;                                                                   \
    return real args;                                                                             \
  }

// The same for a function that returns nothing.
#define DRELK_LAZY_FORWARD_VOID(library, name, params, args)                                      \
  extern "C" void(name) params {                                                                  \
    static const auto real =                                                                      \
        ::drelk::cli::LazyFunction<decltype(&(name))>(::drelk::cli::LazyLibrary::library, #name); \
    if (real) real args;                                                                          \
  }
