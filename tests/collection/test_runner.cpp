// Running a collection folder: order, captures flowing through a folder and into its
// subfolders, parallel runs, --bail, --filter and the refusals of tests without credentials.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/collection/collection_fixture.h"

namespace drelk {
namespace {

class Runner : public test::CollectionFixture {
 protected:
  // 01-login captures token = "tok-<seq>"; 02-use sends it; sub/ sends it too and captures x;
  // sub2/ cannot see x; sub/deeper/ can.
  void WriteChain() {
    Write("01-login.drelk.toml", Head() + Param("token", "tok-{{seq}}") +
                                     "[expect.json]\n\"/received/token\" = \"tok-1\"\n" +
                                     "[capture]\ntoken = \"/received/token\"\n");
    Write("02-use.drelk.toml", Head() + Param("t", "{{token}}") +
                                   "[expect]\ncontains = '\"t\":\"{{token}}\"'\n" +
                                   "[expect.json]\n\"/received/t\" = \"{{token}}\"\n" +
                                   "\"/received\" = { t = \"{{token}}\", api = \"a\", " +
                                   "date = \"2024-1-1 0:0:0\", md5 = \"m\", mutualkey = \"pw\"," +
                                   " DRelkSeSsL = \"\", maxoror = \"x\" }\n");
    Write("sub/a.drelk.toml", Head() + Param("t", "{{token}}-{{user}}") +
                                  "[expect.json]\n\"/received/t\" = \"tok-1-bob\"\n" +
                                  "[capture]\nx = \"/received/t\"\n");
    Write("sub/deeper/b.drelk.toml",
          Head() + Param("x", "{{x}}") + "[expect.json]\n\"/received/x\" = \"tok-1-bob\"\n");
    Write("sub2/c.drelk.toml", Head() + Param("x", "{{x}}"));
  }

  static std::vector<std::string> Paths(const CollectionResult& run) {
    std::vector<std::string> out;
    for (const FolderResult& f : run.folders)
      for (const TestResult& t : f.tests) out.push_back(t.path);
    return out;
  }
  static const TestResult& Find(const CollectionResult& run, const std::string& path) {
    for (const FolderResult& f : run.folders)
      for (const TestResult& t : f.tests)
        if (t.path == path) return t;
    static const TestResult none;
    ADD_FAILURE() << "no " << path;
    return none;
  }
};

TEST_F(Runner, CapturesFlowOnInAFolderAndIntoItsSubfoldersOnly) {
  WriteChain();
  for (int jobs : {1, 4}) {
    RunOptions options;
    options.jobs = jobs;
    CollectionResult run = Run(options);
    ASSERT_TRUE(run.error.empty()) << run.error;
    EXPECT_EQ(Paths(run), (std::vector<std::string>{"01-login.drelk.toml", "02-use.drelk.toml",
                                                    "sub/a.drelk.toml", "sub/deeper/b.drelk.toml",
                                                    "sub2/c.drelk.toml"}))
        << jobs;
    for (const char* passing : {"01-login.drelk.toml", "02-use.drelk.toml", "sub/a.drelk.toml",
                                "sub/deeper/b.drelk.toml"})
      EXPECT_EQ(Find(run, passing).outcome, TestOutcome::Passed)
          << passing << " -j " << jobs << ": " << Find(run, passing).reason;
    const TestResult& sibling = Find(run, "sub2/c.drelk.toml");
    EXPECT_EQ(sibling.outcome, TestOutcome::Refused);
    EXPECT_NE(sibling.reason.find("unknown variable {{x}}"), std::string::npos) << sibling.reason;
    EXPECT_EQ(run.Count(TestOutcome::Passed), 4u);
  }
}

TEST_F(Runner, TestsRunInByteOrderOfTheirNamesFilesBeforeSubfolders) {
  for (const char* name :
       {"b.drelk.toml", "B.drelk.toml", "中.drelk.toml", "a/z.drelk.toml", "_.drelk.toml",
        "notes.toml", "environments/x.drelk.toml", ".hidden/h.drelk.toml"})
    Write(name, Head() + Param("n", "{{seq}}") + "[expect]\nstatus = 200\n");
  std::vector<std::string> finished;
  RunOptions options;
  options.finished = [&](const TestResult& r) { finished.push_back(r.name); };
  CollectionResult run = Run(options);
  const std::vector<std::string> order = {"B.drelk.toml", "_.drelk.toml", "b.drelk.toml",
                                          "中.drelk.toml", "a/z.drelk.toml"};
  EXPECT_EQ(Paths(run), order);
  EXPECT_EQ(finished, (std::vector<std::string>{"B", "_", "b", "中", "z"}));
  EXPECT_EQ(run.Count(TestOutcome::Passed), 5u);
  EXPECT_EQ(run.folders.at(0).folder, "");
  EXPECT_EQ(run.folders.at(1).folder, "a");
}

TEST_F(Runner, BailStopsAfterTheFirstTestThatDoesNotPass) {
  Write("1.drelk.toml", Head());
  Write("2.drelk.toml", Head() + "[expect]\nstatus = 999\n");
  Write("3.drelk.toml", Head());
  Write("s/4.drelk.toml", Head());
  RunOptions options;
  options.bail = true;
  CollectionResult run = Run(options);
  EXPECT_EQ(Find(run, "1.drelk.toml").outcome, TestOutcome::Passed);
  EXPECT_EQ(Find(run, "2.drelk.toml").outcome, TestOutcome::Failed);
  EXPECT_EQ(Find(run, "3.drelk.toml").outcome, TestOutcome::NotRun);
  EXPECT_EQ(Find(run, "s/4.drelk.toml").outcome, TestOutcome::NotRun);
}

TEST_F(Runner, FilterKeepsTestsWhosePathHoldsTheText) {
  Write("login.drelk.toml", Head());
  Write("users/list.drelk.toml", Head());
  Write("users/login-again.drelk.toml", Head());
  RunOptions options;
  options.filter = "login";
  EXPECT_EQ(Paths(Run(options)),
            (std::vector<std::string>{"login.drelk.toml", "users/login-again.drelk.toml"}));
  options.filter = "users/";
  EXPECT_EQ(Paths(Run(options)),
            (std::vector<std::string>{"users/list.drelk.toml", "users/login-again.drelk.toml"}));
}

TEST_F(Runner, TestsWithoutCredentialsAreRefusedNamingTheEnvironment) {
  Write("t.drelk.toml", Head());
  RunOptions options;
  options.environment = "staging";
  TestResult r = Run(options).folders.at(0).tests.at(0);
  EXPECT_EQ(r.outcome, TestOutcome::Refused);
  EXPECT_NE(r.reason.find("no environment \"staging\""), std::string::npos) << r.reason;

  std::filesystem::remove(root / "environments/default.toml");
  r = Run().folders.at(0).tests.at(0);
  EXPECT_EQ(r.outcome, TestOutcome::Refused);
  EXPECT_NE(r.reason.find("environments/default.toml"), std::string::npos) << r.reason;

  Write("environments/default.toml", "password = \"secret:prod\"\nmutualkey = \"file:keys/pw\"\n");
  r = Run().folders.at(0).tests.at(0);
  EXPECT_EQ(r.outcome, TestOutcome::Refused);
  EXPECT_NE(r.reason.find("secret \"prod\""), std::string::npos) << r.reason;
  options.environment = "";
  options.secrets = [](const std::string&, const std::string& name) {
    return name == "prod" ? std::optional<Bytes>("pw") : std::nullopt;
  };
  EXPECT_EQ(Run(options).folders.at(0).tests.at(0).outcome, TestOutcome::Passed);
}

TEST_F(Runner, BrokenFilesAreRefusedAndTheRestRuns) {
  Write("1.drelk.toml", "url = \n");
  Write("2.drelk.toml", Head() + "password = \"x\"\n");
  Write("3.drelk.toml", Head());
  CollectionResult run = Run();
  EXPECT_EQ(Find(run, "1.drelk.toml").outcome, TestOutcome::Refused);
  EXPECT_NE(Find(run, "2.drelk.toml").reason.find("no credential"), std::string::npos);
  EXPECT_EQ(Find(run, "3.drelk.toml").outcome, TestOutcome::Passed);
  EXPECT_FALSE(RunCollection(root / "missing", {}).error.empty());
}

TEST_F(Runner, PreparedInputsResolveOneTestForManyRequests) {
  Write("sub/environments/default.toml",
        "password = \"file:keys/pw\"\nmutualkey = \"file:keys/wrong\"\n[vars]\nuser = \"sub\"\n");
  RunOptions options;
  options.initial = {{"user", "given"}, {"extra", "e"}};
  Variables vars;
  ResolveInputs in = PrepareInputs(root, root / "sub", options, &vars);
  EXPECT_EQ(vars, (Variables{{"extra", "e"}, {"user", "given"}}));
  ASSERT_TRUE(in.password && in.mutualkey) << in.missingCredentials;
  EXPECT_EQ(in.mutualkey->Reveal(), "not-pw");
  SendTest test;
  test.url = "http://h/{{user}}/{{seq}}";
  std::string error;
  in.builtins.seq = 41;
  std::optional<SendRequest> request = ResolveSendTest(test, in, &error);
  ASSERT_TRUE(request) << error;
  EXPECT_EQ(request->address, "http://h/given/41");
  EXPECT_EQ(request->fixed[3].value, "not-pw");
  EXPECT_EQ(request->fixed[2].value, AutomaticDigest());

  options.environment = "nowhere";
  in = PrepareInputs(root, root / "sub", options, &vars);
  EXPECT_FALSE(in.password);
  EXPECT_NE(in.missingCredentials.find("nowhere"), std::string::npos);
}

TEST_F(Runner, StopTokenEndsTheRunBeforeTheNextTest) {
  for (int i = 0; i < 5; ++i) Write(std::to_string(i) + ".drelk.toml", Head());
  std::stop_source stop;
  RunOptions options;
  options.stop = stop.get_token();
  options.finished = [&](const TestResult&) { stop.request_stop(); };
  CollectionResult run = Run(options);
  EXPECT_EQ(run.Count(TestOutcome::Passed), 1u);
  EXPECT_EQ(run.Count(TestOutcome::NotRun), 4u);
}

}  // namespace
}  // namespace drelk
