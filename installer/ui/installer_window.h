#pragma once

#include <QMainWindow>

#include <functional>

// The main window. Once a close handler is installed, closing the window only calls it.
class InstallerWindow : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;
    void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> close_handler_;
};
