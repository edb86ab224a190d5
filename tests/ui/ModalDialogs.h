// For window tests that open a modal dialog: the test looks at it, and lets
// it go, from inside the dialog's own event loop.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace quarnel::testing {

// Runs `inspect` on the first modal dialog that opens, then lets it go.
inline void WhenModalOpens(std::function<void(QWidget*)> inspect) {
  auto* poll = new QTimer(qApp);
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, inspect] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      poll->stop();
      poll->deleteLater();
      inspect(modal);
    }
  });
  poll->start();
}

}  // namespace quarnel::testing
