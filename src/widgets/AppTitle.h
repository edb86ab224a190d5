// The application's title, as captions and message boxes show it.
#pragma once

#include <QString>

namespace quarnel {

// The title that an executable at `executablePath` gets: its file name without
// the directory, cut before the first dot, every character after the first in
// lower case and the first as it is ("/opt/MYTOOL.V2.EXE" gives "Mytool").
QString ApplicationTitleFromPath(const QString& executablePath);

// The title of the running program, from its executable's path.
QString ApplicationTitle();

}  // namespace quarnel
