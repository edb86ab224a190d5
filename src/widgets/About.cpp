#include "widgets/About.h"

#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>

#include "ui_About.h"
#include "widgets/AppTitle.h"
#include "widgets/WindowCentring.h"
#include "widgets/WindowFont.h"

namespace quarnel {

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::AboutBox>()) {
  ui_->setupUi(this);
  OKButton = ui_->OKButton;
  GroupBox1 = ui_->GroupBox1;
  Label1 = ui_->Label1;
  Label3 = ui_->Label3;
  Label4 = ui_->Label4;
  Image1 = ui_->Image1;

  setFont(WindowFont());
  // Labels fit their one line of text at the dialog's font.
  for (QLabel* label : {Label1, Label3, Label4})
    label->adjustSize();
  setFixedSize(size());
  // Every way of closing ends the showing as a cancel: the button, Enter (it
  // is the default button), Escape and the title bar's close button.
  connect(OKButton, &QPushButton::clicked, this, &QDialog::reject);

  FormCreate();
}

TAboutBox::~TAboutBox() = default;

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

}  // namespace quarnel
