/*
 * Draws a list entry in two steps: the style paints the item with its text removed, then each
 * piece is drawn at its offset from the layout. Painting and the size hint share the same piece
 * lookup, layout and margin, so the width reported matches what is drawn; a change to one must
 * reach the other.
 */
#include "app/qt/qt_entry_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace quarnell {

namespace {

QStringList PiecesOf(const QModelIndex& index) {
  QStringList pieces = index.data(kEntryPiecesRole).toStringList();
  // An item without the pieces role counts as one piece, its display text.
  if (pieces.isEmpty()) pieces << index.data(Qt::DisplayRole).toString();
  return pieces;
}

}  // namespace

// Walks the pieces once, with x as the running right edge. If a blank is 4 wide, "AB" (20) and
// "CD" (25) start at 0 and 24 and the width is 49; with "AB " first, no gap is added. An empty
// piece still gets a start, which keeps starts parallel to pieces.
EntryLayout LayOutEntry(const QStringList& pieces, const QFontMetrics& metrics) {
  EntryLayout layout;
  const int gap = metrics.horizontalAdvance(QLatin1Char(' '));
  int x = 0;
  for (int i = 0; i < pieces.size(); ++i) {
    const QString& piece = pieces[i];
    // The emptiness tests come first because back() and front() need a non-empty string.
    const bool runsOn = i > 0 && !pieces[i - 1].isEmpty() && !piece.isEmpty() && !pieces[i - 1].back().isSpace() &&
                        !piece.front().isSpace();
    if (runsOn) x += gap;
    layout.starts.push_back(x);
    x += metrics.horizontalAdvance(piece);
  }
  layout.width = x;
  return layout;
}

int EntryDelegate::TextMargin(const QWidget* widget) {
  const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
}

void EntryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem item(option);
  initStyleOption(&item, index);
  item.text.clear();  // the frame, background and selection as the style draws them; the text below
  const QWidget* widget = item.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

  const QStringList pieces = PiecesOf(index);
  const QFontMetrics metrics(item.font);
  const EntryLayout layout = LayOutEntry(pieces, metrics);
  const QPalette::ColorGroup group = !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
                                     : (item.state & QStyle::State_Active)  ? QPalette::Normal
                                                                            : QPalette::Inactive;
  const QPalette::ColorRole role =
      (item.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
  painter->save();
  painter->setFont(item.font);
  painter->setPen(item.palette.color(group, role));
  const QRect area = item.rect.adjusted(TextMargin(widget), 0, 0, 0);
  for (int i = 0; i < pieces.size(); ++i) {
    const QRect at(area.left() + layout.starts[static_cast<std::size_t>(i)], area.top(),
                   metrics.horizontalAdvance(pieces[i]) + 1, area.height());
    painter->drawText(at, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, pieces[i]);
  }
  painter->restore();
}

QSize EntryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem item(option);
  initStyleOption(&item, index);
  const QFontMetrics metrics(item.font);
  return QSize(LayOutEntry(PiecesOf(index), metrics).width + 2 * TextMargin(item.widget), metrics.height() + 2);
}

}  // namespace quarnell
