// INI files by the private-profile rules, on GBK bytes with CR LF lines.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/text.h"
#include "model/files.h"

namespace drelk {

// Longest value a read returns; longer stored values are cut.
inline constexpr size_t kIniMaxValue = 10239;

// One key of one section, as asked for.
struct IniKey {
  std::string_view section;
  std::string_view key;
};

// An INI file's bytes, parsed as they are queried: every query and every save is one pass over
// the bytes, however many keys it asks for or changes, and nothing but the bytes is held.
//
// Reading rules: section and key names match ignoring ASCII case, blanks and tabs around them
// aside; a value is the text after the first "=" up to the end of its line, ending at its first
// zero byte, without leading and trailing blanks, without one enclosing pair of quotation marks,
// cut to kIniMaxValue bytes; the first entry of the key in any section of that name counts.
class IniDocument {
 public:
  IniDocument() = default;
  explicit IniDocument(std::string bytes) : bytes_(std::move(bytes)) {}

  // The file at `path` when it is a regular file (read without waiting, see TryReadRegularFile);
  // otherwise an empty document. unreadable() tells a file that exists but could not be read
  // (a FIFO, a folder, a read error) from a missing one.
  static IniDocument Load(const std::string& path);

  // The value of each key, in the order asked; the empty text for a missing section or key and
  // for an empty or blank name.
  std::vector<Text> Read(std::span<const IniKey> keys) const;
  Text Read(std::string_view section, std::string_view key) const;

  // Changes to make when the document is rendered, the last one for a key counting. Set replaces
  // the value of the key's first entry in place, or adds the key after the last non-blank line of
  // the section's first occurrence, or adds the section with the key at the end of the file; an
  // empty value writes the key and "=" alone. Remove drops every entry of the key in the section.
  // Both refuse (false, nothing changed) a name that is empty or blank or holds a line break, and
  // Set also a key holding "=" or starting with "[", a section holding "]" and a value holding a
  // line break: the file could not hold them.
  bool Set(std::string_view section, std::string_view key, std::string_view value);
  bool Remove(std::string_view section, std::string_view key);

  // The bytes with every change applied; every other byte of the file kept as it was.
  std::string Render() const;

  const std::string& bytes() const { return bytes_; }
  bool unreadable() const { return readError_ != 0; }
  int readError() const { return readError_; }  // the errno value of an unreadable file

 private:
  struct Change {
    Text section, key, value;
    bool remove = false;
  };
  std::string bytes_;
  int readError_ = 0;
  std::vector<Change> changes_;
};

// Writes the document's changes into `path` by WriteOwnFileAtomically, in one replacement; when
// the changes leave the bytes as they were, nothing is written. A file that exists but could not
// be read is never overwritten. False, changing nothing, when it cannot be done; errno then says
// why. `links` tells what became of a symbolic link at `path`.
bool SaveIniDocument(const std::string& path, const IniDocument& document,
                     LinkHandling* links = nullptr);

// IniDocument::Load(file).Read(section, key); the empty text for a blank file name.
Text IniRead(const std::string& file, std::string_view section, std::string_view key);

// One Set, saved. Returns false (changing nothing) when the write cannot be done; errno then says
// why (EINVAL for a name or value the file cannot hold).
bool IniWrite(const std::string& file, std::string_view section, std::string_view key,
              std::string_view value, LinkHandling* links = nullptr);

// One Remove, saved; true when the file no longer holds the key, else false with errno saying
// why.
bool IniRemove(const std::string& file, std::string_view section, std::string_view key,
               LinkHandling* links = nullptr);

}  // namespace drelk
