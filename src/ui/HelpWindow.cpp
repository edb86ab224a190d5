#include "ui/HelpWindow.h"

#include <QFile>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/WindowPlacement.h"

namespace quarnel {

HelpWindow::HelpWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), browser_(new QTextBrowser(this)) {
  setObjectName(QStringLiteral("HelpWindow"));
  // The viewer never keeps the program alive: closing the main window ends it.
  setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  browser_->setOpenExternalLinks(false);
  // Examples of commands keep their lines where they fit and wrap where
  // they do not: the window never needs a horizontal scroll bar.
  browser_->document()->setDefaultStyleSheet(QStringLiteral("pre { white-space: pre-wrap; }"));
  browser_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  resize(560, 480);
  setWindowTitle(tr("Help"));
  for (const QKeySequence& keys :
       {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    auto* shortcut = new QShortcut(keys, this);  // owned by the window
    connect(shortcut, &QShortcut::activated, this, &QWidget::close);
  }
}

void HelpWindow::ShowTopic(const QString& file, const QString& topic, const QWidget* owner) {
  QFile document(file);
  if (document.open(QIODevice::ReadOnly)) {
    document.close();
    QUrl source = QUrl::fromLocalFile(file);
    source.setFragment(topic);
    browser_->setSource(source);
    const QString title = browser_->documentTitle();
    setWindowTitle(title.isEmpty() ? tr("Help") : title);
  } else {
    browser_->setSource(QUrl());
    browser_->setPlainText(tr("The help file %1 cannot be opened: %2.")
                               .arg(file.isEmpty() ? tr("(none)") : file, document.errorString()));
    setWindowTitle(tr("Help"));
  }
  // Within the screen the first time (at a large scale the screen may be
  // smaller than the window would be); where the user puts it, it stays.
  if (!isVisible() && !shown_before_) {
    if (owner != nullptr && owner->isVisible())
      ShowBeside(*this, *owner);
    else
      ShowWithinScreen(*this);
  }
  shown_before_ = true;
  show();
  raise();
  activateWindow();
}

}  // namespace quarnel
