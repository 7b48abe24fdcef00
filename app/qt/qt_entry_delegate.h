// Paints the controller list's entries from their pieces (the entry's text
// is the pieces joined): where two pieces meet with no blank between them,
// as an inquiry text's vendor and product often do, a blank's width of room
// sets them apart on screen. The entry's text itself is left as it is.
#pragma once

#include <vector>

#include <QFontMetrics>
#include <QStringList>
#include <QStyledItemDelegate>

namespace quarnell {

// The item data role that holds an entry's pieces (a QStringList).
constexpr int kEntryPiecesRole = Qt::UserRole + 1;

// Where each piece starts, from the entry's left edge, and the whole width.
struct EntryLayout {
  std::vector<int> starts;
  int width = 0;
};
EntryLayout LayOutEntry(const QStringList& pieces, const QFontMetrics& metrics);

class EntryDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The room the item takes around its text on each side.
  static int TextMargin(const QWidget* widget);
};

}  // namespace quarnell
