#pragma once

#include "installer/platform/admin_notice.h"

class QPushButton;
class QWidget;

struct AdminBlock {
    QWidget* block = nullptr;
    QPushButton* button = nullptr;
};

// The centred warning, its detail and the elevation button.
AdminBlock build_admin_block(QWidget* parent, const AdminNotice& notice);
