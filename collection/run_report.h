// The reports of a collection run: JUnit XML and drelk-run JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collection/runner.h"

namespace drelk {

// The longest decrypted reply a report holds, cut on a character boundary.
inline constexpr size_t kReportReplyBytes = 64 * 1024;

// JUnit XML of the runs: a <testsuites> with one <testsuite> per folder of each collection, a
// <testcase> per test (classname the folder, name the file name, time in seconds), a <failure>
// (message the first failed check, text every failure with expected and actual) or an <error>
// for a refused test, the decrypted reply in <system-out>. Characters XML 1.0 cannot hold become
// U+FFFD.
std::string JunitReport(const std::vector<CollectionResult>& runs);

// {"format":"drelk-run","version":1,"passed":N,"failed":N,"refused":N,"not_run":N,"seconds":S,
//  "collections":[{"root","error","seconds","folders":[{"folder","seconds","tests":[{"path",
//  "name","outcome" ("passed", "failed", "refused", "not_run"),"seconds","status","reason",
//  "failures":[{"check","expected","actual"}],"warnings":[…],"reply"}]}]}]}, UTF-8 (bytes that
//  are not UTF-8 become U+FFFD), the reply cut as in the JUnit report.
std::string JsonReport(const std::vector<CollectionResult>& runs);

// `text` as XML 1.0 character data: "&", "<", ">", quotes escaped, bytes that are not UTF-8 and
// characters XML cannot hold replaced by U+FFFD.
std::string XmlText(std::string_view text);

// `utf8` cut to at most `bytes` bytes, never inside a character.
std::string_view CutUtf8(std::string_view utf8, size_t bytes);

}  // namespace drelk
