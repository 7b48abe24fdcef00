// Builds a dialog's controls from its template with Qt widgets: kinds, ids,
// texts, initial states, tab order, and positions and sizes converted from
// dialog units through the dialog font's metrics.
#pragma once

#include <map>
#include <string>
#include <vector>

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
  DialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}
  QRect ToPixels(int x, int y, int width, int height) const;
  int baseX() const { return baseX_; }
  int baseY() const { return baseY_; }

 private:
  int baseX_;
  int baseY_;
};

// Texts a control shows besides its template text, by control id.
using ControlTexts = std::map<int, std::vector<std::string>>;

// The font's dialog units, made larger where a text would not fit its
// control: every line within the control's width and all its lines within
// its height. Each text of a control is measured with the control's own
// word wrapping, so a text that fits is never clipped. (A status line of
// 18 units holds three lines only when a vertical unit is at least a sixth
// of the line spacing.)
DialogUnits FittingUnits(const DialogTemplate& dialog, const QFont& font, const ControlTexts& more = {});

// Whether text fits a control of this kind and pixel size in font.
bool TextFits(ControlKind kind, const QString& text, const QFont& font, QSize size);

struct BuiltDialog {
  std::map<int, QWidget*> controls;  // by control id
  QSize size;                        // the dialog's client size in pixels
  DialogUnits units{1, 1};           // the conversion the controls were placed with
};

// Creates the template's controls as children of parent, in template order,
// in units that fit the template's texts and the further texts given.
BuiltDialog BuildDialog(const DialogTemplate& dialog, QWidget* parent, const QFont& font, const QIcon& icon,
                        const ControlTexts& more = {});

}  // namespace quarnell
