// The pane view over a pane's pieces: the line index across pieces and line ends, search over
// the bytes, selection by mouse and keys copied from the bytes, and following the text's end.
#include <QApplication>
#include <QClipboard>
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

TEST_F(PaneViewTest, ALongLineIsCutWhenDrawnButItsBytesStayWhole) {
  const std::string line(gui::PaneView::kShownLineBytes * 3, 'Q');
  AppendShared(line + "\r\nnext");
  EXPECT_EQ(view->LineBytes(0), line);
  const QString shown = view->LineShown(0);
  EXPECT_EQ(shown.count('Q'), static_cast<qsizetype>(gui::PaneView::kShownLineBytes));
  EXPECT_TRUE(shown.contains(QString::number(line.size()) + QString::fromUtf8(" 字节")));
  // Painting the cut line and scrolling across it works from the bytes alone.
  view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
  EXPECT_FALSE(view->grab().isNull());
}

}  // namespace
}  // namespace drelk::test
