// The program's own help viewer: one window that shows a topic of the help
// document, reused for every request. Its text wraps at the window's width,
// and Escape or Ctrl+W closes it.
#pragma once

#include <QWidget>

class QTextBrowser;

namespace quarnel {

class HelpWindow : public QWidget {
  Q_OBJECT

 public:
  explicit HelpWindow(QWidget* parent = nullptr);

  // Shows `file` at the anchor `topic` and brings the window to the front;
  // the first time beside `owner` where the screen has room for it there
  // (else within the screen), and afterwards where the user put it. A file
  // that cannot be read is reported in the window itself.
  void ShowTopic(const QString& file, const QString& topic, const QWidget* owner = nullptr);

 private:
  QTextBrowser* browser_;
  bool shown_before_ = false;
};

}  // namespace quarnel
