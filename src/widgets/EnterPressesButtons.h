// Enter (or the keypad's Enter) presses the push button that has the focus,
// as Space does. Outside a dialog Qt lets only Space press a button, which a
// user who tabs to a button and presses Enter meets as a button that does
// nothing. Enter in any other control presses no button: none is made a
// default button.
#pragma once

class QWidget;

namespace quarnel {

// For every push button of `window` that exists now.
void LetEnterPressFocusedButtons(QWidget& window);

}  // namespace quarnel
