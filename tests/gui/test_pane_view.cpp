// The pane view over a pane's pieces: the line index across pieces and line ends, search over
// the bytes, selection by mouse and keys copied from the bytes, and following the text's end.
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <memory>
#include <string>

#include "codec/charset.h"
#include "gui/pane_view.h"
#include "model/field_model.h"
#include "tests/gui/gui_support.h"

namespace drelk::test {
namespace {

constexpr const char* kPane = "编辑框_接收";

// A view bound to a model pane the way the window binds its panes.
class PaneViewTest : public testing::Test {
 protected:
  void SetUp() override {
    App();
    model.Clear(kPane);
    view = std::make_unique<gui::PaneView>();
    view->SetSource([this]() -> const PaneText& { return model.Pane(kPane); });
    model.AddListener([this](const FieldChange& c) {
      if (c.name != kPane) return;
      if (c.what == FieldChange::What::Appended)
        view->TextAppended(c.appended);
      else
        view->TextReplaced();
    });
    view->resize(400, 200);
    view->show();
  }

  void AppendShared(std::string text) {
    model.AppendShared(kPane, std::make_shared<const Bytes>(std::move(text)));
  }

  // The point at `column` (a byte is a column) in the middle of `line`.
  QPoint At(double column, int line) const {
    const QFontMetrics metrics(view->font());
    return {static_cast<int>(column * metrics.horizontalAdvance(QLatin1Char('0'))),
            line * metrics.lineSpacing() + metrics.lineSpacing() / 2};
  }

  FieldModel model;
  std::unique_ptr<gui::PaneView> view;
};

TEST_F(PaneViewTest, IndexesLinesAcrossPiecesAndLineEndsSplitBetweenThem) {
  model.Append(kPane, "a\r");
  AppendShared("\nline2\r\nline3");
  model.Append(kPane, "\r\n\r\n");
  EXPECT_EQ(view->LineCount(), 5u);
  EXPECT_EQ(view->LineBytes(0), "a");
  EXPECT_EQ(view->LineBytes(1), "line2");
  EXPECT_EQ(view->LineBytes(2), "line3");
  EXPECT_EQ(view->LineBytes(3), "");
  EXPECT_EQ(view->ShownText(), "a\nline2\nline3\n\n");
  EXPECT_EQ(view->Size(), model.Pane(kPane).Size());
}

TEST_F(PaneViewTest, FindsEveryLineOfALongTextAppendedInOddPieces) {
  std::string text;
  for (int k = 0; k < 1000; ++k) text += "row " + std::to_string(k) + "\r\n";
  // Pieces that end in the middle of lines and of line ends.
  for (size_t at = 0; at < text.size(); at += 997) AppendShared(text.substr(at, 997));
  EXPECT_EQ(view->LineCount(), 1001u);
  for (int k : {0, 1, 62, 63, 64, 65, 127, 128, 129, 500, 998, 999})
    EXPECT_EQ(view->LineBytes(static_cast<uint64_t>(k)), "row " + std::to_string(k)) << k;
  EXPECT_EQ(view->LineBytes(1000), "");
}

TEST_F(PaneViewTest, FindsBytesAcrossPieceBoundaries) {
  model.Append(kPane, "abc\r\nne");
  AppendShared("edle xyz needle");
  EXPECT_EQ(view->Find("needle"), 5u);
  EXPECT_EQ(view->Find("needle", 6), 16u);
  EXPECT_EQ(view->Find("absent"), view->Size());
  EXPECT_EQ(view->Range(3, 9), "\r\nneed");
}

TEST_F(PaneViewTest, ADragSelectsBytesAndCopiesThemWithLfLineEnds) {
  model.Append(kPane, Gbk("中文ab\r\n"));
  AppendShared("second line\r\nthird");
  QWidget* surface = view->viewport();
  QTest::mousePress(surface, Qt::LeftButton, {}, At(0, 0));
  QTest::mouseMove(surface, At(3, 1));
  QTest::mouseRelease(surface, Qt::LeftButton, {}, At(3, 1));
  ASSERT_TRUE(view->HasSelection());
  EXPECT_EQ(view->SelectedBytes(), Gbk("中文ab\r\nsec"));
  view->CopySelection();
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("中文ab\nsec"));

  // A click inside a double-byte character lands on its nearer edge, never between its bytes;
  // Shift extends the selection.
  QTest::mouseClick(surface, Qt::LeftButton, {}, At(1.3, 0));
  QTest::mouseClick(surface, Qt::LeftButton, Qt::ShiftModifier, At(3.8, 0));
  EXPECT_EQ(view->SelectedBytes(), Gbk("文"));
  QTest::mouseClick(surface, Qt::LeftButton, {}, At(0.7, 0));
  QTest::mouseClick(surface, Qt::LeftButton, Qt::ShiftModifier, At(2.6, 0));
  EXPECT_EQ(view->SelectedBytes(), Gbk("中"));
}

TEST_F(PaneViewTest, KeysSelectAllAndCopyWhileOthersGoOnToTheWindow) {
  model.Append(kPane, Gbk("你好\r\nworld"));
  QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(view->SelectedBytes(), Gbk("你好\r\nworld"));
  QApplication::clipboard()->clear();
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("你好\nworld"));

  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(view.get(), &escape);
  EXPECT_FALSE(escape.isAccepted()) << "Esc must reach the window, which cancels with it";
}

TEST_F(PaneViewTest, FollowsTheEndAsTextArrivesAndStartsAtTheTopWhenReplaced) {
  std::string lines;
  for (int k = 0; k < 500; ++k) lines += "line " + std::to_string(k) + "\r\n";
  AppendShared(lines);
  QScrollBar* bar = view->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  view->SelectAll();
  model.SetText(kPane, "one\r\ntwo");
  EXPECT_EQ(view->LineCount(), 2u);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_FALSE(view->HasSelection());
  EXPECT_FALSE(view->grab().isNull());
}

// Long lines are shown whole, scrolled sideways or wrapped: what a click finds and what is
// drawn selected come from the bytes around the place in view, however far into the line.
class LongLine : public PaneViewTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    PaneViewTest::SetUp();
    view->SetWrap(GetParam());
  }
  int Rows() const { return view->viewport()->height() / QFontMetrics(view->font()).lineSpacing(); }
  int Width() const { return view->viewport()->width(); }
  uint64_t ClickAt(QPoint at) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    return view->Caret();
  }
  // Pixels of the selection's colour in the viewport.
  int SelectedPixels() {
    const QImage shot = view->viewport()->grab().toImage();
    const QColor band = view->palette().color(QPalette::Highlight);
    int found = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (shot.pixelColor(x, y) == band) ++found;
    return found;
  }
};

TEST_P(LongLine, AMatchFarIntoTheLineIsDrawnSelectedWhereTheViewScrolledTo) {
  const uint64_t at = 700001;
  std::string line(1 << 20, 'a');
  line.replace(at, 6, "NEEDLE");
  AppendShared(line + "\r\nnext");
  ASSERT_EQ(view->Find("NEEDLE"), at);
  EXPECT_EQ(SelectedPixels(), 0);
  view->ShowRange(at, at + 6);  // what the find bar does with a match
  ASSERT_GT(SelectedPixels(), 0);
  // The band is where the match is: a click in its middle lands inside it.
  const QImage shot = view->viewport()->grab().toImage();
  const QColor band = view->palette().color(QPalette::Highlight);
  QPoint inBand(-1, -1);
  for (int y = 0; y < shot.height() && inBand.x() < 0; ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (shot.pixelColor(x, y) == band) {
        inBand = QPoint(x + 2 * QFontMetrics(view->font()).horizontalAdvance('0'), y + 2);
        break;
      }
  const uint64_t caret = ClickAt(inBand);
  EXPECT_GE(caret, at);
  EXPECT_LE(caret, at + 6);
}

TEST_P(LongLine, TheEndOfA256MiBLineIsReachedWithoutABlankScreen) {
  const uint64_t size = uint64_t{256} << 20;
  AppendShared(std::string(size, 'x'));
  ASSERT_EQ(view->LineCount(), 1u);
  view->setFocus();
  // To the end: sideways (End) or down (Ctrl+End); the last bytes are on screen, the last row
  // at the bottom when wrapped.
  QTest::keyClick(view->viewport(), Qt::Key_End, GetParam() ? Qt::ControlModifier : Qt::NoModifier);
  const int lastRow = GetParam() ? Rows() - 1 : 0;
  const int lineHeight = QFontMetrics(view->font()).lineSpacing();
  EXPECT_EQ(ClickAt(QPoint(Width() - 2, lastRow * lineHeight + lineHeight / 2)), size);
  EXPECT_LT(ClickAt(QPoint(2, lastRow * lineHeight + lineHeight / 2)), size);
  EXPECT_GT(ClickAt(QPoint(2, lastRow * lineHeight + lineHeight / 2)), size - 2 * Width());
  if (!GetParam()) return;
  // A row at a time down from the top: the row that was k rows down is at the top after k steps,
  // with nothing skipped.
  QTest::keyClick(view->viewport(), Qt::Key_Home, Qt::ControlModifier);
  const uint64_t third = ClickAt(QPoint(1, 3 * lineHeight + lineHeight / 2));
  for (int k = 0; k < 3; ++k) QTest::keyClick(view->viewport(), Qt::Key_Down);
  EXPECT_EQ(ClickAt(QPoint(1, lineHeight / 2)), third);
  // The scroll bar's middle shows the middle of the line.
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
  const uint64_t middle = ClickAt(QPoint(1, lineHeight / 2));
  EXPECT_NEAR(static_cast<double>(middle), static_cast<double>(size / 2), 4.0 * Width());
}

TEST_P(LongLine, ClicksFarIntoALongChineseLineLandOnCharacterBoundaries) {
  std::string line = "a";
  while (line.size() < 300 * 1024) line += "\xD6\xD0";  // 中: the pairs start at odd bytes
  AppendShared(line + "\r\n");
  const int lineHeight = QFontMetrics(view->font()).lineSpacing();
  if (GetParam())
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
  else
    view->horizontalScrollBar()->setValue(200001);
  for (int row = 0; row < (GetParam() ? Rows() : 1); ++row) {
    for (int x = 1; x < Width(); x += 7) {
      const uint64_t caret = ClickAt(QPoint(x, row * lineHeight + lineHeight / 2));
      ASSERT_GT(caret, 100000u);
      ASSERT_EQ(caret % 2, 1u) << caret << " at " << x << ", row " << row;
    }
  }
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    QPoint(Width() / 2, lineHeight / 2));
  view->CopySelection();
  const QString copied = QApplication::clipboard()->text();
  EXPECT_FALSE(copied.isEmpty());
  EXPECT_FALSE(copied.contains(QChar(QChar::ReplacementCharacter)));
}

INSTANTIATE_TEST_SUITE_P(WrapOffAndOn, LongLine, testing::Bool(),
                         [](const auto& p) { return p.param ? "wrapped" : "scrolled"; });

}  // namespace
}  // namespace drelk::test
