/*
 * Passes a close request to the handler when one is set, and otherwise closes normally.
 */
#include "launcher/ui/launcher_window.h"

#include <QCloseEvent>

void LauncherWindow::closeEvent(QCloseEvent* event)
{
    if (!close_handler_) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    close_handler_();
}
