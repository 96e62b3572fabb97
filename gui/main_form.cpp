#include "gui/main_form.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeySequence>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <vector>

#include "gui/field_binding.h"
#include "gui/find_bar.h"
#include "gui/form_canvas.h"
#include "gui/form_widgets.h"
#include "gui/gbk_qt.h"
#include "gui/help_links.h"
#include "gui/help_window.h"
#include "gui/palette_colours.h"
#include "gui/pane_options.h"
#include "gui/transcript_pane.h"
#include "model/control_names.h"
#include "model/field_model.h"

namespace drelk::gui {

namespace {

constexpr int kDropDownHeight = 23;
constexpr int kRowY[12] = {25, 57, 86, 118, 151, 183, 214, 243, 274, 306, 337, 366};

}  // namespace

namespace {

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
  // A child marked "fillsPage" grows by what the tab control has beyond its "designSize" (and
  // narrows with a control that gives way to a dock).
  void PlaceAll() {
    QSize grow(0, 0);
    if (QVariant design = tabs_->property("designSize"); design.isValid())
      grow = QSize(tabs_->width() - design.toSize().width(),
                   std::max(0, tabs_->height() - design.toSize().height()));
    for (int i = 0; i < tabs_->count(); ++i) {
      QWidget* page = tabs_->widget(i);
      QPoint offset = page->mapTo(tabs_, QPoint(0, 0));
      for (QObject* child : page->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget) continue;
        QVariant design = widget->property("designRect");
        if (!design.isValid()) continue;
        QRect rect = design.toRect().translated(-offset);
        if (widget->property("fillsPage").toBool()) rect.setSize(rect.size() + grow);
        widget->setGeometry(rect);
      }
    }
  }

  QTabWidget* tabs_;
  bool watchingStack_ = false;
};

// Runs `react` whenever the watched widget changes size.
class ResizeWatcher : public QObject {
 public:
  ResizeWatcher(QObject* parent, std::function<void()> react)
      : QObject(parent), react_(std::move(react)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) react_();
    return false;
  }

 private:
  std::function<void()> react_;
};

QWidget* AddPage(QTabWidget* tabs, std::string_view name, const char* caption) {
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

QComboBox* AddSelector(QWidget* parent, std::string_view name, int x, int y, int width) {
  auto* box = Place(new QComboBox, parent, U(name), x, y, width, kDropDownHeight);
  box->setEditable(false);
  return box;
}

}  // namespace

MainForm::MainForm(QMainWindow* window, FieldModel& model)
    : model_(model), binding_(std::make_unique<FieldBinding>(model)) {
  BuildForm(window);
  BuildStatusBar(window);
  AddShortcuts(window);
  AddDecodeToolButton(window);
}

MainForm::~MainForm() = default;

// The controls go in in the form's order (it is their stacking and tab order): the interface
// tabs, the parameter tabs, the buttons, the transcript tabs, the links.
void MainForm::BuildForm(QMainWindow* window) {
  FormCanvas* form = BuildCanvas(window);
  BuildInterfaceTabs(form);
  BuildParameterTabs(form);
  BuildFormButtons(form);
  QTabWidget* transcripts = BuildTranscriptTabs(form);
  AddFindBar(window, transcripts);
  paneOptions_ = new PaneOptions(window, panes_);
  BuildHostingLink(form, transcripts);
  BuildBottomGroup(form);
}

// The client area scrolls the form when it is smaller than the design size; the status bar
// stays outside, always in view.
FormCanvas* MainForm::BuildCanvas(QMainWindow* window) {
  auto* area = new QScrollArea;
  area->setObjectName(U(ctl::kForm));
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  // No Tab stop of its own: it shows no focus, the controls inside take it.
  area->setFocusPolicy(Qt::NoFocus);
  auto* form = new FormCanvas;
  form->setObjectName(U(ctl::kFormContent));
  form->setMinimumSize(kFormWidth, kFormHeight);
  area->setWidget(form);
  window->setCentralWidget(area);
  canvas_ = form;
  return form;
}

// A red "*" that opens the help page of control `name`, on press or on release as its trigger
// says.
void MainForm::AddHelpMark(QWidget* parent, std::string_view name, int x, int y) {
  bool onPress = false;
  const char* path = "";
  for (const HelpTrigger& t : HelpTriggers()) {
    if (t.control == name) {
      onPress = t.onPress;
      path = t.path;
    }
  }
  auto* mark = Place(new ClickLabel(QStringLiteral("*"),
                                    onPress ? ClickLabel::On::Press : ClickLabel::On::Release),
                     parent, U(name), x, y, 16, 16);
  mark->setAlignment(Qt::AlignCenter);
  mark->setProperty("ownColour", QStringLiteral("mark"));
  mark->setCursor(Qt::PointingHandCursor);
  mark->setToolTip(U("查看帮助"));
  std::string pathText = path;
  connect(mark, &ClickLabel::triggered, this,
          [this, pathText] { emit helpPageRequested(pathText); });
}

// A label that opens the web page `url` when clicked.
QLabel* MainForm::AddLinkLabel(QWidget* parent, std::string_view name, const char* text,
                               const char* url, int x, int y, int w, int h) {
  auto* label =
      Place(new ClickLabel(U(text), ClickLabel::On::Release), parent, U(name), x, y, w, h);
  label->setCursor(Qt::ArrowCursor);
  label->setToolTip(U(url));
  std::string address = url;
  connect(label, &ClickLabel::triggered, this, [address] { OpenWebLink(address); });
  return label;
}

QLineEdit* MainForm::AddLineEdit(QWidget* parent, std::string_view name, int x, int y, int w) {
  auto* edit = Place(new QLineEdit, parent, U(name), x, y, w, 20);
  binding_->BindLine(edit, name);
  return edit;
}

// Name/value row `k` (from 1) of the three groups; `dx` is the extra shift of a row.
void MainForm::AddRow(QWidget* group, int k, const std::string& name, const std::string& value,
                      int dx) {
  int y = kRowY[k - 1];
  AddLabel(group, U(ctl::kNameLabelPrefix) + U(name), "名称:", 16 + dx, y - 1, 44);
  AddLineEdit(group, name, 60 + dx, y, 110);
  AddLabel(group, U(ctl::kValueLabelPrefix) + U(value), "值:", 189 + dx, y - 1, 25);
  AddLineEdit(group, value, 214 + dx, y, 234);
}

// 选择夹2: the interface and the encryption.
void MainForm::BuildInterfaceTabs(QWidget* form) {
  auto* tabs = Place(new QTabWidget, form, U(ctl::kInterfaceTabs), 8, 8, 488, 113);
  BuildInterfacePage(tabs);
  BuildEncryptionPage(tabs);
  binding_->BindTabs(tabs, ctl::kInterfaceTabs);
}

// The interface chooser, 获取API, the address and the method.
void MainForm::BuildInterfacePage(QTabWidget* tabs) {
  QWidget* page = AddPage(tabs, ctl::kInterfacePage, "接口");
  auto* group = Place(new QGroupBox, page, U(ctl::kInterfaceGroup), 8, 24, 472, 80);
  AddLabel(group, U(ctl::kApiLabel), "接口:", 16, 19, 40);
  auto* chooser = Place(new ApiChooser, group, U(ctl::kApiChooser), 57, 18, 303, kDropDownHeight);
  chooser_ = chooser;
  chooser->setEditable(false);
  chooser->setPlaceholderText(U("请选择需要测试的API接口..."));
  binding_->BindSelector(chooser, ctl::kApiChooser);
  // The binding's slot runs first, so the model holds the pick when the signal goes out.
  connect(chooser, &QComboBox::activated, this, [this] { emit apiChosen(); });
  connect(chooser, &ApiChooser::listClosed, this,
          [this] { QTimer::singleShot(0, this, [this] { emit apiChosen(); }); });
  fetch_ = Place(new QPushButton(U("获取API")), group, U(ctl::kFetchButton), 362, 17, 64, 24);
  connect(fetch_, &QPushButton::clicked, this, &MainForm::fetchClicked);

  AddLabel(group, U(ctl::kAddressLabel), "地址:", 16, 49, 40);
  auto* address = Place(new QComboBox, group, U(ctl::kAddress), 57, 48, 269, kDropDownHeight);
  address->setEditable(true);
  address->setInsertPolicy(QComboBox::NoInsert);
  binding_->BindAddressBox(address, ctl::kAddress);
  AddAddressHistory(address);
  AddHelpMark(group, ctl::kAddressHelp, 332, 52);
  auto* method = AddSelector(group, ctl::kMethod, 358, 46, 88);
  binding_->BindSelector(method, ctl::kMethod);
  AddHelpMark(group, ctl::kMethodHelp, 450, 50);
}

// The password and the two cipher modes.
void MainForm::BuildEncryptionPage(QTabWidget* tabs) {
  QWidget* page = AddPage(tabs, ctl::kEncryptionPage, "加密");
  auto* group = Place(new QGroupBox, page, U(ctl::kEncryptionGroup), 8, 24, 472, 80);
  AddLabel(group, U(ctl::kPasswordLabel), "加密密码:", 25, 19, 66);
  password_ = AddLineEdit(group, ctl::kPassword, 92, 19, 349);
  password_->setEchoMode(QLineEdit::Password);
  AddHelpMark(group, ctl::kPasswordHelp, 446, 21);
  AddLabel(group, U(ctl::kSendModeLabel), "发送加密:", 25, 48, 66);
  binding_->BindSelector(AddSelector(group, ctl::kSendMode, 93, 47, 123), ctl::kSendMode);
  AddHelpMark(group, ctl::kSendModeHelp, 222, 51);
  AddLabel(group, U(ctl::kReceiveModeLabel), "接收解密:", 247, 48, 66);
  auto* receive = AddSelector(group, ctl::kReceiveMode, 316, 47, 128);
  receive->setToolTip(U("回复总是按“发送加密”所选的方式解密；此项只随设置保存和恢复。"));
  binding_->BindSelector(receive, ctl::kReceiveMode);
  AddHelpMark(group, ctl::kReceiveModeHelp, 450, 51);
}

// 选择夹1: the parameters.
void MainForm::BuildParameterTabs(QWidget* form) {
  auto* tabs = Place(new QTabWidget, form, U(ctl::kParameterTabs), 8, 133, 488, 445);
  QWidget* basic = AddPage(tabs, ctl::kBasicPage, "基本参数");
  BuildFixedRows(basic);
  BuildHeaderRows(basic);
  BuildOwnRows(tabs);
  BuildPresetsPage(tabs);
  binding_->BindTabs(tabs, ctl::kParameterTabs);
}

// The seven fixed parameters, six of them with a help mark.
void MainForm::BuildFixedRows(QWidget* page) {
  auto* fixed = Place(new QGroupBox(U("API固定参数")), page, U(ctl::kFixedGroup), 8, 31, 472, 253);
  const std::string_view marks[6] = {ctl::kApiHelp,       ctl::kDateHelp,    ctl::kMd5Help,
                                     ctl::kMutualkeyHelp, ctl::kSessionHelp, ctl::kMachineCodeHelp};
  static const int kMarkY[6] = {28, 61, 89, 121, 154, 186};
  for (int k = 1; k <= 7; ++k) AddRow(fixed, k, FixedName(k), FixedValue(k), k >= 6 ? 1 : 0);
  for (int k = 0; k < 6; ++k) AddHelpMark(fixed, marks[k], 169, kMarkY[k]);
}

// The three extra header lines.
void MainForm::BuildHeaderRows(QWidget* page) {
  auto* headers =
      Place(new QGroupBox(U("协议头附加参数")), page, U(ctl::kHeaderGroup), 8, 305, 472, 128);
  for (int k = 1; k <= 3; ++k) AddRow(headers, k, HeaderName(k), HeaderValue(k), 0);
}

// The interface's own twelve parameters, on a page of their own.
void MainForm::BuildOwnRows(QTabWidget* tabs) {
  QWidget* page = AddPage(tabs, ctl::kOwnPage, "API自有参数");
  auto* own = Place(new QGroupBox, page, U(ctl::kOwnGroup), 8, 31, 472, 402);
  for (int k = 1; k <= 12; ++k) AddRow(own, k, OwnName(k), OwnValue(k), 0);
}

// The presets text, its 保存 button and the hint below.
void MainForm::BuildPresetsPage(QTabWidget* tabs) {
  QWidget* page = AddPage(tabs, ctl::kPresetPage, "预设值");
  auto* presets = Place(new QPlainTextEdit, page, U(ctl::kPresets), 5, 31, 475, 184);
  presets->setLineWrapMode(QPlainTextEdit::NoWrap);
  binding_->BindMultiLine(presets, ctl::kPresets);
  auto* save =
      Place(new QPushButton(U("保存")), page, U(ctl::kSavePresetsButton), 376, 235, 80, 32);
  connect(save, &QPushButton::clicked, this, &MainForm::savePresetsClicked);
  auto* hint = Place(new QPlainTextEdit, page, U(ctl::kPresetHint), 16, 283, 456, 80);
  binding_->BindMultiLine(hint, ctl::kPresetHint);
}

// 发送测试 over 选择夹1's header strip, right of its tabs, and the guide button below the tabs.
void MainForm::BuildFormButtons(QWidget* form) {
  send_ = Place(new QPushButton(U("发送测试")), form, U(ctl::kSendButton), 304, 128, 192, 24);
  send_->setToolTip(U("发送测试（Ctrl+Enter）"));
  connect(send_, &QPushButton::clicked, this, &MainForm::sendClicked);
  send_->raise();

  auto* help = Place(new QPushButton(U("手机端开发,自动义开发开始入门,查看流程")), form,
                     U(ctl::kGuideButton), 17, 586, 424, 32);
  connect(help, &QPushButton::clicked, this,
          [this] { emit helpPageRequested("/html/iphone.html"); });
}

// 选择夹3: the transcript panes, the wire page after the three transcript pages.
QTabWidget* MainForm::BuildTranscriptTabs(FormCanvas* form) {
  auto* tabs = Place(new QTabWidget, form, U(ctl::kTranscriptTabs), 504, 8, 696, 568);
  tabs->setProperty("designSize", QSize(696, 568));
  form->AddAnchor(tabs, FormCanvas::kGrowWidth | FormCanvas::kGrowHeight);
  struct PanePage {
    std::string_view page;
    const char* caption;
    std::string_view pane;
  };
  const PanePage panes[4] = {{ctl::kSendPage, "发送协议", ctl::kSendPane},
                             {ctl::kReceivePage, "接收到密文", ctl::kReceivePane},
                             {ctl::kDecryptedPage, "解密后数据", ctl::kDecryptedPane},
                             {ctl::kWirePage, "原始报文", ctl::kWirePane}};
  for (const PanePage& p : panes) {
    QWidget* page = AddPage(tabs, p.page, p.caption);
    std::string name(p.pane);
    auto* pane =
        Place(new TranscriptPane([this, name]() -> const PaneText& { return model_.Pane(name); }),
              page, U(p.pane), 7, 30, 681, 530);
    pane->setProperty("fillsPage", true);
    binding_->BindPane(pane, p.pane);
    if (p.pane == ctl::kWirePane) pane->SetHexParts(WirePaneHexParts);
    panes_.push_back(pane);
  }
  binding_->BindTabs(tabs, ctl::kTranscriptTabs);
  return tabs;
}

// 标签62 over 选择夹3's header strip, right of its tabs. A click on it opens its web page, so no
// tab may lie under it: an empty corner under the label ends the tab strip left of it; the tabs
// are padded less, and elided when they still do not fit (their tooltips give the whole
// caption). The label and the strip's right end follow the window's right edge alike, so the
// corner's width holds at every size.
void MainForm::BuildHostingLink(FormCanvas* form, QTabWidget* transcripts) {
  auto* ad =
      AddLinkLabel(form, ctl::kHostingLink, kHostingAdText, kHostingSiteAddress, 757, 5, 419, 24);
  ad->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ad->setProperty("ownColour", QStringLiteral("link"));
  ad->raise();
  form->AddAnchor(ad, FormCanvas::kFollowRight | FormCanvas::kNarrowInPlace);
  constexpr int kGap = 4;
  const int underLink = transcripts->geometry().right() - ad->geometry().left() + 1 + kGap;
  auto* room = new EmptyRoom(underLink);
  transcripts->setCornerWidget(room, Qt::TopRightCorner);
  // While the panes give way the label narrows, and the corner under it with it: the tabs keep
  // their room.
  form->OnPlaced(
      [room, underLink](int dw) { room->SetRoomWidth(std::max(0, underLink + std::min(dw, 0))); });
  QTabBar* strip = transcripts->tabBar();
  auto* compact = new CompactTabStyle;  // follows the application's style
  compact->setParent(strip);
  strip->setStyle(compact);
  strip->setUsesScrollButtons(false);
  strip->setElideMode(Qt::ElideRight);
  for (int i = 0; i < transcripts->count(); ++i)
    transcripts->setTabToolTip(i, transcripts->tabText(i));
}

// The slogan's group under the transcript tabs.
void MainForm::BuildBottomGroup(FormCanvas* form) {
  auto* bottom = Place(new QGroupBox, form, U(ctl::kBottomGroup), 507, 582, 688, 42);
  auto* slogan =
      AddLinkLabel(bottom, ctl::kProductLink, kSloganText, kProductSiteAddress, 8, 12, 672, 24);
  slogan->setAlignment(Qt::AlignCenter);
  slogan->setProperty("ownColour", QStringLiteral("slogan"));
  form->AddAnchor(bottom, FormCanvas::kFollowBottom | FormCanvas::kGrowWidth);
  form->AddAnchor(slogan, FormCanvas::kGrowWidth);
}

// The address box lists the recent addresses. No completer: its inline completion would show a
// text that the field does not hold.
void MainForm::AddAddressHistory(QComboBox* address) {
  address_ = address;
  address->setCompleter(nullptr);
  address->setMaxVisibleItems(10);
  connect(address, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= static_cast<int>(addressHistory_.size())) return;
    model_.SetText(ctl::kAddress, addressHistory_[static_cast<size_t>(index)]);
  });
}

void MainForm::SetAddressHistory(const std::vector<Text>& entries) {
  addressHistory_ = entries;
  QSignalBlocker block(address_);
  const QString text = address_->currentText();
  address_->clear();
  for (const Text& entry : entries) address_->addItem(FromGbk(entry));
  address_->setCurrentIndex(-1);
  address_->setEditText(text);
}

// The status line, then the permanent widgets right of it in turn.
void MainForm::BuildStatusBar(QMainWindow* window) {
  QStatusBar* bar = window->statusBar();
  bar->setObjectName(U(ctl::kStatusBar));
  bar->setSizeGripEnabled(true);
  AddStatusLine(bar);
  AddShowPasswordBox(bar);
  AddCancelButton(bar);
  AddSettingsButton(bar);
}

// The status line takes what the bar has left: a long summary is cut there, never widening the
// bar (the trust warning beside it keeps its room first).
void MainForm::AddStatusLine(QStatusBar* bar) {
  auto* status = new OneLineLabel;
  status_ = status;
  status_->setObjectName(U(ctl::kStatus));
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_->setSizePolicy(QSizePolicy::Ignored, status_->sizePolicy().verticalPolicy());
  status_->setMinimumWidth(status->ShortestWidth());
  bar->addWidget(status_, 1);
}

void MainForm::AddShowPasswordBox(QStatusBar* bar) {
  showPassword_ = new QCheckBox(U("显示密码"));
  showPassword_->setObjectName(U(ctl::kShowPassword));
  showPassword_->setToolTip(U("在输入框和发送协议中显示密码原文"));
  connect(showPassword_, &QCheckBox::toggled, this, [this](bool on) {
    model_.SetShowPassword(on);
    password_->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
  });
  bar->addPermanentWidget(showPassword_);
}

void MainForm::AddCancelButton(QStatusBar* bar) {
  cancel_ = new QPushButton(U("取消"));
  cancel_->setObjectName(U(ctl::kCancelButton));
  cancel_->setEnabled(false);
  cancel_->setToolTip(U("结束正在进行的请求（Esc）"));
  connect(cancel_, &QPushButton::clicked, this, &MainForm::cancelClicked);
  bar->addPermanentWidget(cancel_);
}

// Our own settings open in a dialog, so the form keeps every place it has.
void MainForm::AddSettingsButton(QStatusBar* bar) {
  settings_ = new QPushButton(U("设置…"));
  settings_->setObjectName(U(ctl::kSettingsButton));
  settings_->setToolTip(U("API 目录地址、请求时限与 https 证书"));
  connect(settings_, &QPushButton::clicked, this, &MainForm::settingsClicked);
  bar->addPermanentWidget(settings_);
}

void MainForm::AddShortcuts(QMainWindow* window) {
  auto* send = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), window);
  connect(send, &QShortcut::activated, this, &MainForm::sendClicked);
  auto* sendPad = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), window);
  connect(sendPad, &QShortcut::activated, this, &MainForm::sendClicked);
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  connect(esc, &QShortcut::activated, this, &MainForm::cancelClicked);
}

// The decoding tool opens from the status bar (left of "显示密码") and with Ctrl+D.
void MainForm::AddDecodeToolButton(QMainWindow* window) {
  auto* button = new QPushButton(U("解码工具"));
  button->setObjectName(U(ctl::kDecodeToolButton));
  button->setToolTip(U("逐步解码抓到的回复或请求参数，指出出错的位置（Ctrl+D）"));
  connect(button, &QPushButton::clicked, this, &MainForm::decodeToolRequested);
  // Item 0 is the status text; the permanent widgets follow it.
  window->statusBar()->insertPermanentWidget(1, button);
  auto* key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_D), window);
  connect(key, &QShortcut::activated, this, &MainForm::decodeToolRequested);
}

// The find bar floats over the bottom of the pane in view, right-aligned; Ctrl+F (or "查找…" in
// a pane's menu) opens it on the pane then in view, and it follows the pages. The decrypted pane
// offers the JSON view; what a view has to say goes to the status bar.
void MainForm::AddFindBar(QMainWindow* window, QTabWidget* transcripts) {
  transcripts_ = transcripts;
  findBar_ = new FindBar(transcripts);
  auto place = [this] {
    const QRect area = transcripts_->rect();
    const int width = std::min(560, area.width() - 40);
    const int height = findBar_->sizeHint().height();
    findBar_->setGeometry(area.right() - width - 24, area.bottom() - height - 24, width, height);
    findBar_->raise();
  };
  auto* watcher = new ResizeWatcher(transcripts, place);
  transcripts->installEventFilter(watcher);
  place();
  connect(transcripts, &QTabWidget::currentChanged, this, [this](int index) {
    if (findBar_->isVisible() && index >= 0 && index < static_cast<int>(panes_.size()))
      findBar_->SetTarget(panes_[static_cast<size_t>(index)], panes_[static_cast<size_t>(index)]);
  });
  for (TranscriptPane* pane : panes_) {
    connect(pane, &TranscriptPane::findRequested, this, &MainForm::OpenFind);
    connect(pane, &TranscriptPane::viewNote, this, &MainForm::paneNote);
  }
  if (panes_.size() > 2) panes_[2]->OfferJsonView();
  auto* find = new QShortcut(QKeySequence::Find, window);
  connect(find, &QShortcut::activated, this, &MainForm::OpenFind);
  auto* next = new QShortcut(QKeySequence::FindNext, window);
  connect(next, &QShortcut::activated, this, [this] {
    if (findBar_->isVisible()) findBar_->FindNext();
  });
  auto* previous = new QShortcut(QKeySequence::FindPrevious, window);
  connect(previous, &QShortcut::activated, this, [this] {
    if (findBar_->isVisible()) findBar_->FindPrevious();
  });
}

void MainForm::ApplyOwnColours(const QPalette& palette) {
  const QString mark = CssColour(MarkText(palette)), link = CssColour(LinkText(palette));
  for (QLabel* label : canvas_->findChildren<QLabel*>()) {
    const QString kind = label->property("ownColour").toString();
    if (kind == QStringLiteral("mark"))
      label->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(mark));
    else if (kind == QStringLiteral("link"))
      label->setStyleSheet(QStringLiteral("color: %1;").arg(link));
    else if (kind == QStringLiteral("slogan"))
      label->setStyleSheet(QStringLiteral("color: %1;").arg(mark));
  }
}

void MainForm::GivePanesWay(int pixels) {
  canvas_->GiveWay(pixels);
}

void MainForm::OpenFind() {
  const int index = transcripts_->currentIndex();
  if (index < 0 || index >= static_cast<int>(panes_.size())) return;
  TranscriptPane* pane = panes_[static_cast<size_t>(index)];
  findBar_->SetTarget(pane, pane);
  findBar_->Open();
}

}  // namespace drelk::gui
