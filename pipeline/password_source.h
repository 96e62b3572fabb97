// The password of drelk-cli and drelk-mock: from a file, the command line or the environment.
#pragma once

#include <optional>
#include <string>

#include "codec/text.h"

namespace drelk {

struct PasswordSources {
  std::string file;                 // --password-file FILE; empty for none
  std::optional<std::string> text;  // --password TEXT
};

enum class PasswordCheck {
  Lenient,  // characters GBK cannot hold are dropped, and the text ends at a zero byte
  Strict,   // a password that is not UTF-8 text GBK can hold (zeros included) is refused
};

// The password as GBK, from the first source given: the file (its bytes, one trailing newline
// dropped), else the text, else the environment variable DRELK_PASSWORD, each taken as UTF-8.
// Nothing given: the empty password, with `*given` false. A file that cannot be read, or a
// password that `check` refuses: nothing, with the reason in `error`, which names the source
// ("--password-file FILE", "--password", "DRELK_PASSWORD") and never holds the password;
// `*unreadable` tells the first from the second.
std::optional<Text> ResolvePassword(const PasswordSources& sources, std::string& error,
                                    bool* given = nullptr,
                                    PasswordCheck check = PasswordCheck::Lenient,
                                    bool* unreadable = nullptr);

}  // namespace drelk
