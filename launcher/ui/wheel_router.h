#pragma once

#include <QObject>
#include <QPointer>

class QAbstractItemView;
class QScrollArea;

// Scroll steps for a wheel delta: one unit per full notch of 120, toward the reader for a
// positive delta; partial notches are dropped (truncation toward zero).
int wheel_units(int delta);

// Routes wheel turns application-wide while the pointer is over the configuration tab: over
// the key list they scroll only the list (by rows); anywhere else in the tab, entries and
// combo boxes included, they scroll the tab (by a tenth of its height).
class WheelRouter : public QObject {
    Q_OBJECT
public:
    WheelRouter(QScrollArea* canvas, QAbstractItemView* list, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QScrollArea> canvas_;
    QPointer<QAbstractItemView> list_;
};
