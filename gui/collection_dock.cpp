#include "gui/collection_dock.h"

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "codec/charset.h"
#include "collection/test_file.h"
#include "gui/async_task.h"
#include "gui/form_widgets.h"
#include "gui/gbk_qt.h"

namespace drelk::gui {

namespace fs = std::filesystem;

namespace {

enum Column { kName, kMark, kReason, kColumns };
enum ResultColumn { kResultMark, kResultTest, kResultTime, kResultReason, kResultColumns };
constexpr int kFileRole = Qt::UserRole;  // a test item's file path (UTF-8)
constexpr int kTestsPerTick = 400;       // items put into the tree per turn of the event loop

QPushButton* Button(QWidget* parent, std::string_view name, const char* text) {
  auto* b = new QPushButton(U(text), parent);
  b->setObjectName(U(name));
  return b;
}

QString PathText(const fs::path& p) {
  return QString::fromStdString(p.string());
}

std::string RelativeUtf8(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  fs::path rel = fs::relative(file, root, ec);
  return (ec || rel.empty() ? file : rel).generic_string();
}

// The test's name in the tree: its file name without the suffix.
QString TestName(const fs::path& file) {
  std::string name = file.filename().string();
  if (name.size() > kSendTestSuffix.size() && name.ends_with(kSendTestSuffix))
    name.resize(name.size() - kSendTestSuffix.size());
  return QString::fromStdString(name);
}

QString MarkText(TestMark mark) {
  switch (mark) {
    case TestMark::Passed:
      return U("✔ 通过");
    case TestMark::Failed:
      return U("✘ 失败");
    case TestMark::NotRun:
      break;
  }
  return U("○ 未运行");
}

QColor MarkColour(TestMark mark) {
  switch (mark) {
    case TestMark::Passed:
      return QColor(0x1a, 0x7f, 0x37);
    case TestMark::Failed:
      return QColor(0xc0, 0x1c, 0x28);
    case TestMark::NotRun:
      break;
  }
  return QColor(0x77, 0x77, 0x77);
}

TestMark MarkOfOutcome(TestOutcome outcome) {
  switch (outcome) {
    case TestOutcome::Passed:
      return TestMark::Passed;
    case TestOutcome::Failed:
    case TestOutcome::Refused:
      return TestMark::Failed;
    case TestOutcome::NotRun:
      break;
  }
  return TestMark::NotRun;
}

}  // namespace

size_t CollectionListing::TestCount() const {
  size_t n = 0;
  for (const Folder& f : folders) n += f.tests.size();
  return n;
}

CollectionListing ReadCollectionListing(const fs::path& root) {
  CollectionListing listing;
  listing.root = root;
  std::optional<std::vector<CollectionFolder>> folders = ListCollection(root, &listing.error);
  if (!folders) return listing;
  std::set<std::string> environments;
  listing.folders.resize(folders->size());
  for (size_t i = 0; i < folders->size(); ++i) {
    const CollectionFolder& from = (*folders)[i];
    CollectionListing::Folder& to = listing.folders[i];
    to.relative = from.relative;
    for (size_t child : from.children)
      if (child < listing.folders.size()) listing.folders[child].parent = static_cast<int>(i);
    for (const fs::path& file : from.tests) to.tests.push_back({file, RelativeUtf8(root, file)});
    std::error_code ec;
    for (fs::directory_iterator it(from.dir / "environments", ec), end; !ec && it != end;
         it.increment(ec)) {
      const fs::path& p = it->path();
      if (p.extension() == ".toml" && it->is_regular_file(ec))
        environments.insert(p.stem().string());
    }
  }
  listing.environments.assign(environments.begin(), environments.end());
  return listing;
}

std::vector<std::pair<fs::path, std::string>> ReadRefusedTests(const std::vector<fs::path>& files) {
  std::vector<std::string> reasons(files.size());
  // The files are read and parsed by a few threads at once, each taking the next file.
  std::atomic<size_t> next{0};
  auto parse = [&files, &reasons, &next] {
    for (size_t i = next++; i < files.size(); i = next++) {
      ParsedSendTest parsed = LoadSendTest(files[i]);
      if (!parsed.Ok()) reasons[i] = std::move(parsed.error);
    }
  };
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1,
                                            std::min<size_t>(8, files.size() / 64 + 1));
  {
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(parse);
    parse();
  }
  std::vector<std::pair<fs::path, std::string>> refused;
  for (size_t i = 0; i < files.size(); ++i)
    if (!reasons[i].empty()) refused.emplace_back(files[i], std::move(reasons[i]));
  return refused;
}

CollectionDock::CollectionDock(QWidget* parent) : QDockWidget(U("集合"), parent) {
  setObjectName(U(coll::kDock));
  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);

  auto* buttons = new QHBoxLayout;
  openButton_ = Button(body, coll::kOpen, "打开文件夹…");
  openButton_->setToolTip(U("打开一个放测试文件（*.drelk.toml）的文件夹"));
  run_ = Button(body, coll::kRun, "运行");
  run_->setToolTip(U("运行选中的测试或文件夹；未选中时运行全部，捕获的变量传给后面的测试"));
  stop_ = Button(body, coll::kStop, "停止");
  stop_->setEnabled(false);
  save_ = Button(body, coll::kSave, "保存");
  save_->setToolTip(U("把表单保存到载入的测试文件（Ctrl+S）"));
  saveAs_ = Button(body, coll::kSaveAs, "另存为…");
  saveAs_->setToolTip(U("把表单保存为新的测试文件"));
  for (QPushButton* b : {openButton_, run_, stop_, save_, saveAs_}) buttons->addWidget(b);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  // The folder: typed or pasted and opened with Enter or "打开", or picked in the dialog.
  auto* rootRow = new QHBoxLayout;
  auto* rootLabel = new QLabel(U("文件夹:"), body);
  rootEdit_ = new QLineEdit(body);
  rootEdit_->setObjectName(U(coll::kRoot));
  rootEdit_->setAccessibleName(U("集合文件夹"));
  rootEdit_->setPlaceholderText(U("测试文件所在的文件夹"));
  rootLabel->setBuddy(rootEdit_);
  openTyped_ = Button(body, coll::kOpenTyped, "打开");
  openTyped_->setToolTip(U("打开左边填写的文件夹（回车同样）"));
  rootRow->addWidget(rootLabel);
  rootRow->addWidget(rootEdit_, 1);
  rootRow->addWidget(openTyped_);
  layout->addLayout(rootRow);

  auto* environmentRow = new QHBoxLayout;
  auto* environmentLabel = new QLabel(U("环境:"), body);
  environment_ = new QComboBox(body);
  environment_->setObjectName(U(coll::kEnvironment));
  environment_->setToolTip(
      U("environments/名称.toml：密码与 mutualkey 的来处和变量；（默认）用 default.toml，"
        "没有时用表单自己的密码"));
  environment_->addItem(U("（默认）"), QString());
  environmentLabel->setBuddy(environment_);
  environmentRow->addWidget(environmentLabel);
  environmentRow->addWidget(environment_, 1);
  layout->addLayout(environmentRow);

  secretBox_ = new QWidget(body);
  auto* secretRow = new QHBoxLayout(secretBox_);
  secretRow->setContentsMargins(0, 0, 0, 0);
  auto* secretLabel = new QLabel(U("密钥:"), secretBox_);
  secretName_ = new QLineEdit(secretBox_);
  secretName_->setObjectName(U(coll::kSecretName));
  secretName_->setPlaceholderText(U("名称（secret:名称）"));
  secretValue_ = new QLineEdit(secretBox_);
  secretValue_->setObjectName(U(coll::kSecretValue));
  secretValue_->setEchoMode(QLineEdit::Password);
  secretValue_->setPlaceholderText(U("值"));
  secretLabel->setBuddy(secretName_);
  storeSecret_ = Button(secretBox_, coll::kStoreSecret, "保存密钥");
  storeSecret_->setToolTip(
      U("存入本集合的密钥（与 drelk-cli secret set 同一存储），环境文件以 secret:名称 引用"));
  secretRow->addWidget(secretLabel);
  secretRow->addWidget(secretName_, 1);
  secretRow->addWidget(secretValue_, 1);
  secretRow->addWidget(storeSecret_);
  // Shown once the window stores what it takes.
  secretBox_->hide();
  layout->addWidget(secretBox_);

  tree_ = new QTreeWidget(body);
  tree_->setObjectName(U(coll::kTree));
  tree_->setColumnCount(kColumns);
  tree_->setHeaderLabels({U("测试"), U("结果"), U("说明")});
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setUniformRowHeights(true);
  tree_->header()->setStretchLastSection(true);
  tree_->setColumnWidth(kName, 220);
  tree_->setColumnWidth(kMark, 80);
  layout->addWidget(tree_, 3);

  results_ = new QTreeWidget(body);
  results_->setObjectName(U(coll::kResults));
  results_->setRootIsDecorated(false);
  results_->setColumnCount(kResultColumns);
  results_->setHeaderLabels({U("结果"), U("测试"), U("时间"), U("说明")});
  results_->setUniformRowHeights(true);
  results_->header()->setStretchLastSection(true);
  results_->setColumnWidth(kResultMark, 80);
  results_->setColumnWidth(kResultTest, 200);
  layout->addWidget(results_, 2);

  info_ = new OneLineLabel(body);
  info_->setObjectName(U(coll::kInfo));
  info_->setTextFormat(Qt::PlainText);
  info_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(info_);
  setWidget(body);

  feeder_ = new QTimer(this);
  feeder_->setInterval(0);
  connect(feeder_, &QTimer::timeout, this, &CollectionDock::AddPendingItems);

  connect(openButton_, &QPushButton::clicked, this, &CollectionDock::ChooseFolder);
  auto openTyped = [this] {
    const QString typed = rootEdit_->text().trimmed();
    if (typed.isEmpty()) {
      ShowInfo(U("请填写测试文件所在的文件夹"));
      return;
    }
    OpenFolder(fs::path(typed.toStdString()));
  };
  connect(rootEdit_, &QLineEdit::returnPressed, this, openTyped);
  connect(openTyped_, &QPushButton::clicked, this, openTyped);
  connect(run_, &QPushButton::clicked, this, &CollectionDock::runRequested);
  connect(stop_, &QPushButton::clicked, this, &CollectionDock::stopRequested);
  connect(save_, &QPushButton::clicked, this, &CollectionDock::saveRequested);
  connect(saveAs_, &QPushButton::clicked, this, &CollectionDock::saveAsRequested);
  connect(storeSecret_, &QPushButton::clicked, this, [this] {
    const std::string name = secretName_->text().trimmed().toStdString();
    if (name.empty()) {
      ShowInfo(U("请先填写密钥的名称"));
      return;
    }
    emit storeSecretRequested(name, ToGbk(secretValue_->text()));
    secretValue_->clear();
  });
  connect(tree_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
    const QVariant file = item->data(kName, kFileRole);
    if (file.isValid()) emit loadRequested(fs::path(file.toString().toStdString()));
  });
  connect(results_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
            emit resultPicked(item ? results_->indexOfTopLevelItem(item) : -1);
          });
  connect(results_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    emit resultPicked(results_->indexOfTopLevelItem(item));
  });
}

CollectionDock::~CollectionDock() = default;

void CollectionDock::ChooseFolder() {
  const QString dir = QFileDialog::getExistingDirectory(this, U("打开集合（测试文件所在的文件夹）"),
                                                        open_ ? PathText(root_) : QString());
  if (!dir.isEmpty()) OpenFolder(fs::path(dir.toStdString()));
}

void CollectionDock::OpenFolder(const fs::path& root) {
  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) absolute = root;
  const uint64_t ask = ++asks_;
  ++reading_;
  ShowInfo(U("正在读取 %1 …").arg(PathText(absolute)));
  RunThenCallback(
      this, [absolute] { return ReadCollectionListing(absolute); },
      [this, ask](CollectionListing listing) {
        --reading_;
        OnListing(ask, std::move(listing));
        if (ask != asks_ || order_.empty()) return;
        // The tree fills while the files are read; a refused one is marked when its reason comes.
        ++reading_;
        RunThenCallback(
            this, [files = order_] { return ReadRefusedTests(files); },
            [this, ask](std::vector<std::pair<fs::path, std::string>> refused) {
              --reading_;
              if (ask != asks_) return;
              for (const auto& [file, reason] : refused) {
                marks_[file] = {TestMark::Failed, reason};
                if (QTreeWidgetItem* item = ItemOf(file)) SetMark(item, TestMark::Failed, reason);
              }
              if (Settled()) emit opened();
            });
      });
}

void CollectionDock::OnListing(uint64_t ask, CollectionListing listing) {
  if (ask != asks_) return;  // a later folder was opened meanwhile
  if (!listing.error.empty()) {
    ShowInfo(U("无法打开集合：") + QString::fromStdString(listing.error));
    return;
  }
  feeder_->stop();
  pending_.clear();
  pendingAt_ = 0;
  tree_->clear();
  results_->clear();
  runResults_.clear();
  tests_.clear();
  order_.clear();
  marks_.clear();
  loaded_.clear();
  root_ = listing.root;
  open_ = true;
  rootEdit_->setText(PathText(root_));
  rootEdit_->setToolTip(PathText(root_));

  const QString chosen = environment_->currentData().toString();
  environment_->clear();
  environment_->addItem(U("（默认）"), QString());
  for (const std::string& name : listing.environments)
    environment_->addItem(QString::fromStdString(name), QString::fromStdString(name));
  if (int at = environment_->findData(chosen); at > 0) environment_->setCurrentIndex(at);

  // The items are made and put into the tree a part at a time, so that a large collection
  // leaves the window live: in run order, a folder's tests before its subfolders.
  listing_ = std::move(listing);
  folderItems_.assign(listing_.folders.size(), nullptr);
  const size_t count = listing_.TestCount();
  pending_.reserve(count + listing_.folders.size());
  for (size_t i = 0; i < listing_.folders.size(); ++i) {
    const CollectionListing::Folder& folder = listing_.folders[i];
    if (!folder.relative.empty()) pending_.push_back({i, -1});
    for (size_t t = 0; t < folder.tests.size(); ++t) {
      pending_.push_back({i, static_cast<int>(t)});
      order_.push_back(folder.tests[t].file);
    }
  }
  ShowInfo(U("%1 个测试").arg(count));
  AddPendingItems();
  if (!pending_.empty()) feeder_->start();
}

QTreeWidgetItem* CollectionDock::MakeItem(const Pending& entry) {
  const CollectionListing::Folder& folder = listing_.folders[entry.folder];
  auto* item = new QTreeWidgetItem;
  if (entry.test < 0) {
    const std::string leaf = fs::path(folder.relative).filename().string();
    item->setText(kName, QString::fromStdString(leaf) + QStringLiteral("/"));
    item->setToolTip(kName, QString::fromStdString(folder.relative));
    folderItems_[entry.folder] = item;
    return item;
  }
  const CollectionListing::Test& test = folder.tests[static_cast<size_t>(entry.test)];
  item->setText(kName, TestName(test.file));
  item->setData(kName, kFileRole, PathText(test.file));
  item->setToolTip(kName, QString::fromStdString(test.relative));
  const auto mark = marks_.find(test.file);
  if (mark != marks_.end())
    SetMark(item, mark->second.first, mark->second.second);
  else
    SetMark(item, TestMark::NotRun, {});
  tests_[test.file] = item;
  return item;
}

void CollectionDock::AddPendingItems() {
  const size_t end = std::min(pending_.size(), pendingAt_ + kTestsPerTick);
  // Consecutive items of one parent go in together: a folder's item under its parent's, a test
  // under its folder's.
  auto parentOf = [this](const Pending& entry) {
    return entry.test < 0 ? listing_.folders[entry.folder].parent : static_cast<int>(entry.folder);
  };
  size_t i = pendingAt_;
  while (i < end) {
    const int parentIndex = parentOf(pending_[i]);
    QTreeWidgetItem* parent =
        parentIndex >= 0 ? folderItems_[static_cast<size_t>(parentIndex)] : nullptr;
    QList<QTreeWidgetItem*> batch;
    for (; i < end && parentOf(pending_[i]) == parentIndex; ++i)
      batch.push_back(MakeItem(pending_[i]));
    if (parent)
      parent->addChildren(batch);
    else
      tree_->addTopLevelItems(batch);
    for (QTreeWidgetItem* item : batch)
      if (item->data(kName, kFileRole).isNull()) item->setExpanded(true);
  }
  pendingAt_ = end;
  if (pendingAt_ < pending_.size()) return;
  feeder_->stop();
  pending_.clear();
  pendingAt_ = 0;
  listing_ = {};
  if (!loaded_.empty()) SetLoaded(loaded_);
  if (Settled()) emit opened();
}

void CollectionDock::OfferSecretField() {
  secretBox_->show();
}

std::string CollectionDock::Environment() const {
  return environment_->currentData().toString().toStdString();
}

std::vector<fs::path> CollectionDock::TestsToRun() const {
  std::set<fs::path> chosen;
  const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  std::function<void(const QTreeWidgetItem*)> take = [&](const QTreeWidgetItem* item) {
    const QVariant file = item->data(kName, kFileRole);
    if (file.isValid()) chosen.insert(fs::path(file.toString().toStdString()));
    for (int c = 0; c < item->childCount(); ++c) take(item->child(c));
  };
  for (const QTreeWidgetItem* item : selected) take(item);
  std::vector<fs::path> out;
  for (const fs::path& file : order_)
    if (selected.isEmpty() || chosen.count(file)) out.push_back(file);
  return out;
}

void CollectionDock::SetMark(QTreeWidgetItem* item, TestMark mark, const std::string& reason) {
  item->setText(kMark, MarkText(mark));
  item->setForeground(kMark, QBrush(MarkColour(mark)));
  const QString why = QString::fromStdString(reason);
  item->setText(kReason, why);
  item->setToolTip(kMark, why.isEmpty() ? MarkText(mark) : why);
  item->setToolTip(kReason, why);
}

QTreeWidgetItem* CollectionDock::ItemOf(const fs::path& file) const {
  auto it = tests_.find(file);
  return it == tests_.end() ? nullptr : it->second;
}

void CollectionDock::BeginRun(const std::vector<fs::path>& files) {
  results_->clear();
  runResults_.clear();
  for (const fs::path& file : files) {
    marks_.erase(file);
    if (QTreeWidgetItem* item = ItemOf(file)) SetMark(item, TestMark::NotRun, {});
  }
}

void CollectionDock::SetResult(const TestResult& result) {
  const TestMark mark = MarkOfOutcome(result.outcome);
  marks_[result.file] = {mark, result.reason};
  if (QTreeWidgetItem* item = ItemOf(result.file)) SetMark(item, mark, result.reason);
  auto* line = new QTreeWidgetItem;
  line->setText(kResultMark, MarkText(mark));
  line->setForeground(kResultMark, QBrush(MarkColour(mark)));
  line->setText(kResultTest, QString::fromStdString(result.path));
  line->setText(kResultTime, QStringLiteral("%1 ms").arg(static_cast<long>(result.seconds * 1000)));
  line->setText(kResultReason, QString::fromStdString(result.reason));
  line->setToolTip(kResultReason, QString::fromStdString(result.reason));
  runResults_.push_back(result);
  results_->addTopLevelItem(line);
}

void CollectionDock::SetRunning(bool running) {
  run_->setEnabled(!running);
  stop_->setEnabled(running);
  openButton_->setEnabled(!running);
  openTyped_->setEnabled(!running);
}

TestMark CollectionDock::MarkOf(const fs::path& file) const {
  auto it = marks_.find(file);
  return it == marks_.end() ? TestMark::NotRun : it->second.first;
}

std::string CollectionDock::ReasonOf(const fs::path& file) const {
  auto it = marks_.find(file);
  return it == marks_.end() ? std::string() : it->second.second;
}

const TestResult* CollectionDock::ResultAt(int row) const {
  if (row < 0 || row >= static_cast<int>(runResults_.size())) return nullptr;
  return &runResults_[static_cast<size_t>(row)];
}

void CollectionDock::ShowInfo(const QString& text) {
  info_->setText(text);
  info_->setToolTip(text);
}

void CollectionDock::SetLoaded(const fs::path& file) {
  if (QTreeWidgetItem* before = ItemOf(loaded_)) {
    QFont font = before->font(kName);
    font.setBold(false);
    before->setFont(kName, font);
  }
  loaded_ = file;
  if (QTreeWidgetItem* item = ItemOf(file)) {
    QFont font = item->font(kName);
    font.setBold(true);
    item->setFont(kName, font);
  }
}

void CollectionDock::FileSaved(const fs::path& file) {
  if (!open_ || ItemOf(file)) return;
  std::error_code ec;
  const fs::path rel = fs::relative(file, root_, ec);
  if (ec || rel.empty() || *rel.begin() == "..") return;
  // A new test of the collection: the tree is read again (its marks stay).
  auto marks = marks_;
  const fs::path loaded = file;
  connect(
      this, &CollectionDock::opened, this,
      [this, marks, loaded] {
        for (const auto& [f, mark] : marks) {
          marks_[f] = mark;
          if (QTreeWidgetItem* item = ItemOf(f)) SetMark(item, mark.first, mark.second);
        }
        SetLoaded(loaded);
      },
      Qt::SingleShotConnection);
  OpenFolder(root_);
}

}  // namespace drelk::gui
