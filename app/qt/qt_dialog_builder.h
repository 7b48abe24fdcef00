// Builds a dialog's controls from its template with Qt widgets: kinds, ids,
// texts, initial states, tab order, and positions and sizes converted from
// dialog units through the dialog font's metrics.
#pragma once

#include <map>

#include <QFont>
#include <QRect>
#include <QWidget>

#include "app/dialog_resources.h"

namespace quarnell {

// Dialog units to pixels: horizontal units are a quarter of the font's
// average character width, vertical units an eighth of its height.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  QRect ToPixels(int x, int y, int width, int height) const;
  int baseX() const { return baseX_; }
  int baseY() const { return baseY_; }

 private:
  int baseX_;
  int baseY_;
};

struct BuiltDialog {
  std::map<int, QWidget*> controls;  // by control id
  QSize size;                        // the dialog's client size in pixels
};

// Creates the template's controls as children of parent, in template order.
BuiltDialog BuildDialog(const DialogTemplate& dialog, QWidget* parent, const QFont& font, const QIcon& icon);

}  // namespace quarnell
