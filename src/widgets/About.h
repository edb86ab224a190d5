// The small modal about box of Help > About.
#pragma once

#include <QDialog>
#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;
class QShowEvent;

namespace Ui {
class AboutBox;
}

namespace quarnel {

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* parent = nullptr);
  ~TAboutBox() override;

  // The controls of the layout (owned by the dialog).
  QPushButton* OKButton = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Image1 = nullptr;

 public slots:
  // Runs once the layout is loaded, before the first showing: sets the caption.
  void FormCreate();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<Ui::AboutBox> ui_;
};

// Shows a fresh about box modally and destroys it when the showing ends, also
// when an exception passes through; returns only then.
void ShowAboutBox();

}  // namespace quarnel
