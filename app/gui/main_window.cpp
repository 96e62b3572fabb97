#include "app/gui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeySequence>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTimer>

#include "app/auto_values.h"
#include "app/gui/field_binding.h"
#include "app/gui/form_widgets.h"
#include "app/gui/gbk_qt.h"
#include "app/gui/help_window.h"
#include "app/gui/message_box.h"
#include "app/gui/transcript_pane.h"
#include "app/settings.h"
#include "catalogue/help_links.h"
#include "codec/charset.h"

namespace drelk::gui {

namespace {

constexpr int kDropDownHeight = 23;
constexpr int kRowY[12] = {25, 57, 86, 118, 151, 183, 214, 243, 274, 306, 337, 366};

// Page contents are placed in the tab control's own coordinates (tab headers included), as the
// form gives them; Qt puts pages below the headers, so each child is shifted by its page's
// offset whenever the page moves.
class TabPagePlacer : public QObject {
 public:
  explicit TabPagePlacer(QTabWidget* tabs) : QObject(tabs), tabs_(tabs) {}

  // Watches `page` and the stack that holds the pages: either may move within the control.
  void Watch(QWidget* page) {
    page->installEventFilter(this);
    if (QWidget* stack = page->parentWidget(); stack && stack != tabs_ && !watchingStack_) {
      stack->installEventFilter(this);
      watchingStack_ = true;
    }
  }

  bool eventFilter(QObject*, QEvent* event) override {
    auto type = event->type();
    if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) PlaceAll();
    return false;
  }

 private:
  void PlaceAll() {
    for (int i = 0; i < tabs_->count(); ++i) {
      QWidget* page = tabs_->widget(i);
      QPoint offset = page->mapTo(tabs_, QPoint(0, 0));
      for (QObject* child : page->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget) continue;
        QVariant design = widget->property("designRect");
        if (design.isValid()) widget->setGeometry(design.toRect().translated(-offset));
      }
    }
  }

  QTabWidget* tabs_;
  bool watchingStack_ = false;
};

QWidget* AddPage(QTabWidget* tabs, const char* name, const char* caption) {
  auto* page = new QWidget;
  page->setObjectName(U(name));
  page->setProperty("tabPage", true);
  tabs->addTab(page, U(caption));
  auto* placer = static_cast<TabPagePlacer*>(tabs->property("pagePlacer").value<QObject*>());
  if (!placer) {
    placer = new TabPagePlacer(tabs);
    tabs->setProperty("pagePlacer", QVariant::fromValue<QObject*>(placer));
  }
  placer->Watch(page);
  return page;
}

// Puts `w` into `parent` at the form's place; in a tab page the place counts from the tab
// control's corner.
template <typename W>
W* Place(W* w, QWidget* parent, const QString& name, int x, int y, int width, int height) {
  w->setParent(parent);
  w->setObjectName(name);
  QRect rect(x, y, width, height);
  if (parent->property("tabPage").toBool()) w->setProperty("designRect", rect);
  w->setGeometry(rect);
  return w;
}

QLabel* AddLabel(QWidget* parent, const QString& name, const char* text, int x, int y, int width,
                 int height = 20) {
  auto* label = Place(new QLabel(U(text)), parent, name, x, y, width, height);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

QComboBox* AddSelector(QWidget* parent, const char* name, int x, int y, int width) {
  auto* box = Place(new QComboBox, parent, U(name), x, y, width, kDropDownHeight);
  box->setEditable(false);
  return box;
}

QString Caption() {
  return QString::fromUtf8(DRELK_PRODUCT_NAME " " DRELK_VERSION);
}

}  // namespace

MainWindow::MainWindow(MainWindowOptions options)
    : runDir_(options.runDir.empty() ? RunDirectory() : options.runDir),
      catalogueBase_(std::move(options.catalogueBase)),
      secrets_(options.secrets ? std::move(options.secrets) : MakeDefaultSecretStore()) {
  setObjectName(QStringLiteral("主窗口"));
  setWindowTitle(Caption());
  binding_ = new FieldBinding(model_, this);
  BuildForm();
  BuildStatusBar();
  move(50, 50);

  // The creation steps, in their order.
  model_.SetIndex("选择夹3", 2);
  // The desktop's themed style; only the bare "Windows" fallback is replaced, by Fusion.
  if (QApplication::style()->name().compare(QStringLiteral("windows"), Qt::CaseInsensitive) == 0)
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  model_.SetText(FixedValue(3), ComputeExecutableDigest(options.exePath));
  LoadSettings(model_, SettingsEnv{runDir_, secrets_.get()},
               [this] { model_.SetText(FixedValue(6), ComputeMachineCode()); });

  clock_ = new QTimer(this);
  clock_->setObjectName(QStringLiteral("时钟1"));
  clock_->setInterval(800);
  connect(clock_, &QTimer::timeout, this, [this] { ClockTick(model_); });
  clock_->start();
}

MainWindow::~MainWindow() {
  // The binding listens to the model, which goes before the window's children do.
  delete binding_;
  binding_ = nullptr;
}

void MainWindow::BuildForm() {
  auto* form = new QWidget;
  form->setObjectName(QStringLiteral("窗口"));
  form->setFixedSize(1220, 661);
  setCentralWidget(form);
  const QString nameLabel = QStringLiteral("标签_名称_");
  const QString valueLabel = QStringLiteral("标签_值_");

  auto helpMark = [this](QWidget* parent, const char* name, int x, int y) {
    bool onPress = false;
    const char* path = "";
    for (const HelpTrigger& t : HelpTriggers()) {
      if (std::string_view(t.control) == name) {
        onPress = t.onPress;
        path = t.path;
      }
    }
    auto* mark = Place(new ClickLabel(QStringLiteral("*"),
                                      onPress ? ClickLabel::On::Press : ClickLabel::On::Release),
                       parent, U(name), x, y, 16, 16);
    mark->setAlignment(Qt::AlignCenter);
    mark->setStyleSheet(QStringLiteral("color: #d00000; font-weight: bold;"));
    mark->setCursor(Qt::PointingHandCursor);
    mark->setToolTip(U("查看帮助"));
    std::string pathText = path;
    connect(mark, &ClickLabel::triggered, this, [this, pathText] { OpenHelpPage(pathText); });
    return mark;
  };
  auto linkLabel = [this](QWidget* parent, const char* name, const char* text, const char* url,
                          int x, int y, int w, int h) {
    auto* label =
        Place(new ClickLabel(U(text), ClickLabel::On::Release), parent, U(name), x, y, w, h);
    label->setCursor(Qt::ArrowCursor);
    label->setToolTip(U(url));
    std::string address = url;
    connect(label, &ClickLabel::triggered, this, [address] { OpenWebLink(address); });
    return label;
  };
  auto lineEdit = [this](QWidget* parent, const std::string& name, int x, int y, int w) {
    auto* edit = Place(new QLineEdit, parent, U(name.c_str()), x, y, w, 20);
    binding_->BindLine(edit, name);
    return edit;
  };
  // A name/value row of the three groups; `dx` is the extra shift of a row.
  auto row = [&](QWidget* group, int k, const std::string& name, const std::string& value, int dx) {
    int y = kRowY[k - 1];
    AddLabel(group, nameLabel + U(name.c_str()), "名称:", 16 + dx, y - 1, 44);
    lineEdit(group, name, 60 + dx, y, 110);
    AddLabel(group, valueLabel + U(value.c_str()), "值:", 189 + dx, y - 1, 25);
    lineEdit(group, value, 214 + dx, y, 234);
  };

  // 选择夹2: the interface and the encryption.
  auto* tabs2 = Place(new QTabWidget, form, U("选择夹2"), 8, 8, 488, 113);
  {
    QWidget* page = AddPage(tabs2, "选择夹2_接口", "接口");
    auto* group = Place(new QGroupBox, page, U("分组框1"), 8, 24, 472, 80);
    AddLabel(group, U("标签_接口"), "接口:", 16, 19, 40);
    auto* chooser = Place(new ApiChooser, group, U("组合框_api接口"), 57, 18, 303, kDropDownHeight);
    chooser_ = chooser;
    chooser->setEditable(false);
    chooser->setPlaceholderText(U("请选择需要测试的API接口..."));
    binding_->BindSelector(chooser, "组合框_api接口");
    // The binding's slot runs first, so the model holds the pick when the handler reads it.
    connect(chooser, &QComboBox::activated, this, [this] { OnApiChosen(); });
    connect(chooser, &ApiChooser::listClosed, this,
            [this] { QTimer::singleShot(0, this, [this] { OnApiChosen(); }); });
    auto* fetch = Place(new QPushButton(U("获取API")), group, U("按钮1"), 362, 17, 64, 24);
    fetchButton_ = fetch;
    connect(fetch, &QPushButton::clicked, this, [this] { OnFetchClicked(); });

    AddLabel(group, U("标签_地址"), "地址:", 16, 49, 40);
    auto* address = Place(new QComboBox, group, U("组合框_内容"), 57, 48, 269, kDropDownHeight);
    address->setEditable(true);
    address->setInsertPolicy(QComboBox::NoInsert);
    binding_->BindAddressBox(address, "组合框_内容");
    helpMark(group, "标签50", 332, 52);
    auto* method = AddSelector(group, "组合框_POST", 358, 46, 88);
    binding_->BindSelector(method, "组合框_POST");
    helpMark(group, "标签52", 450, 50);
  }
  {
    QWidget* page = AddPage(tabs2, "选择夹2_加密", "加密");
    auto* group = Place(new QGroupBox, page, U("分组框5"), 8, 24, 472, 80);
    AddLabel(group, U("标签_加密密码"), "加密密码:", 25, 19, 66);
    auto* password = lineEdit(group, "编辑框_加密密码", 92, 19, 349);
    password->setEchoMode(QLineEdit::Password);
    helpMark(group, "标签59", 446, 21);
    AddLabel(group, U("标签_发送加密"), "发送加密:", 25, 48, 66);
    binding_->BindSelector(AddSelector(group, "组合框_发送加密", 93, 47, 123), "组合框_发送加密");
    helpMark(group, "标签61", 222, 51);
    AddLabel(group, U("标签_接收解密"), "接收解密:", 247, 48, 66);
    auto* receive = AddSelector(group, "组合框_接收解密", 316, 47, 128);
    receive->setToolTip(U("回复总是按“发送加密”所选的方式解密；此项只随设置保存和恢复。"));
    binding_->BindSelector(receive, "组合框_接收解密");
    helpMark(group, "标签60", 450, 51);
  }
  binding_->BindTabs(tabs2, "选择夹2");

  // 选择夹1: the parameters.
  auto* tabs1 = Place(new QTabWidget, form, U("选择夹1"), 8, 133, 488, 445);
  {
    QWidget* page = AddPage(tabs1, "选择夹1_基本参数", "基本参数");
    auto* fixed = Place(new QGroupBox(U("API固定参数")), page, U("分组框2"), 8, 31, 472, 253);
    static const char* kMarks[6] = {"标签55", "标签56", "标签57", "标签53", "标签54", "标签58"};
    static const int kMarkY[6] = {28, 61, 89, 121, 154, 186};
    for (int k = 1; k <= 7; ++k) row(fixed, k, FixedName(k), FixedValue(k), k >= 6 ? 1 : 0);
    for (int k = 0; k < 6; ++k) helpMark(fixed, kMarks[k], 169, kMarkY[k]);
    auto* headers = Place(new QGroupBox(U("协议头附加参数")), page, U("分组框3"), 8, 305, 472, 128);
    for (int k = 1; k <= 3; ++k) row(headers, k, HeaderName(k), HeaderValue(k), 0);
  }
  {
    QWidget* page = AddPage(tabs1, "选择夹1_API自有参数", "API自有参数");
    auto* own = Place(new QGroupBox, page, U("分组框4"), 8, 31, 472, 402);
    for (int k = 1; k <= 12; ++k) row(own, k, OwnName(k), OwnValue(k), 0);
  }
  {
    QWidget* page = AddPage(tabs1, "选择夹1_预设值", "预设值");
    auto* presets = Place(new QPlainTextEdit, page, U("编辑框1"), 5, 31, 475, 184);
    presets->setLineWrapMode(QPlainTextEdit::NoWrap);
    binding_->BindMultiLine(presets, "编辑框1");
    auto* save = Place(new QPushButton(U("保存")), page, U("按钮3"), 376, 235, 80, 32);
    connect(save, &QPushButton::clicked, this, [this] { OnSavePresets(); });
    auto* hint = Place(new QPlainTextEdit, page, U("编辑框2"), 16, 283, 456, 80);
    binding_->BindMultiLine(hint, "编辑框2");
  }
  binding_->BindTabs(tabs1, "选择夹1");

  // Over 选择夹1's header strip, right of its tabs.
  sendButton_ = Place(new QPushButton(U("发送测试")), form, U("按钮2"), 304, 128, 192, 24);
  sendButton_->setToolTip(U("发送测试（Ctrl+Enter）"));
  connect(sendButton_, &QPushButton::clicked, this, [this] { OnSendClicked(); });
  sendButton_->raise();

  auto* help = Place(new QPushButton(U("手机端开发,自动义开发开始入门,查看流程")), form, U("按钮4"),
                     17, 586, 424, 32);
  connect(help, &QPushButton::clicked, this, [this] { OpenHelpPage("/html/iphone.html"); });

  // 选择夹3: the transcript panes.
  auto* tabs3 = Place(new QTabWidget, form, U("选择夹3"), 504, 8, 696, 568);
  {
    static const char* kPanes[3][3] = {{"选择夹3_发送协议", "发送协议", "编辑框_发送协议"},
                                       {"选择夹3_接收到密文", "接收到密文", "编辑框_接收"},
                                       {"选择夹3_解密后数据", "解密后数据", "编辑框_解密后数据"}};
    for (const auto& p : kPanes) {
      QWidget* page = AddPage(tabs3, p[0], p[1]);
      std::string name = p[2];
      auto* pane =
          Place(new TranscriptPane([this, name]() -> const Text& { return model_.TextRef(name); }),
                page, U(p[2]), 7, 30, 681, 530);
      binding_->BindPane(pane, name);
    }
  }
  binding_->BindTabs(tabs3, "选择夹3");

  // Over 选择夹3's header strip, right of its tabs.
  auto* ad = linkLabel(form, "标签62", kHostingAdText, kHostingSiteAddress, 757, 5, 419, 24);
  ad->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ad->setStyleSheet(QStringLiteral("color: #1a56b0;"));
  ad->raise();

  auto* bottom = Place(new QGroupBox, form, U("分组框6"), 507, 582, 688, 42);
  auto* slogan = linkLabel(bottom, "标签49", kSloganText, kProductSiteAddress, 8, 12, 672, 24);
  slogan->setAlignment(Qt::AlignCenter);
  slogan->setStyleSheet(QStringLiteral("color: #b00000;"));

  auto* send = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
  connect(send, &QShortcut::activated, this, [this] { OnSendClicked(); });
  auto* sendPad = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
  connect(sendPad, &QShortcut::activated, this, [this] { OnSendClicked(); });
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(esc, &QShortcut::activated, this, [this] { CancelExchange(); });
}

void MainWindow::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("状态栏"));
  bar->setSizeGripEnabled(false);
  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("标签_状态"));
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bar->addWidget(status_, 1);
  showPassword_ = new QCheckBox(U("显示密码"));
  showPassword_->setObjectName(QStringLiteral("选择框_显示密码"));
  showPassword_->setToolTip(U("在输入框和发送协议中显示密码原文"));
  connect(showPassword_, &QCheckBox::toggled, this, [this](bool on) {
    model_.SetShowPassword(on);
    if (auto* edit = findChild<QLineEdit*>(U("编辑框_加密密码")))
      edit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
  });
  bar->addPermanentWidget(showPassword_);
  cancelButton_ = new QPushButton(U("取消"));
  cancelButton_->setObjectName(QStringLiteral("按钮_取消"));
  cancelButton_->setEnabled(false);
  cancelButton_->setToolTip(U("结束正在进行的请求（Esc）"));
  connect(cancelButton_, &QPushButton::clicked, this, [this] { CancelExchange(); });
  bar->addPermanentWidget(cancelButton_);
  // The form keeps its size; the window is the form plus the status bar.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void MainWindow::KeepOnScreen() {
  QScreen* screen = this->screen();
  if (!screen) return;
  QRect avail = screen->availableGeometry();
  QRect frame = frameGeometry();
  // Before the window manager framed the window, allow for a title bar.
  int extra = frame.height() == height() ? 32 : 0;
  QPoint at = frame.topLeft();
  if (frame.bottom() + extra > avail.bottom())
    at.setY(std::max(avail.top(), avail.bottom() - frame.height() - extra));
  if (frame.right() > avail.right()) at.setX(std::max(avail.left(), avail.right() - frame.width()));
  if (at != frame.topLeft()) move(at);
}

bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::Show) KeepOnScreen();
  if (event->type() == QEvent::WindowActivate && !activatedOnce_) {
    activatedOnce_ = true;
    // After the activation is through, so the window is drawn before the fetch starts.
    QTimer::singleShot(0, this, [this] { OnFirstActivated(); });
  }
  return QMainWindow::event(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (busy_) {
    // The running handler finishes first (its exchange cut short), then the window closes.
    closePending_ = true;
    cancel_ = true;
    event->ignore();
    return;
  }
  SaveSettings(model_, SettingsEnv{runDir_, secrets_.get()});
  if (help_) help_->close();
  event->accept();
}

void MainWindow::OpenHelpPage(const std::string& pathText) {
  std::string address = HelpPageAddress(runDir_, pathText);
  model_.SetText("超文本浏览框1", Gbk(address));
  if (!help_) help_ = std::make_unique<HelpWindow>();
  help_->ShowPage(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
}

void MainWindow::CancelExchange() {
  if (busy_) cancel_ = true;
}

void MainWindow::BeginExchange() {
  busy_ = true;
  cancel_ = false;
  // A pick in the chooser meanwhile would change the selection without loading its parameters.
  QWidget* focused = focusWidget();
  refocus_ =
      focused == sendButton_ || focused == fetchButton_ || focused == chooser_ ? focused : nullptr;
  sendButton_->setEnabled(false);
  fetchButton_->setEnabled(false);
  chooser_->setEnabled(false);
  focusMovedTo_ = focusWidget();
  cancelButton_->setEnabled(true);
}

void MainWindow::EndExchange() {
  busy_ = false;
  sendButton_->setText(U("发送测试"));
  sendButton_->setEnabled(true);
  fetchButton_->setEnabled(true);
  chooser_->setEnabled(true);
  cancelButton_->setEnabled(false);
  // Back where it was, unless the user has put the focus elsewhere meanwhile.
  if (refocus_ && focusWidget() == focusMovedTo_) refocus_->setFocus();
  refocus_ = nullptr;
  if (closePending_) {
    closePending_ = false;
    close();
  }
}

void MainWindow::OnSendClicked() {
  if (busy_) return;
  BeginExchange();
  sendButton_->setText(U("发送中…"));
  status_->setText(U("正在发送…"));
  EventPump pump([] { QCoreApplication::processEvents(); });
  SendEnv env;
  env.message = [this](const Text& message) { ShowMessage(this, FromGbk(message)); };
  env.exchange.pump = &pump;
  env.exchange.cancel = &cancel_;
  env.exchange.progress = [this](size_t received) {
    status_->setText(U("正在接收… %1 字节").arg(received));
  };
  SendResult result = sendTest_.Run(model_, env);
  if (result.outcome == SendResult::Outcome::Completed)
    status_->setText(QString::fromStdString(result.report.Summary()));
  else
    status_->clear();
  EndExchange();
}

CatalogueEnv MainWindow::MakeCatalogueEnv(EventPump* pump) {
  CatalogueEnv env;
  env.runDir = runDir_;
  env.baseAddress = catalogueBase_;
  env.exchange.pump = pump;
  env.exchange.cancel = &cancel_;
  catalogueReports_ = 0;
  listReport_.reset();
  env.onReport = [this](const ExchangeReport& report) {
    if (catalogueReports_++ == 0) listReport_ = report;
  };
  return env;
}

void MainWindow::OnFetchClicked() {
  if (busy_) return;
  BeginExchange();
  status_->setText(U("正在获取 API 列表…"));
  EventPump pump([] { QCoreApplication::processEvents(); });
  FetchApiList(model_, MakeCatalogueEnv(&pump));
  ReportCatalogue();
  EndExchange();
}

void MainWindow::ReportCatalogue() {
  if (!listReport_) {
    status_->clear();
    return;
  }
  const ExchangeReport& r = *listReport_;
  QString summary = QString::fromStdString(r.Summary());
  size_t count = model_.Items("组合框_api接口").size();
  if (!r.Answered() || r.httpStatus != 200)
    status_->setText(U("无法获取 API 列表：") + summary);
  else if (count == 0)
    status_->setText(U("API 列表为空（%1）").arg(summary));
  else
    status_->setText(U("已获取 %1 个 API 接口（%2）").arg(count).arg(summary));
}

void MainWindow::OnApiChosen() {
  if (busy_) return;
  BeginExchange();
  EventPump pump([] { QCoreApplication::processEvents(); });
  LoadApiParameters(model_, MakeCatalogueEnv(&pump));
  if (listReport_ && (!listReport_->Answered() || listReport_->httpStatus != 200))
    status_->setText(U("无法获取接口参数：") + QString::fromStdString(listReport_->Summary()));
  else
    status_->clear();
  EndExchange();
}

void MainWindow::OnSavePresets() {
  // Until the editor holds the file, saving would replace pacr.ini with an empty editor.
  if (!presetsLoaded_) return;
  if (SavePresets(model_, MakeCatalogueEnv(nullptr)))
    status_->setText(U("预设值已保存到 pacr.ini"));
  else
    status_->setText(U("预设值未能保存：无法写入 pacr.ini"));
}

void MainWindow::OnFirstActivated() {
  if (!busy_) OnFetchClicked();
  LoadPresetsEditor(model_, MakeCatalogueEnv(nullptr));
  presetsLoaded_ = true;
}

}  // namespace drelk::gui
