#include "installer/ui/window_fit.h"

#include <algorithm>

namespace {

const QSize wanted(850, 750);
const QSize smallest(800, 600);
// What the window manager adds around the window: a title bar and borders. Generous, as its
// true size is known only once the window is shown.
constexpr int frame_height = 40;
constexpr int frame_width = 10;

}  // namespace

WindowFit fit_installer_window(const QRect& screen, const QRect& available)
{
    WindowFit fit;
    const QRect centred(screen.width() / 2 - wanted.width() / 2, screen.height() / 2 - wanted.height() / 2,
                        wanted.width() + frame_width, wanted.height() + frame_height);
    if (available.contains(centred)) {
        fit.size = wanted;
        fit.minimum = smallest;
        fit.position = centred.topLeft();
        return fit;
    }
    const QSize room(std::max(available.width() - frame_width, 1), std::max(available.height() - frame_height, 1));
    fit.size = wanted.boundedTo(room);
    fit.minimum = smallest.boundedTo(fit.size);
    fit.position = QPoint(available.x() + (available.width() - frame_width - fit.size.width()) / 2,
                          available.y() + (available.height() - frame_height - fit.size.height()) / 2);
    return fit;
}
