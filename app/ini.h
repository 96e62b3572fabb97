// INI files by the private-profile rules, on GBK bytes with CR LF lines.
#pragma once

#include <string>
#include <string_view>

#include "codec/text.h"

namespace drelk {

// Longest value a read returns; longer stored values are cut.
inline constexpr size_t kIniMaxValue = 10239;

// The value of `key` in `section` (names matched ignoring ASCII case): the text after the first
// "=" without leading and trailing blanks and without one enclosing pair of quotation marks.
// A missing file, section or key, or an empty or blank name, gives the empty text.
Text IniRead(const std::string& file, std::string_view section, std::string_view key);

// Writes `key`=`value` into `section`: replaces an existing key's line in place, or appends the
// key at the end of its section, creating file and section when missing. The rest of the file is
// kept byte for byte. The file is replaced atomically. Returns false (changing nothing) when the
// write cannot be done.
bool IniWrite(const std::string& file, std::string_view section, std::string_view key,
              std::string_view value);

// Removes `key` from `section`; true when the file no longer holds it.
bool IniRemove(const std::string& file, std::string_view section, std::string_view key);

// Replaces the whole file with `bytes` atomically (temporary file beside it, flush, rename; the
// permissions kept; a symbolic link's target replaced). A file that exists but may not be written
// is left alone; where the folder refuses a new file but the file is writable, it is rewritten in
// place. A new file gets `newFileMode` (less the umask). False, changing nothing, when it cannot
// be done.
bool WriteFileAtomically(const std::string& path, std::string_view bytes,
                         unsigned newFileMode = 0666);

// The whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace drelk
