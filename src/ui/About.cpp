#include "ui/About.h"

#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>

#include "ui/AppTitle.h"
#include "ui/WindowCentring.h"
#include "ui/WindowFont.h"
#include "ui_About.h"

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  Ui::AboutBox layout;
  layout.setupUi(this);
  OKButton = layout.OKButton;
  GroupBox1 = layout.GroupBox1;
  Label1 = layout.Label1;
  Label3 = layout.Label3;
  Label4 = layout.Label4;
  Image1 = layout.Image1;

  setFont(quarnel::WindowFont());
  // Labels fit their one line of text at the dialog's font.
  for (QLabel* label : {Label1, Label3, Label4})
    label->adjustSize();
  setFixedSize(size());
  // Every way of closing ends the showing as a cancel: the button, Enter (it
  // is the default button), Escape and the title bar's close button.
  connect(OKButton, &QPushButton::clicked, this, &QDialog::reject);

  FormCreate();
}

void TAboutBox::FormCreate() {
  setWindowTitle(QStringLiteral("About ") + ApplicationTitle());
}

void TAboutBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous())
    return;
  CentreOuterWindow(*this);
}

void ShowAboutBox() {
  // The box's parent may own it as well; the guard deletes it only while it
  // still exists, whatever ends the showing.
  const QPointer<TAboutBox> box = new TAboutBox(QApplication::activeWindow());
  const auto destroy = qScopeGuard([&box] { delete box.data(); });
  // The modal loop is ours rather than QDialog::exec(): a dialog that an
  // exception takes out of exec() keeps pointing at exec's finished loop, and
  // destroying it then crashes.
  QEventLoop showing;
  QObject::connect(box, &QDialog::finished, &showing, &QEventLoop::quit);
  QObject::connect(box, &QObject::destroyed, &showing, &QEventLoop::quit);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
  showing.exec(QEventLoop::DialogExec);
}
