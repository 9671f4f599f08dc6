#pragma once

#include <QPointer>
#include <QScrollArea>

// The window's scrollable area. The mouse wheel scrolls it a tenth of its visible height per
// notch, except over the one widget that scrolls by itself (the log box), which keeps the
// wheel to itself.
class InstallerScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit InstallerScrollArea(QWidget* parent = nullptr);
    void set_wheel_owner(QWidget* widget) { wheel_owner_ = widget; }

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    QPointer<QWidget> wheel_owner_;
};
