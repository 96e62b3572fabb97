// zlib and zstd, loaded by the history commands that pack or unpack an entry's panes.
#include <zlib.h>
#include <zstd.h>

#include "cli/lazy_library.h"

DRELK_LAZY_FORWARD(kZlib, int, uncompress,
                   (Bytef * dest, uLongf* destSize, const Bytef* source, uLong sourceSize),
                   (dest, destSize, source, sourceSize), Z_STREAM_ERROR)

// zstd's error codes are the largest size_t values; without the library every call gives one.
constexpr size_t kZstdFailed = static_cast<size_t>(-1);

DRELK_LAZY_FORWARD(kZstd, size_t, ZSTD_compressBound, (size_t size), (size),
                   ZSTD_COMPRESSBOUND(size))
DRELK_LAZY_FORWARD(kZstd, size_t, ZSTD_compress,
                   (void* dest, size_t destSize, const void* source, size_t sourceSize, int level),
                   (dest, destSize, source, sourceSize, level), kZstdFailed)
DRELK_LAZY_FORWARD(kZstd, size_t, ZSTD_decompress,
                   (void* dest, size_t destSize, const void* source, size_t sourceSize),
                   (dest, destSize, source, sourceSize), kZstdFailed)
DRELK_LAZY_FORWARD(kZstd, unsigned long long, ZSTD_getFrameContentSize,
                   (const void* source, size_t size), (source, size), ZSTD_CONTENTSIZE_ERROR)
DRELK_LAZY_FORWARD(kZstd, unsigned, ZSTD_isError, (size_t code), (code),
                   code > static_cast<size_t>(-120))
