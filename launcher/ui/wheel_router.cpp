/*
 * Turns wheel events seen anywhere in the application into scroll bar moves for a list or for the
 * scroll area around it.
 */
#include "launcher/ui/wheel_router.h"

#include <QAbstractItemView>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

int wheel_units(int delta)
{
    // A delta of 120 gives -1, -240 gives 2 and 60 gives 0.
    return -(delta / 120);
}

WheelRouter::WheelRouter(QScrollArea* canvas, QAbstractItemView* list, QObject* parent)
    : QObject(parent), canvas_(canvas), list_(list)
{
}

namespace {

bool inside(const QObject* object, const QWidget* container)
{
    for (auto* w = qobject_cast<const QWidget*>(object); w; w = w->parentWidget())
        if (w == container)
            return true;
    return false;
}

}  // namespace

bool WheelRouter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel || canvas_.isNull() || list_.isNull())
        return false;
    const int units = wheel_units(static_cast<QWheelEvent*>(event)->angleDelta().y());
    // The list is tested first because it lies within the canvas, whose test would match as well.
    if (inside(watched, list_)) {
        QScrollBar* bar = list_->verticalScrollBar();
        bar->setValue(bar->value() + units * (list_->verticalScrollMode() == QAbstractItemView::ScrollPerItem
                                                  ? 1
                                                  : list_->sizeHintForRow(0)));
        return true;
    }
    if (inside(watched, canvas_)) {
        QScrollBar* bar = canvas_->verticalScrollBar();
        bar->setValue(bar->value() + units * qMax(1, canvas_->viewport()->height() / 10));
        // Returning true ends the event here, so a combo box under the pointer keeps its value.
        return true;
    }
    return false;
}
