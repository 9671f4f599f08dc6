#pragma once

#include <QMainWindow>

#include <functional>

// A program's main window. Once a close handler is installed, the close button only calls it;
// the handler decides whether the program ends.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;
    void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> close_handler_;
};
