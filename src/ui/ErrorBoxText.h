// The text of the box that reports an error escaping an event handler.
#pragma once

#include <QString>

namespace quarnel {

// `message` with a full stop appended when its last character sorts after
// '.': letters and digits get one, a message ending in '.', ' ' or '!' none.
QString ErrorBoxText(const QString& message);

}  // namespace quarnel
