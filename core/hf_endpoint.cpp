/*
 * Reads the environment afresh on each call; a blank HF_ENDPOINT counts as unset.
 */
#include "core/hf_endpoint.h"

#include <QtGlobal>

QString hf_endpoint()
{
    QString base = qEnvironmentVariable("HF_ENDPOINT").trimmed();
    if (base.isEmpty())
        base = QStringLiteral("https://huggingface.co");
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}
