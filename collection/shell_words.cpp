/*
 * Splits pasted shell text into pipelines, commands and words in a single left-to-right pass, and
 * works out what a few small commands would print. Splitter builds the current word from pieces; a
 * blank, an operator or the end of the text closes it, and the pending role decides whether it
 * becomes a command word or a redirection's operand. Here-document bodies are read later than
 * their operators, at the end of the line, so they wait in a list until then. The first failure
 * stops the pass and empties the result. The printf imitation shares its escape reader with the
 * $'…' quoting form.
 */
#include "collection/shell_words.h"

#include <cstdint>

#include "codec/base64.h"
#include "codec/utf8.h"

namespace drelk {

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a digit already checked by the caller: anything outside the first two ranges is treated
// as A to F. Octal digits take the first branch.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Up to `most` digits of base `base` from s[i]; i moves past them.
uint32_t Digits(std::string_view s, size_t& i, int base, int most) {
  // Stops early at the first character that is no digit of the base, so "41G" in base 16 gives
  // 0x41 and leaves i on the G. Eight hex digits, the largest count asked for, just fill the 32
  // bits.
  uint32_t value = 0;
  for (int n = 0; n < most && i < s.size(); ++n) {
    const char c = s[i];
    const bool ok = base == 8 ? (c >= '0' && c <= '7') : IsHex(c);
    if (!ok) break;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(HexValue(c));
    ++i;
  }
  return value;
}

// The backslash escape at s[i] (just after the backslash) as $'…' and printf read it; i moves
// past it. False for a letter that is no escape (the caller keeps the backslash).
bool Escape(std::string_view s, size_t& i, std::string& out, bool unicode) {
  // Needs i < s.size(); both callers look for a character after the backslash first.
  const char c = s[i];
  // The two strings run in parallel: the character at index k of kFrom stands for the one at index
  // k of kTo. Add to both at the same place, or the later escapes shift.
  static constexpr std::string_view kFrom = "abefnrtv\\'\"?E";
  static constexpr std::string_view kTo = "\a\b\x1b\f\n\r\t\v\\'\"?\x1b";
  if (size_t k = kFrom.find(c); k != std::string_view::npos) {
    out += kTo[k];
    ++i;
    return true;
  }
  if (c >= '0' && c <= '7') {
    // Three octal digits reach 0777 = 511, more than a byte holds, so the low eight bits are kept:
    // \101 gives 65, "A", and \777 gives 255.
    out += static_cast<char>(Digits(s, i, 8, 3) & 0xFF);
    return true;
  }
  // Without a hex digit after it, \x is no escape: control falls through to the false at the end
  // and i has not moved.
  if (c == 'x' && i + 1 < s.size() && IsHex(s[i + 1])) {
    ++i;
    out += static_cast<char>(Digits(s, i, 16, 2));
    return true;
  }
  if (unicode && (c == 'u' || c == 'U') && i + 1 < s.size() && IsHex(s[i + 1])) {
    ++i;
    AppendUtf8(out, Digits(s, i, 16, c == 'u' ? 4 : 8));
    return true;
  }
  if (unicode && c == 'c' && i + 1 < s.size()) {
    // Control characters are the low five bits of the letter: \cA is 0x41 & 0x1F = 1.
    out += static_cast<char>(s[i + 1] & 0x1F);
    i += 2;
    return true;
  }
  return false;
}

// What the next word is for: a word of the command, or the operand of a redirection.
enum class Role { Word, HereDocDelimiter, HereString, InputFile, OutputTarget };

// Names its command by indexes, not by a pointer: the vectors grow between the operator and the
// body, which would leave a pointer dangling.
struct PendingHereDoc {
  size_t pipeline, command;
  std::string delimiter;
  bool stripTabs = false;
  bool quoted = false;
};

class Splitter {
 public:
  explicit Splitter(std::string_view s) : s_(s) {}

  // Command() takes the last command of the last pipeline, so one has to exist before the first
  // step. At the end of the text the last word is closed first, because it may be the delimiter of
  // a here-document that ReadHereDocs then has to complete.
  ShellScript Run() {
    StartPipeline();
    while (i_ < s_.size() && script_.error.empty()) Step();
    if (script_.error.empty()) EndWord();
    // EndWord puts the role back to Word once it has stored an operand, so another role left here
    // means the operator had none.
    if (script_.error.empty() && role_ != Role::Word) Fail("重定向后缺少内容");
    ReadHereDocs();
    if (!script_.error.empty()) {
      script_.pipelines.clear();
      return std::move(script_);
    }
    // Drop the empty commands and pipelines that separators leave.
    std::vector<ShellPipeline> kept;
    // A trailing newline or ";" leaves a pipeline with one command and no words. Removing these
    // last keeps the indexes in hereDocs_ valid while bodies are being filled in.
    for (ShellPipeline& p : script_.pipelines) {
      ShellPipeline commands;
      for (ShellCommand& c : p)
        if (!c.words.empty() || c.input) commands.push_back(std::move(c));
      if (!commands.empty()) kept.push_back(std::move(commands));
    }
    script_.pipelines = std::move(kept);
    return std::move(script_);
  }

 private:
  void Fail(const char* why) {
    if (script_.error.empty()) script_.error = why;
  }

  ShellCommand& Command() { return script_.pipelines.back().back(); }

  void StartPipeline() {
    script_.pipelines.emplace_back();
    script_.pipelines.back().emplace_back();
  }

  void EndWord() {
    // started_, not an empty word_, tells whether there is a word: '' is a real empty argument and
    // must be kept. Returning here also leaves role_ set, so "< file" finds its operand after the
    // blank.
    if (!started_) return;  // a redirection's operand may follow after blanks
    switch (role_) {
      case Role::Word:
        Command().words.push_back({std::move(word_), std::move(process_)});
        break;
      case Role::HereDocDelimiter:
        hereDocs_.push_back({script_.pipelines.size() - 1, script_.pipelines.back().size() - 1,
                             word_, stripTabs_, quotedWord_});
        break;
      case Role::HereString:
        // Bash ends a here-string with a newline, so <<< abc gives four bytes.
        Command().input = word_ + "\n";
        break;
      case Role::InputFile:
        Command().inputFile = word_;
        break;
      // The target's name is dropped, but it had to be read as an operand so that it does not turn
      // up among the command's words.
      case Role::OutputTarget:
        break;
    }
    role_ = Role::Word;
    word_.clear();
    process_.reset();
    started_ = quotedWord_ = false;
  }

  void Step() {
    const char c = s_[i_];
    const char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
    if (c == '\\') {
      if (next == '\n' || (next == '\r' && i_ + 2 < s_.size() && s_[i_ + 2] == '\n')) {
        i_ += next == '\n' ? 2 : 3;  // a continuation joins the lines
        return;
      }
      // A backslash as the very last character adds nothing, and i_ then ends one past the size;
      // the loops therefore test i_ < size, not equality.
      if (i_ + 1 < s_.size()) word_ += next;
      started_ = true;
      i_ += 2;
      return;
    }
    if (c == '\'') return SingleQuoted();
    if (c == '"') return DoubleQuoted(i_ + 1);
    if (c == '$' && next == '\'') return AnsiQuoted();
    if (c == '$' && next == '"') return DoubleQuoted(i_ + 2);
    // Has to come before the test for "<" below, which would take it for an input redirection.
    if (c == '<' && next == '(') return ProcessSubstitution();
    // A carriage return counts as a blank, so text pasted with CRLF line ends does not get one
    // stuck to the last word of a line.
    if (c == ' ' || c == '\t' || c == '\r') {
      EndWord();
      ++i_;
      return;
    }
    if (c == '#' && !started_) {
      while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      return;
    }
    if (c == '<' || c == '>') return Redirection(c, next);
    if (c == '|' || c == ';' || c == '&' || c == '\n') return Separator(c, next);
    word_ += c;
    started_ = true;
    ++i_;
  }

  // Nothing is an escape between single quotes. The text is appended to the word in progress, so
  // a'b c'd is the one word "ab cd".
  void SingleQuoted() {
    const size_t end = s_.find('\'', i_ + 1);
    if (end == std::string_view::npos) return Fail("单引号没有闭合");
    word_.append(s_.substr(i_ + 1, end - i_ - 1));
    started_ = quotedWord_ = true;
    i_ = end + 1;
  }

  // `from` is the first character inside the quotes, one or two past i_ depending on a leading
  // "$". A backslash disappears only before a newline, a double quote, a backslash, "$" or a
  // backquote; elsewhere it stays, so "\n" remains two characters.
  void DoubleQuoted(size_t from) {
    size_t k = from;
    for (; k < s_.size() && s_[k] != '"'; ++k) {
      if (s_[k] == '\\' && k + 1 < s_.size()) {
        const char e = s_[k + 1];
        if (e == '\n') {
          ++k;
          continue;
        }
        if (e == '"' || e == '\\' || e == '$' || e == '`') {
          word_ += e;
          ++k;
          continue;
        }
      }
      word_ += s_[k];
    }
    if (k >= s_.size()) return Fail("双引号没有闭合");
    started_ = quotedWord_ = true;
    i_ = k + 1;
  }

  // A backslash skips the character after it, so \' does not close the quote. For an unknown
  // escape both the backslash and its character are kept.
  void AnsiQuoted() {
    size_t k = i_ + 2;
    while (k < s_.size() && s_[k] != '\'') {
      if (s_[k] == '\\' && k + 1 < s_.size()) {
        ++k;
        if (!Escape(s_, k, word_, true)) {
          word_ += '\\';
          word_ += s_[k++];
        }
        continue;
      }
      word_ += s_[k++];
    }
    if (k >= s_.size()) return Fail("$'…' 没有闭合");
    started_ = quotedWord_ = true;
    i_ = k + 1;
  }

  // "<(…)": the text up to the matching parenthesis, quotes respected.
  void ProcessSubstitution() {
    // Parentheses inside quotes or after a backslash do not count towards depth. The source is
    // stored as written, quotes included, while word_ keeps what stood before: @<(echo a) gives
    // the text "@" and the process "echo a".
    size_t k = i_ + 2;
    int depth = 1;
    while (k < s_.size()) {
      const char c = s_[k];
      if (c == '\\') {
        k += 2;
        continue;
      }
      if (c == '\'') {
        const size_t end = s_.find('\'', k + 1);
        if (end == std::string_view::npos) break;
        k = end + 1;
        continue;
      }
      if (c == '"') {
        size_t end = k + 1;
        while (end < s_.size() && s_[end] != '"') end += s_[end] == '\\' ? 2 : 1;
        if (end >= s_.size()) break;
        k = end + 1;
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) break;
      ++k;
    }
    if (k >= s_.size()) return Fail("<(…) 没有闭合");
    process_ = std::string(s_.substr(i_ + 2, k - i_ - 2));
    started_ = true;
    i_ = k + 1;
  }

  void Redirection(char c, char next) {
    // A file descriptor number written before the operator belongs to it.
    const bool number = started_ && !quotedWord_ && !process_ &&
                        word_.find_first_not_of("0123456789") == std::string::npos;
    // In "2>log" the 2 is a descriptor and must not become an argument. A quoted "2" is an
    // ordinary word, and so is "a2".
    if (number) {
      word_.clear();
      started_ = false;
    }
    EndWord();
    if (c == '<' && next == '<') {
      if (i_ + 2 < s_.size() && s_[i_ + 2] == '<') {
        role_ = Role::HereString;
        i_ += 3;
        return;
      }
      stripTabs_ = i_ + 2 < s_.size() && s_[i_ + 2] == '-';
      role_ = Role::HereDocDelimiter;
      i_ += stripTabs_ ? 3 : 2;
      return;
    }
    if (c == '<') {
      role_ = Role::InputFile;
      ++i_;
      return;
    }
    // ">", ">>", ">&N", ">|": the output goes elsewhere; that does not change the request.
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '>' || s_[i_] == '|')) ++i_;
    // ">&1" is complete with its digits, so role_ stays Word and no operand is awaited.
    if (i_ < s_.size() && s_[i_] == '&') {
      ++i_;
      while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '-')) ++i_;
      return;
    }
    role_ = Role::OutputTarget;
  }

  void Separator(char c, char next) {
    EndWord();
    if (role_ != Role::Word) return Fail("重定向后缺少内容");
    // A single "|" adds a command to the same pipeline; "|&" does too and is taken as two
    // characters.
    if (c == '|' && next != '|') {
      script_.pipelines.back().emplace_back();
      i_ += next == '&' ? 2 : 1;
      return;
    }
    StartPipeline();
    // "&&", "||" and ";;" are one separator. Two newlines are not joined: the second may be a
    // blank first line of a here-document body, which would be lost.
    i_ += (c != '\n' && next == c) ? 2 : 1;
    if (c == '\n') ReadHereDocs();
  }

  // The bodies of the here-documents opened on the line just ended: each runs to its delimiter
  // line.
  void ReadHereDocs() {
    // Bodies follow in the order their operators stood on the line. When one command has two, the
    // later body replaces the earlier.
    for (const PendingHereDoc& doc : hereDocs_) {
      std::string body;
      bool closed = false;
      while (i_ < s_.size()) {
        size_t end = s_.find('\n', i_);
        if (end == std::string_view::npos) end = s_.size();
        std::string_view line = s_.substr(i_, end - i_);
        i_ = end < s_.size() ? end + 1 : end;
        if (doc.stripTabs)
          while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
        std::string_view bare = line;
        // The carriage return is ignored for the comparison with the delimiter only; body lines
        // keep theirs.
        if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
        if (bare == doc.delimiter) {
          closed = true;
          break;
        }
        if (!doc.quoted && line.ends_with('\\')) {
          line.remove_suffix(1);  // an unquoted document joins continued lines
          body.append(line);
          continue;
        }
        body.append(line);
        body += '\n';
      }
      (void)closed;
      script_.pipelines[doc.pipeline][doc.command].input = std::move(body);
    }
    hereDocs_.clear();
  }

  std::string_view s_;
  size_t i_ = 0;
  ShellScript script_;
  std::string word_;
  // Set by ProcessSubstitution and moved into the finished word; it stays empty for ordinary
  // words.
  std::optional<std::string> process_;
  bool started_ = false, quotedWord_ = false, stripTabs_ = false;
  Role role_ = Role::Word;
  std::vector<PendingHereDoc> hereDocs_;
};

// printf's output for FORMAT and ARGS: "%s" takes the next argument, "%%" is "%", the format's
// backslash escapes are read, and the format repeats while arguments are left.
std::string Printf(std::string_view format, const std::vector<ShellWord>& words, size_t first) {
  // `first` is the index in words of the first argument after the format. The format is written
  // once even with no arguments, and again while some are left: "%s," with a and b gives "a,b,".
  // The test arg > first ends the loop for a format that takes no argument, which would otherwise
  // repeat forever.
  std::string out;
  size_t arg = first;
  do {
    for (size_t i = 0; i < format.size(); ++i) {
      const char c = format[i];
      if (c == '\\' && i + 1 < format.size()) {
        size_t k = i + 1;
        if (Escape(format, k, out, false)) {
          // Escape leaves k after the escape; one less makes up for the loop's own ++i.
          i = k - 1;
          continue;
        }
      }
      if (c == '%' && i + 1 < format.size()) {
        const char f = format[++i];
        if (f == '%') {
          // A conversion with no argument left writes nothing.
          out += '%';
        } else if (arg < words.size()) {
          out += words[arg++].text;
        }
        continue;
      }
      out += c;
    }
  } while (arg < words.size() && arg > first);
  return out;
}

}  // namespace

ShellScript SplitShellScript(std::string_view source) {
  return Splitter(source).Run();
}

std::optional<std::string> SmallCommandOutput(const ShellCommand& command) {
  const std::vector<ShellWord>& w = command.words;
  if (w.empty()) return std::nullopt;
  // The text of such a word is only part of its value, and the substituted command is not run, so
  // the output cannot be told.
  for (const ShellWord& word : w)
    if (word.process) return std::nullopt;
  const std::string& name = w[0].text;
  if (name == "printf" && w.size() >= 2) return Printf(w[1].text, w, 2);
  if (name == "echo") {
    size_t i = 1;
    bool newline = true;
    // Options count only before the first other word: echo a -n prints "a -n".
    for (; i < w.size() && (w[i].text == "-n" || w[i].text == "-e" || w[i].text == "-E"); ++i)
      if (w[i].text == "-n") newline = false;
    std::string out;
    for (size_t k = i; k < w.size(); ++k) out += (k > i ? " " : "") + w[k].text;
    return newline ? out + "\n" : out;
  }
  // Without a here-document or here-string, input is unset and so is the result; a file named by
  // "<" is not read.
  if (name == "cat" && w.size() == 1) return command.input;
  if (name == "base64" && w.size() == 2 && (w[1].text == "-d" || w[1].text == "--decode")) {
    if (!command.input) return std::nullopt;
    std::string encoded;
    // Encoded text is often wrapped over lines, and a here-string adds a newline of its own, so
    // line breaks are removed before decoding.
    for (char c : *command.input)
      if (c != '\n' && c != '\r') encoded += c;
    return DrelkBase64Decode(encoded);
  }
  return std::nullopt;
}

}  // namespace drelk
