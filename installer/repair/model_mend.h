#pragma once

#include "installer/steps/installation_record.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// A damaged model is mended by the model step itself, which continues an interrupted download:
// the model goes back under its download name with a list of the ranges already fetched, which
// is every block whose hash still matches. The step then fetches only the damaged ranges and
// hashes the whole file again before the model takes its name back.
struct ModelMend {
    bool by_ranges = false;
    QString line;  // what the user is told: the bytes to fetch, or why the whole model comes again
};

// Asks the host (HF_ENDPOINT) about its file first: only the very model that was recorded, from
// a host that serves ranges of it, can be mended in part. Otherwise the model is removed, so that
// the step downloads it whole.
ModelMend prepare_model_mend(const RecordedModel& model, const QList<std::pair<qint64, qint64>>& damaged,
                             const QString& hf_endpoint, const QByteArray& token);

// Removes the model and what the model step keeps beside it, so that the step downloads it anew.
void remove_model_for_download(const QString& model_path);
