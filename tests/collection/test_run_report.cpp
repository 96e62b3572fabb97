// The reports of a run: JUnit XML that an XML parser reads back, and the drelk-run JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "collection/run_report.h"
#include "model/files.h"
#include "tests/support/cli_runner.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

struct XmlCase {
  const char* label;
  std::string in, out;
};

class XmlCharacters : public ::testing::TestWithParam<XmlCase> {};

TEST_P(XmlCharacters, BecomeTextXmlCanHold) {
  EXPECT_EQ(XmlText(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, XmlCharacters,
    ::testing::Values(XmlCase{"Escapes", "a<b>&\"'", "a&lt;b&gt;&amp;&quot;&apos;"},
                      XmlCase{"Chinese", "中文", "中文"},
                      XmlCase{"TabsAndLineEnds", "a\tb\nc\rd", "a\tb\nc&#13;d"},
                      XmlCase{"ControlCharacter",
                              std::string("a\x01"
                                          "b\0c",
                                          5),
                              "a\uFFFDb\uFFFDc"},
                      XmlCase{"NotUtf8", "a\xff\xd6\xd0z", "a\uFFFD\uFFFD\uFFFDz"},
                      XmlCase{"CutCharacter", "a\xe4\xb8", "a\uFFFD\uFFFD"},
                      XmlCase{"Overlong", "\xc0\xaf", "\uFFFD\uFFFD"},
                      XmlCase{"Surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
                      XmlCase{"NonCharacter", "\xef\xbf\xbe", "\uFFFD"},
                      XmlCase{"Astral", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(CutUtf8, NeverCutsInsideACharacter) {
  EXPECT_EQ(CutUtf8("中文", 6), "中文");
  EXPECT_EQ(CutUtf8("中文", 5), "中");
  EXPECT_EQ(CutUtf8("中文", 3), "中");
  EXPECT_EQ(CutUtf8("中文", 2), "");
  EXPECT_EQ(CutUtf8("ab", 1), "a");
}

std::vector<CollectionResult> SampleRuns() {
  CollectionResult run;
  run.root = "/tmp/my-coll";
  FolderResult root, sub;
  sub.folder = "users";
  TestResult passed;
  passed.path = "login.drelk.toml";
  passed.name = "login";
  passed.outcome = TestOutcome::Passed;
  passed.seconds = 0.0125;
  passed.httpStatus = 200;
  passed.replyUtf8 = "ok\x01\xff";
  for (int i = 0; i < 70 * 1024 / 3; ++i) passed.replyUtf8 += "中";
  root.tests.push_back(passed);
  TestResult failed = passed;
  failed.path = "users/list.drelk.toml";
  failed.name = "list";
  failed.outcome = TestOutcome::Failed;
  failed.failures = {{"status", "200", "500"}, {"contains", "\"<ok>\"", "\"\""}};
  failed.reason = "status: expected 200, got 500";
  failed.replyUtf8 = "<err/>";
  TestResult refused;
  refused.path = "users/bad.drelk.toml";
  refused.name = "bad";
  refused.outcome = TestOutcome::Refused;
  refused.reason = "unknown variable {{x}}";
  TestResult notRun = refused;
  notRun.name = "later";
  notRun.outcome = TestOutcome::NotRun;
  notRun.reason = "not run";
  sub.tests = {failed, refused, notRun};
  run.folders = {root, sub};
  CollectionResult broken;
  broken.root = "/nowhere";
  broken.error = "/nowhere is not a folder";
  return {run, broken};
}

TEST(JunitReport, IsReadBackByAnXmlParser) {
  test::TempDir dir;
  ASSERT_TRUE(WriteFileAtomically(dir.File("junit.xml"), JunitReport(SampleRuns())));
  const std::string script = R"PY(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print(root.tag, root.get("tests"), root.get("failures"), root.get("errors"), root.get("skipped"))
for suite in root.findall("testsuite"):
    print("suite", suite.get("name"), suite.get("tests"), suite.get("failures"))
    for case in suite.findall("testcase"):
        kinds = [c.tag for c in case]
        out = case.findtext("system-out") or ""
        f = case.find("failure")
        print(" case", case.get("classname"), case.get("name"), case.get("time"), kinds,
              len(out.encode("utf-8")), out[:4].encode("unicode_escape").decode(),
              f.get("message") if f is not None else "", (f.text or "").count("\n") if f is not None else 0)
)PY";
  ASSERT_TRUE(WriteFileAtomically(dir.File("read.py"), script));
  test::CliRun r = test::RunBash(
      dir.path(), "/usr/bin/python3 " + dir.File("read.py") + " " + dir.File("junit.xml"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "testsuites 5 1 2 1\n"
            "suite my-coll 1 0\n"
            " case my-coll login 0.013 ['system-out'] 65534 ok\\ufffd\\ufffd  0\n"
            "suite my-coll/users 3 1\n"
            " case my-coll/users list 0.013 ['failure', 'system-out'] 6 <err status: expected "
            "200, got 500 2\n"
            " case my-coll/users bad 0.000 ['error'] 0   0\n"
            " case my-coll/users later 0.000 ['skipped'] 0   0\n"
            "suite /nowhere 1 0\n"
            " case /nowhere collection 0.000 ['error'] 0   0\n");
}

TEST(JsonReport, HoldsEveryTestWithItsOutcomeAndFailures) {
  const nlohmann::json report = nlohmann::json::parse(JsonReport(SampleRuns()));
  EXPECT_EQ(report["format"], "drelk-run");
  EXPECT_EQ(report["version"], 1);
  EXPECT_EQ(report["passed"], 1);
  EXPECT_EQ(report["failed"], 1);
  EXPECT_EQ(report["refused"], 1);
  EXPECT_EQ(report["not_run"], 1);
  const auto& collection = report["collections"][0];
  EXPECT_EQ(collection["root"], "/tmp/my-coll");
  const auto& list = collection["folders"][1]["tests"][0];
  EXPECT_EQ(list["path"], "users/list.drelk.toml");
  EXPECT_EQ(list["outcome"], "failed");
  EXPECT_EQ(list["failures"][1]["expected"], "\"<ok>\"");
  EXPECT_EQ(report["collections"][1]["error"], "/nowhere is not a folder");
  const std::string reply = collection["folders"][0]["tests"][0]["reply"];
  EXPECT_LE(reply.size(), kReportReplyBytes);
  EXPECT_EQ(reply.substr(0, 8), "ok\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace drelk
