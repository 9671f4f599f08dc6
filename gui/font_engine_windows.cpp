/*
 * Sets Qt's platform variable when it is unset or empty.
 */
#include "gui/font_engine.h"

#include <QByteArray>
#include <QtGlobal>

void choose_font_engine()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("windows:fontengine=directwrite"));
}
