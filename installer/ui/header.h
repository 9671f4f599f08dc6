#pragma once

#include <QString>

class QWidget;

// The title block. With a `logo_path` that exists: the logo scaled to 64 x 64 beside the
// left-aligned title; without one: title and subtitle centred. Throws VelmoraError when the
// file exists but is no readable image.
QWidget* build_installer_header(QWidget* parent, const QString& logo_path);
