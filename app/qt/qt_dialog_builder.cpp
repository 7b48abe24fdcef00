/*
 * Turns a dialog template, measured in dialog units, into Qt widgets. FittingUnits starts from the
 * font's own units and enlarges them until the measured texts fit, and BuildDialog then places the
 * controls with the result. Since the units grow and not single controls, the layout keeps its
 * proportions. TextFits applies the same measurement to one text and size.
 */
#include "app/qt/qt_dialog_builder.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace quarnell {

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const QString alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Averages the 52 letters, rounding halves up: an advance of 390 gives 15 after the division by
  // 26, then (15 + 1) / 2 = 8.
  baseX_ = (metrics.horizontalAdvance(alphabet) / 26 + 1) / 2;
  baseY_ = metrics.height();
}

QRect DialogUnits::ToPixels(int x, int y, int width, int height) const {
  // A horizontal unit is a quarter of baseX_, a vertical one an eighth of baseY_. Adding half the
  // divisor rounds to the nearest pixel: width 50 at base 7 is (350 + 2) / 4 = 88.
  auto mulDiv = [](int value, int base, int divisor) { return (value * base + divisor / 2) / divisor; };
  return QRect(mulDiv(x, baseX_, 4), mulDiv(y, baseY_, 8), mulDiv(width, baseX_, 4), mulDiv(height, baseY_, 8));
}

namespace {

constexpr int kButtonPadding = 12;  // room the push button's frame and margins take from its text

int TextFlags(ControlKind kind) {
  // Only static texts may wrap, matching the word wrap BuildDialog sets on their labels.
  return kind == ControlKind::StaticText ? Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap
                                         : Qt::AlignLeft | Qt::AlignTop;
}

// Edits, lists, group boxes and icons are left out, so their texts never enlarge the dialog.
bool MeasuredKind(ControlKind kind) {
  return kind == ControlKind::StaticText || kind == ControlKind::PushButton ||
         kind == ControlKind::DefaultPushButton;
}

}  // namespace

namespace {

enum class Shortfall { None, Width, Height };

// What a control of this size lacks to show text whole: width when a line is
// longer than the room (word wrapping would add lines), height when the
// text's own lines are taller than the control.
Shortfall Measure(ControlKind kind, const QString& text, const QFont& font, QSize size) {
  const QFontMetrics metrics(font);
  const int padding = kind == ControlKind::StaticText ? 0 : kButtonPadding;
  const int room = size.width() - padding;
  // A button no wider than its padding has no room left to measure in.
  if (room <= 0) return Shortfall::Width;
  // The rectangle is so large that only the text's own newlines break lines.
  const QRect unwrapped = metrics.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft | Qt::AlignTop, text);
  const QRect wrapped = metrics.boundingRect(QRect(0, 0, room, 1 << 20), TextFlags(kind), text);
  // Extra height after wrapping means that lines were added. A text of one line that wraps into
  // two therefore asks for width, not height.
  if (unwrapped.width() > room || wrapped.height() > unwrapped.height()) return Shortfall::Width;
  if (wrapped.height() > size.height()) return Shortfall::Height;
  return Shortfall::None;
}

}  // namespace

bool TextFits(ControlKind kind, const QString& text, const QFont& font, QSize size) {
  return Measure(kind, text, font, size) == Shortfall::None;
}

DialogUnits FittingUnits(const DialogTemplate& dialog, const QFont& font, const ControlTexts& more) {
  const DialogUnits start(font);
  int baseX = start.baseX();
  int baseY = start.baseY();
  // Each round adds at most one pixel per direction. The limit ends the search for a text that
  // never fits, and the units reached by then are used.
  for (int round = 0; round < 64; ++round) {
    bool wider = false, taller = false;
    for (const ControlTemplate& t : dialog.controls) {
      if (!MeasuredKind(t.kind)) continue;
      std::vector<std::string> texts{t.text};
      // The extra texts are others the control may have to show. A negative id marks a control
      // without one, so nothing is looked up for it.
      if (const auto found = more.find(t.id); t.id >= 0 && found != more.end())
        texts.insert(texts.end(), found->second.begin(), found->second.end());
      const QSize size = DialogUnits(baseX, baseY).ToPixels(0, 0, t.width, t.height).size();
      for (const std::string& text : texts) {
        const Shortfall lack = Measure(t.kind, QString::fromUtf8(text.c_str()), font, size);
        wider |= lack == Shortfall::Width;
        taller |= lack == Shortfall::Height;
      }
    }
    if (!wider && !taller) break;
    // One pixel on the base widens each control: width 50 grows from 88 to 100 pixels when baseX
    // goes from 7 to 8.
    baseX += wider ? 1 : 0;
    baseY += taller ? 1 : 0;
  }
  return DialogUnits(baseX, baseY);
}

// The parent owns the widgets; the returned map only points to them and must not be used after the
// parent is gone.
BuiltDialog BuildDialog(const DialogTemplate& dialog, QWidget* parent, const QFont& font, const QIcon& icon,
                        const ControlTexts& more) {
  const DialogUnits units = FittingUnits(dialog, font, more);
  BuiltDialog built;
  built.units = units;
  built.size = units.ToPixels(0, 0, dialog.width, dialog.height).size();
  QWidget* previousTabStop = nullptr;
  QGroupBox* groupBox = nullptr;
  for (const ControlTemplate& t : dialog.controls) {
    QWidget* w = nullptr;
    const QString text = QString::fromUtf8(t.text);
    switch (t.kind) {
      case ControlKind::PushButton:
      case ControlKind::DefaultPushButton: {
        auto* button = new QPushButton(text, parent);
        // In a QDialog, push buttons are auto-default from the start, and a focused one would take
        // over the Enter key from the template's default button.
        button->setAutoDefault(false);
        button->setDefault(t.kind == ControlKind::DefaultPushButton);
        w = button;
        break;
      }
      case ControlKind::StaticText: {
        auto* label = new QLabel(text, parent);
        // Without this QLabel guesses the format, and a text that looks like markup would be
        // rendered as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        w = label;
        break;
      }
      case ControlKind::GroupBox:
        w = groupBox = new QGroupBox(text, parent);
        break;
      case ControlKind::Edit:
        w = new QLineEdit(text, parent);
        break;
      case ControlKind::StaticIcon: {
        auto* label = new QLabel(parent);
        label->setPixmap(icon.pixmap(32, 32));
        w = label;
        break;
      }
      case ControlKind::ListBox: {
        auto* list = new QListWidget(parent);
        list->setSelectionMode(QAbstractItemView::MultiSelection);  // each click toggles one entry
        list->setSortingEnabled(false);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // As the list box of the Win32 dialog: a sideways scroll bar only when an
        // entry is wider than the list.
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        w = list;
        break;
      }
    }
    w->setFont(font);
    w->setGeometry(units.ToPixels(t.x, t.y, t.width, t.height));
    w->setEnabled(t.enabled);
    w->setVisible(t.visible);
    // A control without an id is still shown, but callers cannot find it in the map.
    if (t.id >= 0) {
      w->setObjectName(QString("control%1").arg(t.id));
      built.controls[t.id] = w;
    }
    if (t.tabStop) {
      w->setFocusPolicy(Qt::StrongFocus);
      // Links each tab stop to the one before it, so the Tab key follows the template's order.
      if (previousTabStop != nullptr) QWidget::setTabOrder(previousTabStop, w);
      previousTabStop = w;
    } else {
      // Also stops a mouse click from moving the focus here.
      w->setFocusPolicy(Qt::NoFocus);
    }
  }
  if (groupBox != nullptr) groupBox->lower();  // a frame behind the text it surrounds
  return built;
}

}  // namespace quarnell
