// The "集合" dock: a folder of send test files (a collection), its tests as a tree with the last
// result of each, the environment chooser and the field that stores an environment's secret.
// Reading the folder runs on a worker; what the tests do (load, save, run) is the window's.
#pragma once

#include <QDockWidget>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collection/runner.h"
#include "collection/send_test.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace drelk::gui {

// Object names of the dock's widgets, for finding them.
namespace coll {
inline constexpr std::string_view kDock = "集合";
inline constexpr std::string_view kToggle = "按钮_集合";  // in the status bar
inline constexpr std::string_view kOpen = "集合_打开文件夹";
inline constexpr std::string_view kRun = "集合_运行";
inline constexpr std::string_view kStop = "集合_停止";
inline constexpr std::string_view kSave = "集合_保存";
inline constexpr std::string_view kSaveAs = "集合_另存为";
inline constexpr std::string_view kRoot = "集合_位置";  // the folder, typed or as opened
inline constexpr std::string_view kOpenTyped = "集合_打开";
inline constexpr std::string_view kEnvironment = "集合_环境";
inline constexpr std::string_view kSecretName = "集合_密钥名";
inline constexpr std::string_view kSecretValue = "集合_密钥值";
inline constexpr std::string_view kStoreSecret = "集合_保存密钥";
inline constexpr std::string_view kTree = "集合_测试";
inline constexpr std::string_view kResults = "集合_结果";
inline constexpr std::string_view kInfo = "集合_信息";
}  // namespace coll

// A test's last result as the dock marks it.
enum class TestMark { NotRun, Passed, Failed };

// What listing a collection folder gave, made on a worker: the folders in run order with their
// test files, and the environments' names.
struct CollectionListing {
  std::filesystem::path root;
  std::string error;  // the folder could not be read (UTF-8)
  struct Test {
    std::filesystem::path file;
    std::string relative;  // from the root, "/" between folders (UTF-8)
  };
  struct Folder {
    std::string relative;     // "" for the root
    int parent = -1;          // index of the folder it is in; -1 for the root
    std::vector<Test> tests;  // in byte order of their names
  };
  std::vector<Folder> folders;
  std::vector<std::string> environments;  // names of environments/NAME.toml anywhere in it
  size_t TestCount() const;
};

// Lists the collection at `root` (a worker's work).
CollectionListing ReadCollectionListing(const std::filesystem::path& root);
// Reads and parses `files` (a worker's work, on a few threads): the refused ones with the reason.
std::vector<std::pair<std::filesystem::path, std::string>> ReadRefusedTests(
    const std::vector<std::filesystem::path>& files);

class CollectionDock : public QDockWidget {
  Q_OBJECT
 public:
  explicit CollectionDock(QWidget* parent = nullptr);
  ~CollectionDock() override;

  // Opens the folder at `root`: its tests are listed on a worker and come into the tree a part at
  // a time while they are read (a refused file is marked with its reason); opened() once all are
  // in and read. A folder opened meanwhile drops the earlier answer.
  void OpenFolder(const std::filesystem::path& root);
  // True once a folder is open (its listing in, even an empty one).
  bool IsOpen() const { return open_; }
  const std::filesystem::path& Root() const { return root_; }
  // True when no read of a folder is on its way and the tree holds all of it.
  bool Settled() const { return reading_ == 0 && pending_.empty(); }
  size_t TestCount() const { return tests_.size(); }
  // The chosen environment's name; empty for none (the default one is then used where there is
  // one).
  std::string Environment() const;

  // The tests to run: the selected tests and the tests of the selected folders, in run order;
  // every test when nothing is selected.
  std::vector<std::filesystem::path> TestsToRun() const;
  // Marks the test at `file` (passed, failed or refused) with the reason of a failure; the
  // results list gets a line for it.
  void SetResult(const TestResult& result);
  // Empties the results list, and marks the tests of `files` as not run, for a new run.
  void BeginRun(const std::vector<std::filesystem::path>& files);
  void SetRunning(bool running);
  // The mark and reason of the test at `file`; NotRun for one that is not in the tree.
  TestMark MarkOf(const std::filesystem::path& file) const;
  std::string ReasonOf(const std::filesystem::path& file) const;
  // The line of the dock below the tree (UTF-8 shown as is).
  void ShowInfo(const QString& text);
  // The test file loaded in the form, marked in the tree; empty for none.
  void SetLoaded(const std::filesystem::path& file);
  // The tree after a file was written at `file`: a new file inside the folder is read again.
  void FileSaved(const std::filesystem::path& file);

  // Shows the field that stores a secret of the collection (storeSecretRequested).
  void OfferSecretField();

  QTreeWidget* Tree() const { return tree_; }
  QTreeWidget* Results() const { return results_; }
  // The last run's result at `row` of the results list; null for none.
  const TestResult* ResultAt(int row) const;

 signals:
  void opened();
  void loadRequested(const std::filesystem::path& file);  // a double click on a test
  void runRequested();
  void stopRequested();
  void saveRequested();
  void saveAsRequested();
  // The secret NAME of the collection open, to be stored with `value` (GBK).
  void storeSecretRequested(const std::string& name, const std::string& value);
  // A line of the results list was picked (its row), or none (-1).
  void resultPicked(int row);

 private:
  void ChooseFolder();
  void OnListing(uint64_t ask, CollectionListing listing);
  void AddPendingItems();
  void SetMark(QTreeWidgetItem* item, TestMark mark, const std::string& reason);
  QTreeWidgetItem* ItemOf(const std::filesystem::path& file) const;

  QPushButton* openButton_ = nullptr;
  QPushButton* run_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* saveAs_ = nullptr;
  QLineEdit* rootEdit_ = nullptr;
  QPushButton* openTyped_ = nullptr;
  QComboBox* environment_ = nullptr;
  QWidget* secretBox_ = nullptr;
  QLineEdit* secretName_ = nullptr;
  QLineEdit* secretValue_ = nullptr;
  QPushButton* storeSecret_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QTreeWidget* results_ = nullptr;
  QLabel* info_ = nullptr;
  QTimer* feeder_ = nullptr;  // puts the pending items into the tree a part at a time

  std::filesystem::path root_;
  bool open_ = false;
  uint64_t asks_ = 0;  // the number of the latest folder read
  int reading_ = 0;    // folder reads on their way
  // The tree's test items by file, and the items still to be put into the tree (a parent and its
  // child, in order).
  std::map<std::filesystem::path, QTreeWidgetItem*> tests_;
  std::vector<std::filesystem::path> order_;  // the tests in run order
  // The listing being put into the tree: its folders' items, and the entries still to come (a
  // folder's own item when `test` is -1).
  struct Pending {
    size_t folder;
    int test;
  };
  QTreeWidgetItem* MakeItem(const Pending& entry);
  CollectionListing listing_;
  std::vector<QTreeWidgetItem*> folderItems_;
  std::vector<Pending> pending_;
  size_t pendingAt_ = 0;
  std::map<std::filesystem::path, std::pair<TestMark, std::string>> marks_;
  std::vector<TestResult> runResults_;  // the last run's, in the results list's order
  std::filesystem::path loaded_;
};

}  // namespace drelk::gui
