// The panes as a screen reader reads them, through Qt's accessibility interfaces: multi-line
// read-only text in characters of the pane's GBK text, served from the pane's bytes.
#include <QAccessible>
#include <algorithm>
#include <memory>

#include "codec/charset.h"
#include "gui/field_binding.h"
#include "gui/pane_accessible.h"
#include "gui/transcript_pane.h"
#include "model/control_names.h"
#include "tests/gui/gui_support.h"

namespace drelk::test {
namespace {

using gui::U;

class PaneReader : public testing::Test {
 protected:
  void SetUp() override {
    App();
    pane = std::make_unique<gui::TranscriptPane>(
        [this]() -> const Text& { return model.TextRef(ctl::kReceivePane); });
    binding.BindPane(pane.get(), ctl::kReceivePane);
    ASSERT_NE(Reader(), nullptr) << "the pane offers no text to a screen reader";
  }
  QAccessibleInterface* Iface() { return QAccessible::queryAccessibleInterface(pane.get()); }
  QAccessibleTextInterface* Reader() {
    QAccessibleInterface* iface = Iface();
    return iface ? iface->textInterface() : nullptr;
  }
  QString LineAt(int offset, int* start, int* end) {
    return Reader()->textAtOffset(offset, QAccessible::LineBoundary, start, end);
  }

  FieldModel model;
  gui::FieldBinding binding{model};
  std::unique_ptr<gui::TranscriptPane> pane;
};

struct ReadCase {
  const char* what;
  std::string bytes;  // the pane's GBK bytes
  QString read;       // what a screen reader reads
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.what;
}

class PaneReading : public PaneReader, public testing::WithParamInterface<ReadCase> {};

// The bytes arrive one at a time (a pair and a CR LF split over two appends), the count asked
// after each; the text, every character and every line then read as the whole text says.
TEST_P(PaneReading, CharactersAndLinesAreThoseOfTheText) {
  for (char byte : GetParam().bytes) {
    model.Append(ctl::kReceivePane, std::string(1, byte));
    ASSERT_GE(Reader()->characterCount(), 0);
  }
  const QString& read = GetParam().read;
  const int n = static_cast<int>(read.size());
  ASSERT_EQ(Reader()->characterCount(), n);
  EXPECT_EQ(Reader()->text(0, n), read);
  EXPECT_EQ(Reader()->text(0, -1), read);
  // Every offset of a short text; of a long one, a few hundred spread over it and its end.
  const int step = std::max(1, n / 300);
  for (int o = 0; o <= n; o = o + step > n && o < n ? n : o + step) {
    EXPECT_EQ(Reader()->text(o, n), read.mid(o)) << o;
    const int lineStart =
        o == 0 ? 0 : static_cast<int>(read.lastIndexOf(QLatin1Char('\n'), o - 1)) + 1;
    const qsizetype nl = read.indexOf(QLatin1Char('\n'), o);
    const int lineEnd = nl < 0 ? n : static_cast<int>(nl) + 1;
    int start = -1, end = -1;
    EXPECT_EQ(LineAt(o, &start, &end), read.mid(lineStart, lineEnd - lineStart)) << o;
    EXPECT_EQ(start, lineStart) << o;
    EXPECT_EQ(end, lineEnd) << o;
    if (o < n) {
      EXPECT_EQ(Reader()->textAtOffset(o, QAccessible::CharBoundary, &start, &end), read.mid(o, 1));
      EXPECT_EQ(start, o);
      EXPECT_EQ(end, o + 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PaneReading,
    testing::Values(ReadCase{"crlf_lines", Gbk("接收到封包内容：\r\nabc\r\n中文"),
                             U("接收到封包内容：\nabc\n中文")},
                    ReadCase{"ends_with_a_line_end", "a\nb\r\n", U("a\nb\n")},
                    // A CR without its LF stays a character; one at the very end waits for an LF
                    // that never comes.
                    ReadCase{"lone_cr", "x\ry\r", QStringLiteral("x\ry\r")},
                    // 0xFF starts no character; a lead byte at the end has no second byte.
                    ReadCase{"stray_bytes",
                             "a\xFF"
                             "b\xD6\xD0\x81",
                             U("a\xEF\xBF\xBD"
                               "b中\xEF\xBF\xBD")},
                    // A line past 16 KiB: the reader gets all of it.
                    ReadCase{"long_line", std::string(16 * 1024 + 50, 'Q') + "\r\n\xD6\xD0",
                             QString(16 * 1024 + 50, QLatin1Char('Q')) + U("\n中")},
                    ReadCase{"empty", "", QString()}),
    [](const auto& p) { return std::string(p.param.what); });

TEST_F(PaneReader, CaretAndSelectionAreCharactersBothWays) {
  model.SetText(ctl::kReceivePane, Gbk("中文abc\r\n第二行"));
  pane->ShowRange(2, 7);  // the bytes of 文abc
  int start = -1, end = -1;
  ASSERT_EQ(Reader()->selectionCount(), 1);
  Reader()->selection(0, &start, &end);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(end, 5);
  EXPECT_EQ(Reader()->cursorPosition(), 5);

  Reader()->setSelection(0, 6, 9);
  EXPECT_EQ(pane->SelectedBytes(), Gbk("第二行"));
  Reader()->removeSelection(0);
  EXPECT_EQ(Reader()->selectionCount(), 0);
  Reader()->setCursorPosition(2);
  EXPECT_EQ(pane->Caret(), 4u);
  EXPECT_FALSE(pane->HasSelection());
  EXPECT_EQ(Reader()->cursorPosition(), 2);
}

TEST_F(PaneReader, WordsAreFoundWithinTheirLine) {
  model.SetText(ctl::kReceivePane, Gbk("HTTP 200\r\nhello world"));
  int start = -1, end = -1;
  EXPECT_EQ(Reader()->textAtOffset(12, QAccessible::WordBoundary, &start, &end),
            QStringLiteral("hello"));
  EXPECT_EQ(start, 9);
  EXPECT_EQ(end, 14);
  EXPECT_EQ(Reader()->textAfterOffset(12, QAccessible::WordBoundary, &start, &end),
            QStringLiteral(" "));
  EXPECT_EQ(Reader()->textBeforeOffset(9, QAccessible::LineBoundary, &start, &end),
            QStringLiteral("HTTP 200\n"));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 9);
}

TEST_F(PaneReader, ACharactersPlaceOnScreenLeadsBackToIt) {
  model.SetText(ctl::kReceivePane, Gbk("第一行 abc\r\n中文第二行\r\nx"));
  pane->resize(400, 200);
  pane->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
  for (bool wrap : {false, true}) {
    pane->SetWrap(wrap);
    for (int o = 0; o < Reader()->characterCount(); ++o) {
      const QRect rect = Reader()->characterRect(o);
      ASSERT_FALSE(rect.isEmpty()) << o;
      const QChar c = Reader()->text(o, o + 1).at(0);
      if (c == QLatin1Char('\n')) continue;  // a line end has no glyph to point at
      EXPECT_EQ(Reader()->offsetAtPoint(rect.center() - QPoint(rect.width() / 4, 0)), o)
          << o << (wrap ? " wrapped" : "");
    }
  }
  EXPECT_EQ(Reader()->offsetAtPoint(pane->mapToGlobal(QPoint(-50, -50))), -1);
}

// Past 16 KiB of one line: the reader moves the view there and finds the character where it is
// drawn, scrolled sideways or wrapped.
TEST_F(PaneReader, ACharacterFarIntoALongLineIsBroughtIntoViewAndPointedAt) {
  model.SetText(ctl::kReceivePane, Gbk("头\r\n") + std::string(40000, 'q') + Gbk("远处的字") +
                                       std::string(40000, 'q'));
  pane->resize(400, 200);
  pane->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
  const int far = 2 + 40000;  // "头" and the line feed, then the q's
  EXPECT_EQ(Reader()->text(far, far + 4), U("远处的字"));
  const QRect view(pane->viewport()->mapToGlobal(QPoint(0, 0)), pane->viewport()->size());
  for (bool wrap : {false, true}) {
    pane->SetWrap(wrap);
    Reader()->scrollToSubstring(far, far + 4);
    for (int o = far; o < far + 4; ++o) {
      const QRect rect = Reader()->characterRect(o);
      ASSERT_TRUE(view.contains(rect.center())) << o << (wrap ? " wrapped" : "");
      EXPECT_EQ(Reader()->offsetAtPoint(rect.center() - QPoint(rect.width() / 4, 0)), o)
          << o << (wrap ? " wrapped" : "");
    }
  }
}

// A 100 MiB pane: every answer comes from the bytes around the offset; a request for all of it
// gets a bounded head.
TEST_F(PaneReader, AHugePaneIsReadInBoundedRanges) {
  const std::string unit = Gbk("中a\r\n");  // three characters
  const size_t units = (size_t{100} << 20) / unit.size();
  auto big = std::make_shared<Bytes>();
  big->reserve(units * unit.size());
  for (size_t i = 0; i < units; ++i) big->append(unit);
  model.AppendShared(ctl::kReceivePane, big);
  const int n = Reader()->characterCount();
  ASSERT_EQ(n, static_cast<int>(units * 3));
  const QString head = Reader()->text(0, n);
  EXPECT_EQ(head.size(), gui::PaneAccessible::kMaxTextChars);
  EXPECT_TRUE(head.startsWith(U("中a\n中a\n")));
  EXPECT_EQ(Reader()->text(n - 6, n), U("中a\n中a\n"));
  int start = -1, end = -1;
  EXPECT_EQ(LineAt(n - 2, &start, &end), U("中a\n"));
  EXPECT_EQ(start, n - 3);
  EXPECT_EQ(end, n);
  Reader()->setSelection(0, n - 3, n - 1);
  EXPECT_EQ(pane->SelectedBytes(), Gbk("中a"));
  EXPECT_EQ(Iface()->text(QAccessible::Value).size(), gui::PaneAccessible::kMaxTextChars);
}

TEST_F(PaneReader, OneHugeLineIsReadInWindowsOfIt) {
  const size_t bytes = size_t{3} << 20;
  model.SetText(ctl::kReceivePane, std::string(bytes, 'Z') + "\r\nend");
  const int window = gui::PaneAccessible::kMaxTextChars;
  int start = -1, end = -1;
  EXPECT_EQ(LineAt(window + 5, &start, &end).size(), window);
  EXPECT_EQ(start, window);
  EXPECT_EQ(end, 2 * window);
  // The window at the line's end holds its line feed.
  EXPECT_EQ(LineAt(static_cast<int>(bytes), &start, &end), QStringLiteral("\n"));
  EXPECT_EQ(start, static_cast<int>(bytes));
  EXPECT_EQ(end, static_cast<int>(bytes) + 1);
  EXPECT_EQ(
      Reader()->textAfterOffset(static_cast<int>(bytes), QAccessible::LineBoundary, &start, &end),
      QStringLiteral("end"));
}

// In the window: each pane is read-only multi-line text named by its control name.
TEST(WindowPanes, EachPaneIsReadOnlyTextUnderItsControlName) {
  WindowUnderTest t;
  for (std::string_view name :
       {ctl::kSendPane, ctl::kReceivePane, ctl::kDecryptedPane, ctl::kWirePane}) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(t.Find<QWidget>(name));
    ASSERT_NE(iface, nullptr) << name;
    EXPECT_EQ(iface->role(), QAccessible::EditableText) << name;
    EXPECT_TRUE(iface->state().readOnly) << name;
    EXPECT_TRUE(iface->state().multiLine) << name;
    EXPECT_EQ(iface->text(QAccessible::Name), U(name));
    ASSERT_NE(iface->textInterface(), nullptr) << name;
    EXPECT_EQ(iface->editableTextInterface(), nullptr) << name;
  }
  QAccessibleTextInterface* send =
      QAccessible::queryAccessibleInterface(t.Find<QWidget>(ctl::kSendPane))->textInterface();
  EXPECT_EQ(send->text(0, send->characterCount()), gui::FromGbkLines(TutorialLines()));
  t.window->Model().Append(ctl::kDecryptedPane, Gbk("解密后：ok"));
  QAccessibleTextInterface* decrypted =
      QAccessible::queryAccessibleInterface(t.Find<QWidget>(ctl::kDecryptedPane))->textInterface();
  EXPECT_EQ(decrypted->text(0, -1), U("解密后：ok"));
}

}  // namespace
}  // namespace drelk::test
