/*
 * Works out where a window's content goes on a screen and keeps that place in an ini file. Three
 * functions do plain geometry, with the frame's margins counted in. place_window applies them to a
 * real window, and place_and_remember then looks up the stored rectangle for that screen and
 * attaches a PlacementKeeper, which saves later changes.
 */
#include "launcher/ui/window_placement.h"

#include <QEvent>
#include <algorithm>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWidget>

namespace {

QScreen* screen_of(const QWidget* window)
{
    if (QScreen* own = window->screen())
        return own;
    return QGuiApplication::primaryScreen();
}

// The settings key of a screen: its name and usable size, so a laptop's own panel and an
// external monitor, or one monitor at two scales, each keep their own place.
QString screen_key(const QString& name, const QScreen* screen)
{
    const QRect area = screen->availableGeometry();
    QString screen_name = screen->name();
    // QSettings reads a slash as a group separator, so one inside the screen's name would split
    // the key.
    screen_name.replace(u'/', u'_');
    return name + u'/' + screen_name + u'_' + QString::number(area.width()) + u'x' + QString::number(area.height());
}

// Writes the window's place a moment after it stops moving, not at every step of a drag.
class PlacementKeeper : public QObject {
public:
    // Being a child of the window, the keeper is deleted with it, and window_ needs no null check.
    PlacementKeeper(QWidget* window, QString file, QString name)
        : QObject(window), window_(window), file_(std::move(file)), name_(std::move(name))
    {
        timer_.setSingleShot(true);
        timer_.setInterval(500);
        connect(&timer_, &QTimer::timeout, this, &PlacementKeeper::save);
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Each move or resize restarts the 500 ms wait, so a drag ends in one write. Changes
        // before the window is visible come from placing it and are not stored.
        if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            && window_->isVisible())
            timer_.start();
        if (watched == window_ && event->type() == QEvent::Hide && timer_.isActive()) {
            // Hiding within the wait saves at once instead of leaving it to the timer.
            timer_.stop();
            save();
        }
        return false;
    }

private:
    void save()
    {
        // These states would store a rectangle the user did not choose, so the last normal one
        // stays.
        if (window_->isMaximized() || window_->isFullScreen() || window_->isMinimized())
            return;
        QSettings settings(file_, QSettings::IniFormat);
        settings.setValue(screen_key(name_, screen_of(window_)), window_->geometry());
    }

    QWidget* window_;
    QString file_;
    QString name_;
    QTimer timer_;
};

}  // namespace

QSize fitted_size(const QSize& wanted, const QRect& available, const QMargins& frame)
{
    // A usable area of 1024x600 leaves 1008x560 inside the default frame, so 900x700 becomes
    // 900x560. The lower bound of 1x1 keeps the size valid on a tiny area.
    const QSize room = available.marginsRemoved(frame).size();
    return wanted.boundedTo(room).expandedTo(QSize(1, 1));
}

QRect centred_in(const QSize& size, const QRect& available, const QMargins& frame)
{
    // For 900x700 in 1920x1040 at the origin, the outer size is 916x740, its corner is (502, 150)
    // and the content starts at (510, 182).
    const QSize outer = size.grownBy(frame);
    const QPoint top_left(available.left() + (available.width() - outer.width()) / 2,
                          available.top() + (available.height() - outer.height()) / 2);
    // The title bar never goes above the usable area, whatever the size.
    const QPoint content(std::max(top_left.x(), available.left()) + frame.left(),
                         std::max(top_left.y(), available.top()) + frame.top());
    return QRect(content, size);
}

QRect restored_rect(const QRect& remembered, const QRect& available, const QMargins& frame)
{
    // A screen without a stored place yields an invalid rectangle, which tells the caller to keep
    // the centred one.
    if (!remembered.isValid())
        return {};
    const QSize size = fitted_size(remembered.size(), available, frame);
    QRect rect(remembered.topLeft(), size);
    const QRect room = available.marginsRemoved(frame);
    // Pulled back inside the usable area, so the title bar can always be grabbed.
    if (rect.right() > room.right())
        rect.moveRight(room.right());
    if (rect.bottom() > room.bottom())
        rect.moveBottom(room.bottom());
    if (rect.left() < room.left())
        rect.moveLeft(room.left());
    if (rect.top() < room.top())
        rect.moveTop(room.top());
    return rect;
}

void place_window(QWidget* window, const QSize& wanted, const QSize& minimum)
{
    const QScreen* screen = screen_of(window);
    if (!screen) {
        window->resize(wanted);
        return;
    }
    const QRect available = screen->availableGeometry();
    const QSize size = fitted_size(wanted, available);
    // The minimum is cut to the fitted size; otherwise it would push the window beyond a small
    // screen again.
    if (minimum.isValid())
        window->setMinimumSize(minimum.boundedTo(size));
    window->setGeometry(centred_in(size, available));
}

void place_and_remember(QWidget* window, const QSize& wanted, const QSize& minimum, const QString& file,
                        const QString& name)
{
    place_window(window, wanted, minimum);
    if (const QScreen* screen = screen_of(window)) {
        const QSettings settings(file, QSettings::IniFormat);
        const QRect last = restored_rect(settings.value(screen_key(name, screen)).toRect(), screen->availableGeometry());
        if (last.isValid())
            window->setGeometry(last);
    }
    new PlacementKeeper(window, file, name);
}
