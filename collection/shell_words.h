// A pasted shell command as bash would split it into words, for reading curl lines: the quoting
// forms ('…', "…", $'…'), backslash-newline continuations, pipes, here-documents, here-strings
// and process substitutions. Nothing is run and nothing is expanded: "$NAME" stays as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelk {

// One word after quote removal. A word that ends in a process substitution, "<(…)", holds the
// text before it (often "@" or nothing) in `text` and the substituted command's source in
// `process`.
struct ShellWord {
  std::string text;
  std::optional<std::string> process;
  bool operator==(const ShellWord&) const = default;
};

// A simple command: its words, and what its standard input is when the line says.
struct ShellCommand {
  std::vector<ShellWord> words;
  std::optional<std::string> input;  // a here-document's or a here-string's text
  std::string inputFile;             // "< FILE": the file's name (not read)
};

// Commands joined by "|"; a script is the pipelines separated by newlines, ";", "&&", "||", "&".
using ShellPipeline = std::vector<ShellCommand>;

struct ShellScript {
  std::vector<ShellPipeline> pipelines;
  std::string error;  // why the text could not be split (UTF-8); empty when it was
};

// The pipelines of `source`. An unclosed quote or substitution gives an error and no pipelines;
// a here-document without its closing line takes the rest of the text, as bash does.
ShellScript SplitShellScript(std::string_view source);

// What a small command writes on its standard output, for the forms a pasted line feeds curl
// with: printf FORMAT ARGS ("%s", "%b"-free formats, "\n" escapes), echo [-n] [-e] ARGS, cat
// (its input), base64 -d|--decode (its input decoded). Nothing for any other command.
std::optional<std::string> SmallCommandOutput(const ShellCommand& command);

}  // namespace drelk
