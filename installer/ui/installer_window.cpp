#include "installer/ui/installer_window.h"

#include <QCloseEvent>

void InstallerWindow::closeEvent(QCloseEvent* event)
{
    if (!close_handler_) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    close_handler_();
}
