// How numeric inputs read a number from their text, through the shared rule
// and through the control that the program reads.
#include <QTest>
#include <cstdint>

#include "rules/IntegerText.h"
#include "widgets/DdhNumEd.h"

using namespace quarnel;

class IntegerTextTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test pairs the two slots by the _data suffix and runs the test once for each row, so they
  // must be renamed together.
  void readsTheNumberInTheText_data();
  void readsTheNumberInTheText();
};

void IntegerTextTest::readsTheNumberInTheText_data() {
  // Column names and types must agree with the QFETCH lines in the test.
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("expected");

  QTest::newRow("plain") << "1024" << 1024;
  QTest::newRow("zero") << "0" << 0;
  QTest::newRow("leading zeros") << "00012" << 12;
  QTest::newRow("leading zeros do not count against the range")
      << "0000000002147483647" << 2147483647;
  QTest::newRow("leading blanks") << "   42" << 42;
  // Zero is also the result for refused text, so these rows look the same as a typed "0". Spaces
  // are skipped only in front, and a tab is not skipped even there.
  QTest::newRow("trailing blank") << "42 " << 0;
  QTest::newRow("leading tab") << "\t42" << 0;
  QTest::newRow("blank inside") << "4 2" << 0;
  QTest::newRow("plus sign") << "+7" << 7;
  QTest::newRow("minus sign") << "-5" << -5;
  QTest::newRow("blank after sign") << "- 5" << 0;
  QTest::newRow("two signs") << "--5" << 0;
  QTest::newRow("largest") << "2147483647" << 2147483647;
  QTest::newRow("one above largest") << "2147483648" << 0;
  // The cast keeps the value an int, the type the column was declared with.
  QTest::newRow("smallest") << "-2147483648" << int(INT32_MIN);
  QTest::newRow("one below smallest") << "-2147483649" << 0;
  QTest::newRow("far above range") << "99999999999999999999999" << 0;
  QTest::newRow("hex") << "$1F" << 31;
  QTest::newRow("hex after blanks") << "  $1f" << 31;
  // Eight hex digits fill all 32 bits and are read as two's complement, so $ffffffff is -1 and
  // $80000000 is the smallest int.
  QTest::newRow("hex all bits") << "$ffffffff" << -1;
  QTest::newRow("hex largest positive") << "$7FFFFFFF" << 2147483647;
  QTest::newRow("hex smallest") << "$80000000" << int(INT32_MIN);
  QTest::newRow("nine hex digits") << "$100000000" << 0;
  // The limit is on the value, not the digit count: the leading 0 adds nothing, while $100000000
  // needs a 33rd bit and gives 0.
  QTest::newRow("nine hex digits, first 0") << "$0FFFFFFFF" << -1;
  QTest::newRow("hex with sign") << "$-1" << 0;
  QTest::newRow("sign before hex") << "-$1" << 0;
  QTest::newRow("not a hex digit") << "$1G" << 0;
  QTest::newRow("0x prefix") << "0x1F" << 0;
  QTest::newRow("group separator") << "1,024" << 0;
  QTest::newRow("decimal point") << "1.5" << 0;
  QTest::newRow("empty") << "" << 0;
  QTest::newRow("blanks only") << "   " << 0;
  QTest::newRow("sign only") << "-" << 0;
  QTest::newRow("dollar only") << "$" << 0;
  QTest::newRow("letters") << "abc" << 0;
  QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0661\u0662") << 0;
  QTest::newRow("fullwidth digits") << QString::fromUtf8("\uFF11\uFF12") << 0;
  // The explicit length 3 keeps the NUL and the 2 in the string. A reader that stopped at the NUL
  // would return 1 instead of 0.
  QTest::newRow("digit then NUL") << QString::fromUtf16(u"1\u00002", 3) << 0;
}

void IntegerTextTest::readsTheNumberInTheText() {
  QFETCH(QString, text);
  QFETCH(int, expected);

  QCOMPARE(IntegerFromText(text.toStdString()), expected);

  // A new control for each row keeps text from an earlier row out of the result.
  TDdhNumEdit edit;
  edit.setText(text);
  QCOMPARE(edit.Value(), expected);
  QCOMPARE(edit.text(), text);  // reading never changes the text
}

QTEST_MAIN(IntegerTextTest)
#include "tst_integer_text.moc"
