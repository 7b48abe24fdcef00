// The About box, template 100.
#pragma once

#include <QDialog>

namespace quarnell {

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);
  QString VersionText() const;

 private:
  QWidget* version_ = nullptr;
};

}  // namespace quarnell
