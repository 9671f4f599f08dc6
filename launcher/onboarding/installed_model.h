#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The language model an installation already holds, for the first-launch wizard to propose.
struct InstalledModel {
    QString folder;      // the installation folder
    QString model_path;  // an existing model file in it
};

// The model file of the first folder in `folders` that has one: the file its installation
// record names when that file is there, otherwise the model the installer downloads into
// `models`. nullopt when none of the folders holds a model file.
std::optional<InstalledModel> find_installed_model(const QStringList& folders);
