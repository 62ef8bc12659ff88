#pragma once
// An icon whose pictures are made the first time anything asks for them
// (a picture, a size, whether it is null), by the given function; its
// copies share what was made. For icons that are set at start but drawn
// later, or never. Main thread only, like every icon that holds pixmaps.

#include <QIcon>

#include <functional>

namespace dravelyn {

QIcon deferredIcon(std::function<QIcon()> make);

} // namespace dravelyn
