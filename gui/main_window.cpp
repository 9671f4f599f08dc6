/*
 * Passes a window's close to the installed handler, else closes normally.
 */
#include "gui/main_window.h"

#include <QCloseEvent>

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!close_handler_) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    close_handler_();
}
