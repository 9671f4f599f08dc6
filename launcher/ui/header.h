#pragma once

#include <QString>

class QWidget;

// The title block: the 64 x 64 logo beside a left-aligned title when `logo_path` holds a
// readable image, otherwise the title and subtitle centred.
QWidget* build_header(QWidget* parent, const QString& logo_path);
QWidget* build_title_without_logo(QWidget* parent);
