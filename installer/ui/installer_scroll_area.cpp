/*
 * Turns wheel events over the page into scroll steps, unless the pointer is over the registered
 * wheel owner.
 */
#include "installer/ui/installer_scroll_area.h"

#include <QScrollBar>
#include <QWheelEvent>

InstallerScrollArea::InstallerScrollArea(QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("scroll_area"));
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
}

void InstallerScrollArea::wheelEvent(QWheelEvent* event)
{
    QWidget* content = widget();
    if (content && wheel_owner_) {
        const QPoint at = content->mapFrom(viewport(), event->position().toPoint());
        QWidget* under = content->childAt(at);
        // The hit is often a child of the owner, such as a text box's viewport, so ancestors count
        // too.
        if (under && (under == wheel_owner_ || wheel_owner_->isAncestorOf(under))) {
            event->ignore();
            return;
        }
    }
    // Whole notches only, truncated toward zero: a fine-grained touchpad nudge below one
    // notch does not move the area.
    const int steps = -event->angleDelta().y() / 120;
    // Two notches up report 240, so steps is -2 and a 600-pixel viewport moves up 120 pixels;
    // setValue clamps at the ends.
    if (steps != 0) {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() + steps * (viewport()->height() / 10));
    }
    event->accept();
}
