// The addresses last sent to, newest first, as the address box lists them: data.ini, section
// "history", keys url1 .. url10.
#pragma once

#include <string>
#include <vector>

#include "codec/text.h"
#include "model/settings.h"

namespace drelk {

class AddressHistory {
 public:
  static constexpr size_t kMaxEntries = 10;

  // Puts `address` first; an address already listed moves up (compared byte for byte), the
  // oldest beyond kMaxEntries goes. An empty address is not recorded.
  void Record(const Text& address);
  const std::vector<Text>& Entries() const { return entries_; }

  // Reads url1 .. url10 in order; empty and repeated values are skipped.
  void Load(const std::string& dataIni);
  // Writes url1 .. urlN for the N entries and removes the keys beyond them, in one replacement of
  // the file. An entry the file cannot hold (a line end in it) is left out.
  SaveResult Save(const std::string& dataIni) const;

 private:
  std::vector<Text> entries_;
};

}  // namespace drelk
