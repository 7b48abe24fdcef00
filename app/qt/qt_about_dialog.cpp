/*
 * Builds the About box from its template through BuildDialog, then replaces the version control's
 * text with the main dialog's caption. VersionText reads that same label back, so the two cannot
 * differ.
 */
#include "app/qt/qt_about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "app/dialog_resources.h"
#include "app/qt/qt_dialog_builder.h"
#include "app/qt/qt_app_icon.h"
#include "app/quarnell_dlg.h"

namespace quarnell {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  const DialogTemplate& t = AboutDialogTemplate();
  QFont font(QString::fromUtf8(t.fontFace), t.fontPoints);
  setFont(font);
  setWindowTitle(QString::fromUtf8(t.caption));
  setWindowIcon(ApplicationIcon());
  const BuiltDialog built = BuildDialog(t, this, font, ApplicationIcon());
  setFixedSize(built.size);
  // BuildDialog turns word wrap on for static texts; here lines break only at their own newlines.
  for (QLabel* label : findChildren<QLabel*>()) label->setWordWrap(false);
  // at() throws when the template lacks this id, so a missing control shows up at construction.
  version_ = built.controls.at(IDC_ABOUT_VERSION);
  static_cast<QLabel*>(version_)->setText(QString::fromUtf8(CQuarnellDlg::Caption().c_str()));
  connect(static_cast<QPushButton*>(built.controls.at(IDC_ABOUT_OK)), &QPushButton::clicked, this,
          &QDialog::accept);
}

QString AboutDialog::VersionText() const { return static_cast<QLabel*>(version_)->text(); }

}  // namespace quarnell
